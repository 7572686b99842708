// The two tools of the help agent, read from the conversation events: `help_show` opens a
// screen and outlines a control, `help_propose` shows a card of harmless changes. Each call
// is handled once, when its input is known. In an ordinary conversation a `help_show` call
// is only offered as a "Go to" button, and nothing moves on its own.
import { onEngineEvent, workspaceFolder } from '../../agents/engineStore';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { bindingOf } from '../../agents/acp/bindings';
import { useCloudStore } from '../../agents/cloudStore';
import { useAccessStore } from '../access';
import { appPorts } from '../ports';
import { useUiStore } from '../uiStore';
import { biomeOfFolder, inLabCloud } from './appState';
import { hostCaps } from '../../bridge/host';
import { useHelpStore, type ShowOutcome } from './helpStore';
import type { HelpWorld } from './proposal';
import { resolveTarget, type Resolved, type TargetEnv } from './targets';

export const BUSY_KEY_MS = 3000;
export const FIND_INTERVAL_MS = 100;
export const FIND_LIMIT_MS = 6000;

let lastKeyOutside = 0;
const handled = new Set<string>();

export function targetEnv(): TargetEnv {
  const ui = useUiStore.getState();
  const rt = useRuntimeStore.getState();
  return {
    web: hostCaps.web,
    experiments: ui.betaExperimentsEnabled,
    workflows: ui.betaWorkflowsEnabled,
    biomes: rt.projects.map((p) => ({ id: p.id, name: p.name })),
    conversations: rt.sessions.filter((s) => !s.parentId && !s.archived).map((s) => ({ id: s.id, title: s.title })),
  };
}

export function helpWorld(): HelpWorld {
  const rt = useRuntimeStore.getState();
  const cloud = useCloudStore.getState();
  const shared = (p: { webWorkspaceId?: string | null }) =>
    inLabCloud(p, hostCaps.web, { cloudEnabled: cloud.cloudEnabled, historyEnabled: cloud.cloudHistoryEnabled });
  return {
    readOnly: useAccessStore.getState().webReadOnly,
    web: hostCaps.web,
    biomes: rt.projects.map((p) => ({ id: p.id, name: p.name, shared: shared(p) })),
    conversations: rt.sessions
      .filter((s) => !s.parentId && !s.archived && s.metadata?.help !== true)
      .map((s) => ({
        id: s.id,
        title: s.title,
        biome: biomeOfFolder(rt.projects, s.directory)?.id ?? null,
        outside: !!bindingOf(s.id) || typeof s.metadata?.agent === 'string',
      })),
  };
}

// The person is busy when a key was pressed outside the help panel in the last three
// seconds, or a dialog or menu is open outside it.
export function personBusy(now = Date.now()): boolean {
  if (now - lastKeyOutside < BUSY_KEY_MS) return true;
  if (typeof document === 'undefined') return false;
  const open = document.querySelectorAll('[role="dialog"], [role="alertdialog"], [role="menu"], [role="listbox"]');
  return [...open].some((el) => !el.closest('[data-help-panel]'));
}

export function installKeyWatch(): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (!(event.target instanceof Element) || !event.target.closest('[data-help-panel]')) lastKeyOutside = Date.now();
  };
  window.addEventListener('keydown', onKey, true);
  return () => window.removeEventListener('keydown', onKey, true);
}

function visible(el: Element): boolean {
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) return false;
  let box = { left: Math.max(r.left, 0), top: Math.max(r.top, 0), right: Math.min(r.right, window.innerWidth), bottom: Math.min(r.bottom, window.innerHeight) };
  for (let p = el.parentElement; p; p = p.parentElement) {
    const style = getComputedStyle(p);
    if (/(hidden|auto|scroll|clip)/.test(style.overflow + style.overflowX + style.overflowY)) {
      const c = p.getBoundingClientRect();
      box = { left: Math.max(box.left, c.left), top: Math.max(box.top, c.top), right: Math.min(box.right, c.right), bottom: Math.min(box.bottom, c.bottom) };
    }
  }
  const area = Math.max(0, box.right - box.left) * Math.max(0, box.bottom - box.top);
  return area >= (r.width * r.height) / 2;
}

