// Decisions of the conversation pane that do not need the page: the status line's words
// and the local slash commands.
import type { PermissionRule } from '../../agents/acp/roleProfile';
import { isUserAgent } from '../../agents/conversation/roster';
import type { Block } from '../../agents/conversation/thread';
import { isChatFolder } from '../../agents/conversation/workspaces';
import type { SlashCommand } from '../composer/message';

export interface StatusInputs {
  paused: boolean;
  retry: { attempt: number; message: string; reason?: string } | null;
  creatingDraft: boolean;
}

export type StatusWord = { key: 'paused' } | { key: 'retry'; attempt: number } | { key: 'limit' } | { key: 'starting' } | { key: 'working' };

export function statusWord(input: StatusInputs): StatusWord {
  if (input.paused) return { key: 'paused' };
  if (input.retry) {
    if (input.retry.reason === 'free_tier_limit' || input.retry.reason === 'account_rate_limit') return { key: 'limit' };
    return { key: 'retry', attempt: Math.max(1, input.retry.attempt) };
  }
  if (input.creatingDraft) return { key: 'starting' };
  return { key: 'working' };
}

// The title of the tool call that runs now, if any.
export function runningCall(blocks: readonly Block[]): { title: string; command?: string } | null {
  for (let i = blocks.length - 1; i >= 0; i -= 1) {
    const b = blocks[i];
    if (b.kind === 'user') return null;
    if (b.kind === 'tool-call' && b.status === 'running') return { title: b.title, command: b.command };
  }
  return null;
}

export const HIDDEN_SKILLS = new Set(['classic-search', 'exhaustive-search']);

// The local commands first, then the engine's without repeats of local names or the
// hidden search skills.
export function paneCommands(local: readonly SlashCommand[], engine: readonly { name: string; description: string }[]): SlashCommand[] {
  const names = new Set(local.map((c) => c.name));
  const out = [...local];
  for (const c of engine) {
    if (names.has(c.name) || HIDDEN_SKILLS.has(c.name)) continue;
    names.add(c.name);
    out.push({ name: c.name, description: c.description, source: 'skill' });
  }
  return out;
}

// Text selected inside one agent message, cut to 4000 characters; null when the ends lie
// in different messages or outside any.
export const SELECTION_LIMIT = 4000;
export function quote(text: string): string {
  return text
    .slice(0, SELECTION_LIMIT)
    .split('\n')
    .map((l) => `> ${l}`)
    .join('\n');
}

// ---- Side panel ----

export type SideKind = 'artifact' | 'files' | 'runs' | 'agents' | 'trajectory' | 'library';

export interface SideFlags {
  artifact: unknown;
  showFiles: boolean;
  showRuns: boolean;
  showAgents: boolean;
  showTrajectory: boolean;
  showLibrary: boolean;
}

// One panel at a time: a document first, then the folder's files, the runs, the
// subagents, the trajectory and the library. The store already keeps at most one on; the
// order settles states written before that rule or by hand.
export function shownSidePanel(state: SideFlags): SideKind | null {
  if (state.artifact) return 'artifact';
  if (state.showFiles) return 'files';
  if (state.showRuns) return 'runs';
  if (state.showAgents) return 'agents';
  if (state.showTrajectory) return 'trajectory';
  if (state.showLibrary) return 'library';
  return null;
}

// A lone pane has room for the panel beside the chat; a pane that shares its screen (or
// the experiment view) gives the panel its whole body instead.
export function sidePanelPlacement(input: { alone: boolean; experiment: boolean }): 'column' | 'replace' {
  return input.alone && !input.experiment ? 'column' : 'replace';
}

// ---- Chat ----

export const CONTINUE_MARKER = '<!-- quamor:continue-in-work -->';

// A conversation is in Chat when the engine recorded it so, else when its folder is a
// Chat folder; a recorded "work" wins over the folder name.
export function inChat(folder: string | null | undefined, metadata?: Record<string, unknown> | null): boolean {
  return inChatSpace(folder, spaceOf(metadata));
}

// The space a conversation's row names for it, if any.
export function spaceOf(metadata?: Record<string, unknown> | null): 'chat' | 'work' | null {
  const space = (metadata?.vexa as { space?: unknown } | undefined)?.space;
  return space === 'chat' || space === 'work' ? space : null;
}

export function inChatSpace(folder: string | null | undefined, space: 'chat' | 'work' | null): boolean {
  if (space === 'chat') return true;
  if (space === 'work') return false;
  return !!folder && isChatFolder(folder);
}

// "Continue here" is offered when the agent's last complete reply after the last user
// message ends with the marker line the Chat agent writes when the request needs Work. A
// reply is complete once the engine stamped its end or the turn is no longer working.
export function offersContinue(blocks: readonly Block[], working: boolean): boolean {
  let reply: Extract<Block, { kind: 'agent' }> | null = null;
  for (let i = blocks.length - 1; i >= 0; i -= 1) {
    const b = blocks[i];
    if (b.kind === 'user') break;
    if (b.kind === 'agent' && !reply) reply = b;
  }
  if (!reply || (!reply.completed && working)) return false;
  // Only the last line is read: the reply may be long, and this is asked at every frame.
  const text = reply.markdown.trimEnd();
  return text.slice(text.lastIndexOf('\n') + 1).trim() === CONTINUE_MARKER;
}