export function findAnchor(id: string): Element | null {
  return [...document.querySelectorAll(`[data-tour="${CSS.escape(id)}"]`)].find(visible) ?? null;
}

// Goes to a resolved place and outlines its control; resolves with the outcome.
export async function perform(resolved: Resolved): Promise<ShowOutcome> {
  if (resolved.rail) useUiStore.getState().setSidebarCollapsed(false);
  const here = typeof location !== 'undefined' ? location.pathname : '';
  if (here !== resolved.path || resolved.search) {
    appPorts().navigate(resolved.path + (resolved.search ? `?${resolved.search}` : ''), resolved.rail ? { keepDrawer: true } : undefined);
  }
  if (!resolved.anchor) return 'opened';
  const { id, label } = resolved.anchor;
  const started = Date.now();
  while (Date.now() - started <= FIND_LIMIT_MS) {
    const el = findAnchor(id);
    if (el) {
      el.scrollIntoView({ block: 'nearest' });
      useHelpStore.getState().setHighlight({ anchor: id, label });
      return 'highlighted';
    }
    await new Promise((r) => setTimeout(r, FIND_INTERVAL_MS));
  }
  return 'not_found';
}

export async function handleShow(callId: string, sessionId: string, input: Record<string, unknown>): Promise<void> {
  const target = typeof input.target === 'string' ? input.target : '';
  const anchor = typeof input.anchor === 'string' && input.anchor ? input.anchor : null;
  const resolved = resolveTarget(target, anchor, targetEnv());
  const inDrawer = useHelpStore.getState().conversation?.id === sessionId;
  const record = (outcome: ShowOutcome) =>
    useHelpStore.getState().record({ callId, sessionId, target, anchor, at: Date.now(), outcome, screen: resolved?.screen ?? null });
  if (!resolved) return record('unknown');
  if (!inDrawer) return record('offered');
  if (personBusy()) return record('busy');
  record(await perform(resolved));
}

export function handleHelpAction(callId: string, sessionId: string, tool: string, input: Record<string, unknown>): void {
  if (handled.has(callId)) return;
  handled.add(callId);
  if (/help_show$/.test(tool)) void handleShow(callId, sessionId, input);
  else if (/help_propose$/.test(tool)) useHelpStore.getState().showProposal(callId, sessionId, input, helpWorld());
}

// Listens to the engine's events for the help tools' calls; returns the stop function.
export function installHelpActions(): () => void {
  return onEngineEvent((event) => {
    if (event.type !== 'tool.updated' || !event.input) return;
    if (!/help_(show|propose)$/.test(event.tool)) return;
    handleHelpAction(event.callId, event.sessionId, event.tool, event.input);
  });
}

// Help conversations of earlier versions carried the context at the head of each question;
// the drawer shows only what follows this marker.
export const QUESTION_MARKER = '\n<question>\n';

export const questionOf = (text: string): string => {
  const at = text.lastIndexOf(QUESTION_MARKER);
  return at < 0 ? text : text.slice(at + QUESTION_MARKER.length);
};

// Sends one question to the help agent through the conversation store, the help context as
// the turn's system context; the first question creates the help conversation, which is
// kept as soon as it exists so that the help tools' first calls are handled in the drawer.
export async function sendHelpQuestion(question: string, context: string, ownModel: boolean): Promise<string> {
  const help = useHelpStore.getState();
  const existing = help.conversation?.id ?? null;
  const draftKey = `draft:help-${crypto.randomUUID()}`;
  const created = (id: string) => useHelpStore.getState().setConversation({ id, directory: workspaceFolder() ?? '' });
  const result = await useRuntimeStore.getState().sendPrompt(question, existing, { draftKey, help: { context, ownModel, created } });
  if (!result.sessionId || !result.attempted) throw new Error(useRuntimeStore.getState().error ?? 'not sent');
  return result.sessionId;
}