// An agent allows everything when its last catch-all rule allows and no later rule asks
// or denies: the last matching rule decides, so nothing can narrow it again.
export function allowsEverything(rules: readonly PermissionRule[]): boolean {
  let last = -1;
  rules.forEach((r, i) => {
    if (r.permission === '*' && r.pattern === '*') last = i;
  });
  return last >= 0 && rules.slice(last).every((r) => r.action === 'allow');
}

// Chat lowers the permissions of the agents working in it. An agent that allows everything
// works under those lower limits, and a person's own agents are written for Chat as well;
// any other agent's limits are part of its job, so the conversation must leave Chat first.
export function needsLeavingChat(agent: { id: string; rules?: readonly PermissionRule[] }): boolean {
  return !isUserAgent(agent.id) && !allowsEverything(agent.rules ?? []);
}

// ---- Starters ----

export const STARTERS_ROOM = 480;

// The starters show only when the pane has their room, in the pane's own zoom, above the dock.
export function startersFit(room: number, zoom: number): boolean {
  return room >= STARTERS_ROOM * zoom;
}

// ---- Notebooks ----

type ArtifactBlock = Extract<Block, { kind: 'artifact' }>;

// The first notebook that a notebook-kernel tool wrote in the conversation, to be opened
// beside it once: `opened` keeps the conversations whose notebook was opened already, so a
// notebook closed by the person stays closed, and later notebooks never open on their own.
export function notebookToOpen(blocks: readonly Block[], key: string, opened: Set<string>): ArtifactBlock | null {
  if (opened.has(key)) return null;
  const first = blocks.find((b): b is ArtifactBlock => b.kind === 'artifact' && b.artifact === 'notebook' && b.tool.toLowerCase().includes('jupyter'));
  if (!first) return null;
  opened.add(key);
  return first;
}

// ---- Runtime ----

export const ACCOUNT_RUNTIME = /^cli-(claude-code|codex)~acct-[A-Za-z0-9-]+$/;

// The runtime a draft starts on: the one picked in its pane, else the last one the user
// picked when that is one of their accounts (on the desktop), else the engine (null).
export function draftRuntime(chosen: string | null | undefined, lastPicked: string | null, desktop: boolean): string | null {
  if (chosen !== undefined) return chosen;
  return desktop && lastPicked && ACCOUNT_RUNTIME.test(lastPicked) ? lastPicked : null;
}

// ---- Lab plan ----

export type PlanLevel = 'reached' | 'warn95' | 'warn80';
export const LAB_CAP_KEY = 'quamor.labCap.dismissed.v1';

export interface LabUsage {
  capped: boolean;
  usedPercent: number;
  resetsAt: string;
}

export function planPercent(usage: LabUsage): number {
  const n = Math.round(Number(usage.usedPercent));
  return Number.isFinite(n) ? Math.min(100, Math.max(0, n)) : 0;
}

// Figures count only when the cloud marks the lab as capped.
export function planLevel(usage: LabUsage | null): PlanLevel | null {
  if (!usage || !usage.capped) return null;
  const p = planPercent(usage);
  if (p >= 100) return 'reached';
  if (p >= 95) return 'warn95';
  if (p >= 80) return 'warn80';
  return null;
}

// The banner to show, if any: a used-up plan always shows; a warning shows unless the user
// closed that level in this plan period.
export function planBanner(usage: LabUsage | null, dismissed: readonly string[]): PlanLevel | null {
  const level = planLevel(usage);
  if (!level || !usage) return null;
  if (level !== 'reached' && dismissed.includes(`${usage.resetsAt}:${level}`)) return null;
  return level;
}

export function readDismissed(text: string | null): string[] {
  try {
    const v = JSON.parse(text ?? '[]') as unknown;
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

// Closing a warning keeps only the closed warnings of the current plan period.
export function dismissLevel(dismissed: readonly string[], resetsAt: string, level: PlanLevel): string[] {
  const entry = `${resetsAt}:${level}`;
  const kept = dismissed.filter((d) => d.startsWith(`${resetsAt}:`) && d !== entry);
  return [...kept, entry];
}

// ---- Workflow command ----

export interface WorkflowEntry {
  id: string;
  name: string;
  runnable: boolean;
}

export type WorkflowPick =
  | { kind: 'none-given' }
  | { kind: 'missing'; name: string }
  | { kind: 'ambiguous'; name: string }
  | { kind: 'not-runnable'; name: string }
  | { kind: 'run'; workflow: WorkflowEntry };

// The argument names a workflow by its id, else by its name without regard to case.
export function pickWorkflow(arg: string, list: readonly WorkflowEntry[]): WorkflowPick {
  const name = arg.trim();
  if (!name) return { kind: 'none-given' };
  const byId = list.find((w) => w.id === name);
  const matches = byId ? [byId] : list.filter((w) => w.name.toLocaleLowerCase() === name.toLocaleLowerCase());
  if (matches.length === 0) return { kind: 'missing', name };
  if (matches.length > 1) return { kind: 'ambiguous', name };
  if (!matches[0].runnable) return { kind: 'not-runnable', name: matches[0].name };
  return { kind: 'run', workflow: matches[0] };
}
