// The thread model: the display blocks of a conversation, folded from runtime events while
// a turn streams and rebuilt from the stored history when a conversation opens. Pure
// functions over plain data, so the store replaces maps and never edits them in place.
import { explainRuntimeError, needsHistoryRepair } from '../engine/errors';
import type { HistoryMessage, HistoryPartTool, RuntimeEvent, ToolStatus, Usage } from '../engine/types';
import { questionParts, type SweepAnswer } from '../sync/knowledge';
import { baseName } from '../../base/paths';
import { agentToolProposal, connectorToolProposal, type AgentDraft, type ConnectorDraft } from './editorDrafts';

export const CONTENT_LIMIT = 64000;
export const PARTIAL_LIMIT = 4000;

export interface Finding {
  level: 'ok' | 'warn' | 'error';
  title: string;
  evidence?: string;
  check?: string;
  tag?: string;
}

export type BlockStatus = ToolStatus | 'waiting-approval';

export type Block =
  | { kind: 'user'; text: string; messageID?: string; agent?: string; created?: number; exhaustive?: boolean }
  | {
      kind: 'agent';
      markdown: string;
      messageID?: string;
      parentMessageID?: string;
      created?: number;
      completed?: number;
      usage?: Usage;
      turnDurationMs?: number;
    }
  | { kind: 'reasoning'; text: string }
  | {
      kind: 'tool-call';
      title: string;
      status: BlockStatus;
      tool: string;
      verb?: string;
      command?: string;
      filePath?: string;
      content?: string;
      diff?: string;
      partialOutput?: string;
      output?: string;
      startedAt?: number;
      endedAt?: number;
      childSessionId?: string;
      outputSummary?: string;
    }
  | {
      kind: 'artifact';
      path: string;
      filename: string;
      artifact: string;
      tool: string;
      content?: string;
      language?: string;
      presentation?: { mode: 'inline' | 'panel'; title?: string; requestId?: string };
    }
  | { kind: 'reviewer'; findings: Finding[]; note?: string }
  | { kind: 'compaction'; auto: boolean; overflow?: boolean; at: number }
  | { kind: 'status-line'; text: string; tone: 'done' | 'error'; retry?: boolean; stall?: { key: string } }
  | { kind: 'history-repair'; reason: string; tool?: string; target?: { messageID: string; text: string }; drops: number }
  | { kind: 'exhaustiveRun'; messageId: string; sweepId?: string; error?: string }
  | ({ kind: 'exhaustive'; messageId: string } & SweepAnswer)
  // The agent builder's proposal: a form draft for the live editor, or (without one) the
  // file-based drafts waiting in the conversation's folder.
  | { kind: 'builderProposal'; callId: string; draft?: AgentDraft; revision?: string }
  | { kind: 'connectorProposal'; callId: string; draft: ConnectorDraft; revision: string };

export interface Thread {
  blocks: Block[];
  index: Record<string, number>;
  loaded: boolean;
  historyError?: string;
  // Set on a thread read from history whose last turn ended well: its number of blocks
  // then. A thread read from history marks only failed turns, so this tells, until a
  // block is added, what the done line tells of a turn that ended in this window.
  historyEnd?: number;
}

export const emptyThread = (): Thread => ({ blocks: [], index: {}, loaded: false });

// Texts the thread shows; the store hands in the translated ones.
export interface ThreadTexts {
  done: string;
  interrupted: string;
  unfinished: string;
}

export const DEFAULT_TEXTS: ThreadTexts = {
  done: 'Done',
  interrupted: 'Interrupted',
  unfinished: 'The last turn did not finish.',
};

// ---- small text helpers ----

export function foldCarriageReturns(text: string): string {
  return text
    .split('\n')
    .map((line) => {
      const pieces = line.split('\r');
      return pieces.length > 1 ? (pieces.filter((p, i) => p !== '' || i === pieces.length - 1).pop() ?? '') : line;
    })
    .join('\n');
}

export function cutHead(text: string, limit = CONTENT_LIMIT): string {
  return text.length > limit ? `${text.slice(0, limit)}\n…` : text;
}

export function cutTail(text: string, limit: number): string {
  return text.length > limit ? `…${text.slice(text.length - limit)}` : text;
}

export function tidyPath(path: string): string {
  const at = Math.max(path.lastIndexOf('Tepwork/'), path.lastIndexOf('Documents/Quamor/'));
  if (at < 0) return path;
  return path.slice(at + (path.startsWith('Tepwork/', at) ? 'Tepwork/'.length : 'Documents/Quamor/'.length));
}

export function humanizeCommand(command: string): string {
  return command
    .replace(/^(\s*cd\s+(?:"[^"]*"|'[^']*'|\S+)\s*(?:&&|;)\s*)+/, '')
    .replace(/\s+/g, ' ')
    .trim();
}

// The review an agent may append to its answer: the first fenced block whose info string
// is "review", holding JSON with `findings` and `note`.
export function splitReview(text: string): { markdown: string; findings: Finding[]; note?: string } | null {
  const match = /```review[ \t]*\n([\s\S]*?)```/.exec(text);
  if (!match) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(match[1]);
  } catch {
    return null;
  }
  const value = (parsed && typeof parsed === 'object' ? parsed : {}) as { findings?: unknown; note?: unknown };
  const findings: Finding[] = (Array.isArray(value.findings) ? value.findings : [])
    .filter(
      (f): f is Record<string, unknown> =>
        !!f && typeof f === 'object' && typeof (f as { title?: unknown }).title === 'string' && (f as { title: string }).title !== '',
    )
    .map((f) => ({
      level: f.level === 'ok' || f.level === 'error' ? f.level : 'warn',
      title: f.title as string,
      ...(typeof f.evidence === 'string' ? { evidence: f.evidence } : {}),
      ...(typeof f.check === 'string' ? { check: f.check } : {}),
      ...(typeof f.tag === 'string' ? { tag: f.tag } : {}),
    }));
  const note = typeof value.note === 'string' && value.note ? value.note : undefined;
  if (findings.length === 0 && !note) return null;
  const markdown = (text.slice(0, match.index) + text.slice(match.index + match[0].length)).trim();
  return { markdown, findings, ...(note ? { note } : {}) };
}

const HIDDEN_TOOLS = /^(question|permission|ask|todo|todowrite)$/;
const WRITING_TOOLS = new Set(['write', 'create', 'edit', 'str_replace_editor', 'apply_patch', 'patch', 'multiedit']);

export function toolPresentation(tool: string, title: string | undefined, input: Record<string, unknown>): { verb?: string; title: string } {
  const s = (k: string) => (typeof input[k] === 'string' ? (input[k] as string) : undefined);
  const path = s('filePath') ?? s('path');
  const fallback = tidyPath(title || s('command') || path || tool || 'tool').replace(/^mcp/, 'Browser');
  switch (tool) {
    case 'bash':
      return { verb: 'Ran', title: humanizeCommand(s('command') ?? fallback) };
    case 'write':
    case 'create':
      return { verb: 'Created', title: path ? tidyPath(path) : fallback };
    case 'edit':
    case 'str_replace_editor':
    case 'apply_patch':
      return { verb: 'Edited', title: path ? tidyPath(path) : fallback };
    case 'read':
      return { verb: 'Read', title: path ? tidyPath(path) : fallback };
    case 'grep':
    case 'glob':
      return { verb: 'Searched', title: s('pattern') ?? fallback };
    case 'list':
      return { verb: 'Listed', title: path ? tidyPath(path) : fallback };
    case 'webfetch':
      return { verb: 'Fetched', title: s('url') ?? fallback };
    default:
      return { title: fallback };
  }
}

const FIGURE = /^(png|jpe?g|gif|webp|svg|fits?|fts|mp4|webm|mov|m4v|ogv)$/;
export function artifactKind(path: string): string {
  const ext = (/\.([^./]+)$/.exec(path)?.[1] ?? '').toLowerCase();
  if (FIGURE.test(ext)) return 'figure';
  if (/^(py|r|jl|sh)$/.test(ext)) return 'script';
  if (ext === 'ipynb') return 'notebook';
  if (/^(pdf|tex|md|docx|pptx)$/.test(ext)) return 'report';
  if (/^(csv|tsv|parquet|xlsx)$/.test(ext)) return 'table';
  return 'data';
}
const LANGUAGES: Record<string, string> = { py: 'python', r: 'r', jl: 'julia', sh: 'bash', tex: 'latex', md: 'markdown', csv: 'plaintext', tsv: 'plaintext' };

// ---- blocks ----

// Copying a large key index for every new block made long turns slow, so successive
// versions of a thread share one index object: a key added later points at or beyond an
// older version's last block, which that version reads as absent. Only the newest version
// (the one whose length the index was last written for) adds to it in place; any other
// version copies it first.
const indexLength = new WeakMap<Record<string, number>, number>();

export function blockAt(thread: Thread, key: string): number | undefined {
  const at = thread.index[key];
  return at !== undefined && at < thread.blocks.length ? at : undefined;
}

function put(thread: Thread, key: string, block: Block): Thread {
  const at = blockAt(thread, key);
  if (at !== undefined) {
    const blocks = thread.blocks.slice();
    blocks[at] = block;
    return { ...thread, blocks, loaded: true };
  }
  const length = thread.blocks.length;
  const shared = indexLength.get(thread.index) === length;
  let index = thread.index;
  if (!shared) {
    // Keys a newer version added point past this version's blocks; they are left behind.
    index = {};
    for (const [k, v] of Object.entries(thread.index)) if (v < length) index[k] = v;
  }
  index[key] = length;
  indexLength.set(index, length + 1);
  return { ...thread, blocks: [...thread.blocks, block], index, loaded: true };
}

function append(thread: Thread, block: Block): Thread {
  const length = thread.blocks.length;
  if (indexLength.get(thread.index) === length) indexLength.set(thread.index, length + 1);
  return { ...thread, blocks: [...thread.blocks, block], loaded: true };
}

// A block placed right after another one: the keys of the blocks behind it move on by one.
function insertAt(thread: Thread, at: number, key: string, block: Block): Thread {
  const blocks = [...thread.blocks.slice(0, at), block, ...thread.blocks.slice(at)];
  const index: Record<string, number> = {};
  for (const [k, v] of Object.entries(thread.index)) if (v < thread.blocks.length) index[k] = v >= at ? v + 1 : v;
  index[key] = at;
  indexLength.set(index, blocks.length);
  return { ...thread, blocks, index, loaded: true };
}

const runKey = (messageId: string) => `exhaustive-run:${messageId}`;
const answerKey = (messageId: string) => `exhaustive:${messageId}`;

// The run of a lab exhaustive search, shown right after its question (which is marked as
// one); a later state of the run replaces the block.
// A turn that was stopped, by the person or by the engine's own end (a restart during the
// turn): the engine records it in English, the thread says it in the person's language.
const INTERRUPTION = /abort|^provider turn interrupted$|^tool execution interrupted$/i;
export const isInterruption = (message: string | undefined) => !!message && INTERRUPTION.test(message.trim());

export function withExhaustiveRun(thread: Thread, messageId: string, run: { sweepId?: string; error?: string }): Thread {
  const block: Block = {
    kind: 'exhaustiveRun',
    messageId,
    ...(run.sweepId ? { sweepId: run.sweepId } : {}),
    ...(run.error !== undefined ? { error: run.error } : {}),
  };
  if (blockAt(thread, runKey(messageId)) !== undefined) return put(thread, runKey(messageId), block);
  const question = thread.blocks.findIndex((b) => b.kind === 'user' && b.messageID === messageId);
  if (question < 0) return put(thread, runKey(messageId), block);
  const blocks = thread.blocks.slice();
  blocks[question] = { ...(blocks[question] as Extract<Block, { kind: 'user' }>), exhaustive: true };
  return insertAt({ ...thread, blocks }, question + 1, runKey(messageId), block);
}

// The answer of a finished search, once, right after the question's run.
export function withExhaustiveAnswer(thread: Thread, messageId: string, answer: SweepAnswer): Thread {
  if (blockAt(thread, answerKey(messageId)) !== undefined) return thread;
  const block: Block = { kind: 'exhaustive', messageId, ...answer };
  const run = blockAt(thread, runKey(messageId));
  const after = run ?? thread.blocks.findIndex((b) => b.kind === 'user' && b.messageID === messageId);
  if (after === undefined || after < 0) return put(thread, answerKey(messageId), block);
  return insertAt(thread, after + 1, answerKey(messageId), block);
}

function editDiff(input: Record<string, unknown>): string | undefined {
  if (typeof input.oldString !== 'string' && typeof input.newString !== 'string') return undefined;
  const lines = (v: unknown, mark: string) => (typeof v === 'string' ? v.split('\n').map((l) => `${mark}${l}`) : []);
  return [...lines(input.oldString, '- '), ...lines(input.newString, '+ ')].join('\n');
}

interface ToolFacts {
  callId: string;
  tool: string;
  status: BlockStatus;
  input: Record<string, unknown>;
  title?: string;
  diff?: string;
  partialOutput?: string;
  output?: string;
  startedAt?: number;
  endedAt?: number;
  childSessionId?: string;
  userShell?: boolean;
}

// The builders' tools only carry their input to the live editors: a successful call becomes
// a proposal block (none when its input is not a draft the editor accepts), never a tool row.
function foldBuilderTool(thread: Thread, f: ToolFacts): Thread {
  if (f.status !== 'success') return thread;
  const key = `proposal:${f.callId}`;
  if (f.tool === 'agent_builder_propose') return put(thread, key, { kind: 'builderProposal', callId: f.callId });
  if (f.tool === 'agent_builder_update') {
    const p = agentToolProposal(f.callId, f.input);
    return p ? put(thread, key, { kind: 'builderProposal', callId: f.callId, draft: p.draft, revision: p.revision }) : thread;
  }
  const p = connectorToolProposal(f.callId, f.input);
  return p ? put(thread, key, { kind: 'connectorProposal', callId: f.callId, draft: p.draft, revision: p.revision }) : thread;
}

const BUILDER_TOOLS = new Set(['agent_builder_update', 'agent_builder_propose', 'connector_builder_update']);

function foldTool(thread: Thread, f: ToolFacts): Thread {
  if (HIDDEN_TOOLS.test(f.tool)) return thread;
  if (BUILDER_TOOLS.has(f.tool)) return foldBuilderTool(thread, f);
  const input = f.input;
  const presentation = toolPresentation(f.tool, f.title, input);
  const path = typeof input.filePath === 'string' ? input.filePath : typeof input.path === 'string' ? input.path : undefined;
  const diff = f.diff ?? (f.tool === 'edit' ? editDiff(input) : undefined);
  const output = f.output !== undefined ? foldCarriageReturns(f.output).slice(-CONTENT_LIMIT).trimEnd() : undefined;
  const cutOutput = f.output !== undefined && f.output.length > CONTENT_LIMIT ? `…${output}` : output;
  const block: Block = {
    kind: 'tool-call',
    title: presentation.title,
    status: f.status,
    tool: f.tool,
    ...(presentation.verb ? { verb: presentation.verb } : {}),
    ...(typeof input.command === 'string' ? { command: input.command } : {}),
    ...(path ? { filePath: tidyPath(path) } : {}),
    ...(typeof input.content === 'string' ? { content: cutHead(input.content) } : {}),
    ...(diff ? { diff: cutHead(diff) } : {}),
    ...(f.status === 'running' && f.partialOutput ? { partialOutput: cutTail(foldCarriageReturns(f.partialOutput), PARTIAL_LIMIT) } : {}),
    ...(cutOutput !== undefined ? { output: cutOutput } : {}),
    ...(f.startedAt ? { startedAt: f.startedAt } : {}),
    ...(f.endedAt ? { endedAt: f.endedAt } : {}),
    ...(f.childSessionId ? { childSessionId: f.childSessionId } : {}),
    ...(f.userShell && cutOutput ? { outputSummary: cutOutput.split('\n').slice(-1)[0] } : {}),
  };
  let next = put(thread, `tool:${f.callId}`, block);
  if (f.status === 'success' && WRITING_TOOLS.has(f.tool) && path) {
    const ext = (/\.([^./]+)$/.exec(path)?.[1] ?? '').toLowerCase();
    next = put(next, `artifact:${path}`, {
      kind: 'artifact',
      path,
      filename: baseName(path),
      artifact: artifactKind(path),
      tool: f.tool,
      ...(typeof input.content === 'string' ? { content: cutHead(input.content) } : {}),
      ...(LANGUAGES[ext] ? { language: LANGUAGES[ext] } : {}),
    });
  }
  // A document the agent presented: shown in the thread inline or as a card that opens it
  // beside the conversation.
  const display = input.display;
  if (f.status === 'success' && f.tool === 'present_artifact' && typeof input.path === 'string' && (display === 'inline' || display === 'panel')) {
    next = put(next, `presentation:${f.callId}`, {
      kind: 'artifact',
      path: input.path,
      filename: baseName(input.path),
      artifact: artifactKind(input.path),
      tool: f.tool,
      presentation: { mode: display, requestId: f.callId, ...(typeof input.title === 'string' && input.title.trim() ? { title: input.title.trim() } : {}) },
    });
  }
  return next;
}

function foldText(thread: Thread, partId: string, text: string, extra: Partial<Extract<Block, { kind: 'agent' }>>, plain = false): Thread {
  // A text the client knows holds no review is not searched: searching a text built from
  // thousands of deltas would copy all of it at every delta.
  const review = plain ? null : splitReview(text);
  const markdown = review ? review.markdown : text;
  const key = `text:${partId}`;
  let next = thread;
  const existing = blockAt(thread, key);
  if (existing !== undefined) {
    const old = thread.blocks[existing] as Extract<Block, { kind: 'agent' }>;
    next = put(thread, key, { ...old, kind: 'agent', markdown });
  } else if (markdown.trim() !== '') {
    next = put(thread, key, { kind: 'agent', markdown, ...extra });
  }
  if (review) next = put(next, `review:${partId}`, { kind: 'reviewer', findings: review.findings, ...(review.note ? { note: review.note } : {}) });
  return next;
}

function lastStatusIsFinal(thread: Thread): boolean {
  const last = thread.blocks[thread.blocks.length - 1];
  return last?.kind === 'status-line' && (last.tone === 'done' || last.tone === 'error');
}

export function foldEvent(thread: Thread, event: RuntimeEvent, texts: ThreadTexts = DEFAULT_TEXTS, now = Date.now()): Thread {
  switch (event.type) {
    case 'text.updated':
      return foldText(
        thread,
        event.partId,
        event.text,
        { messageID: event.messageID, ...(event.parentMessageID ? { parentMessageID: event.parentMessageID } : {}) },
        event.plain === true,
      );
    case 'reasoning.updated':
      return put(thread, `reasoning:${event.partId}`, { kind: 'reasoning', text: event.text });
    case 'tool.updated':
      return foldTool(thread, {
        callId: event.callId,
        tool: event.tool,
        status: event.status,
        input: event.input ?? {},
        title: event.title,
        diff: event.diff,
        partialOutput: event.partialOutput,
        output: event.output,
        startedAt: event.startedAt,
        endedAt: event.endedAt,
        childSessionId: event.childSessionId,
      });
    case 'session.compacted':
      return append(thread, { kind: 'compaction', auto: event.auto, at: now });
    case 'message.usage': {
      let changed = false;
      const blocks = thread.blocks.map((b) => {
        if (b.kind !== 'agent' || b.messageID !== event.messageID) return b;
        changed = true;
        return { ...b, usage: event.usage, created: event.created, completed: event.completed };
      });
      return changed ? { ...thread, blocks } : thread;
    }
    case 'session.idle': {
      if (lastStatusIsFinal(thread)) return thread;
      let next = thread;
      if (event.turnTiming) {
        const blocks = thread.blocks.slice();
        for (let i = blocks.length - 1; i >= 0 && blocks[i].kind !== 'user'; i -= 1) {
          const b = blocks[i];
          if (b.kind === 'agent' && b.messageID === event.turnTiming.messageID) {
            blocks[i] = { ...b, turnDurationMs: event.turnTiming.durationMs };
            break;
          }
        }
        next = { ...thread, blocks };
      }
      return append(next, { kind: 'status-line', text: texts.done, tone: 'done' });
    }
    case 'error': {
      // Tools that were running when the turn failed no longer run.
      const blocks = thread.blocks.map((b) =>
        b.kind === 'tool-call' && (b.status === 'running' || b.status === 'waiting-approval') ? { ...b, status: 'pending' as const } : b,
      );
      const text =
        event.httpStatus === 402 || event.httpStatus === 403
          ? event.message
          : isInterruption(event.message)
            ? texts.interrupted
            : explainRuntimeError(event.message);
      return append({ ...thread, blocks }, { kind: 'status-line', text, tone: 'error' });
    }
    case 'permission.asked': {
      for (let i = thread.blocks.length - 1; i >= 0; i -= 1) {
        const b = thread.blocks[i];
        if (b.kind === 'tool-call' && (b.status === 'running' || b.status === 'pending')) {
          const blocks = thread.blocks.slice();
          blocks[i] = { ...b, status: 'waiting-approval' };
          return { ...thread, blocks };
        }
      }
      return thread;
    }
    case 'permission.resolved': {
      if (!thread.blocks.some((b) => b.kind === 'tool-call' && b.status === 'waiting-approval')) return thread;
      return {
        ...thread,
        blocks: thread.blocks.map((b) => (b.kind === 'tool-call' && b.status === 'waiting-approval' ? { ...b, status: 'running' as const } : b)),
      };
    }
    default:
      return thread;
  }
}

// ---- history ----

export interface CommandTemplate {
  name: string;
  template?: string;
}

const AUTOMATIC_PROMPTS = ['Continue working toward the active goal.', 'Continue: do now what you just said you would do.'];
const AUTOMATIC_PREFIXES = ['Continue working toward the active session goal.', 'The active session goal has reached a safety limit.'];

function isAutomatic(text: string): boolean {
  const t = text.trim();
  return AUTOMATIC_PROMPTS.includes(t) || AUTOMATIC_PREFIXES.some((p) => t.startsWith(p));
}

// A user message that starts with a command's template is shown as the command.
export function asCommand(text: string, commands: CommandTemplate[]): string | null {
  const templates = commands
    .filter((c): c is Required<CommandTemplate> => typeof c.template === 'string' && c.template.trim() !== '')
    .sort((a, b) => b.template.length - a.template.length);
  for (const c of templates) {
    const at = c.template.indexOf('$ARGUMENTS');
    if (at < 0) {
      if (text.startsWith(c.template)) return `/${c.name} ${text.slice(c.template.length).trim()}`.trimEnd();
      continue;
    }
    const prefix = c.template.slice(0, at);
    const suffix = c.template.slice(at + '$ARGUMENTS'.length);
    if (text.startsWith(prefix) && text.endsWith(suffix) && text.length >= prefix.length + suffix.length) {
      return `/${c.name} ${text.slice(prefix.length, text.length - suffix.length).trim()}`.trimEnd();
    }
  }
  return null;
}

export function toolStatusOf(part: HistoryPartTool): ToolStatus {
  switch (part.state.status) {
    case 'running':
      return 'running';
    case 'completed':
      return 'success';
    case 'error':
      return 'failed';
    default:
      return 'pending';
  }
}

export interface RepairFinding {
  reason: 'text-missing' | 'tool-call-id-missing' | 'tool-result-missing' | 'tool-error-missing';
  tool?: string;
  messageIndex: number;
}

// The first stored part a model would refuse, after a schema error.
export function findRepair(messages: HistoryMessage[]): RepairFinding | null {
  for (let i = 0; i < messages.length; i += 1) {
    const m = messages[i];
    if (m.parts.length === 0) continue;
    if (m.error && m.parts.every((p) => p.type === 'reasoning')) continue;
    for (const p of m.parts) {
      if ((p.type === 'text' || p.type === 'reasoning') && !p.text && !(p.type === 'text' && p.synthetic)) {
        return { reason: 'text-missing', messageIndex: i };
      }
      if (p.type === 'tool') {
        if (!p.callID) return { reason: 'tool-call-id-missing', tool: p.tool, messageIndex: i };
        if (p.state.status === 'completed' && (p.state.output === undefined || p.state.output === '')) {
          return { reason: 'tool-result-missing', tool: p.tool, messageIndex: i };
        }
        if (p.state.status === 'error' && !p.state.error && !p.state.output) {
          return { reason: 'tool-error-missing', tool: p.tool, messageIndex: i };
        }
      }
    }
  }
  return null;
}

export function historyToThread(
  messages: HistoryMessage[],
  commands: CommandTemplate[] = [],
  hiddenIds: ReadonlySet<string> = new Set(),
  texts: ThreadTexts = DEFAULT_TEXTS,
  doneBefore: ReadonlySet<string> = new Set(),
): Thread {
  let thread: Thread = { blocks: [], index: {}, loaded: true };
  let shellNext = false;
  for (let i = 0; i < messages.length; i += 1) {
    const m = messages[i];
    const compaction = m.parts.find((p) => p.type === 'compaction');
    if (compaction && compaction.type === 'compaction') {
      thread = append(thread, { kind: 'compaction', auto: compaction.auto, at: m.created });
      continue;
    }
    if (m.role === 'user') {
      const textPart = m.parts.find((p) => p.type === 'text');
      const text = textPart && textPart.type === 'text' ? textPart.text : '';
      // A user shell turn is stored as an empty user message before its shell call.
      if (m.id.endsWith(':user') || (textPart?.type === 'text' && textPart.synthetic)) {
        shellNext = true;
        continue;
      }
      if (m.id.startsWith('agent-result:') || hiddenIds.has(m.id) || isAutomatic(text)) continue;
      if (doneBefore.has(m.id) && thread.blocks.length && thread.blocks.at(-1)?.kind !== 'status-line') {
        thread = append(thread, { kind: 'status-line', text: texts.done, tone: 'done' });
      }
      // A lab exhaustive search: the question, its run and, once answered, the answer.
      const asked = questionParts(m.parts);
      if (asked.run) {
        thread = append(thread, { kind: 'user', text: asked.question, messageID: m.id, created: m.created, exhaustive: true });
        thread = withExhaustiveRun(
          thread,
          m.id,
          asked.run.sweepId ? { sweepId: asked.run.sweepId, ...(asked.run.failed ? { error: asked.run.error ?? '' } : {}) } : { error: asked.run.error ?? '' },
        );
        if (asked.answer) thread = withExhaustiveAnswer(thread, m.id, asked.answer);
        continue;
      }
      const shown = asCommand(text, commands) ?? text;
      thread = append(thread, { kind: 'user', text: shown, messageID: m.id, created: m.created, ...(m.agent ? { agent: m.agent } : {}) });
      continue;
    }
    let lastAgentKey: string | undefined;
    m.parts.forEach((p, n) => {
      if (p.type === 'text' && p.text.trim() !== '') {
        const partId = p.id ? `${m.id}:${p.id}` : `${m.id}:${n}`;
        thread = foldText(thread, partId, p.text, {
          messageID: m.id,
          ...(m.parentMessageID ? { parentMessageID: m.parentMessageID } : {}),
          created: m.created,
          ...(m.completed ? { completed: m.completed } : {}),
          ...(m.usage ? { usage: m.usage } : {}),
        });
        lastAgentKey = `text:${partId}`;
      } else if (p.type === 'reasoning' && p.text.trim() !== '') {
        thread = put(thread, `reasoning:${m.id}:${n}`, { kind: 'reasoning', text: p.text });
      } else if (p.type === 'tool') {
        if (shellNext && p.tool === 'bash') {
          thread = append(thread, { kind: 'user', text: `! ${String(p.state.input.command ?? '')}` });
        }
        thread = foldTool(thread, {
          callId: p.callID || `${m.id}:${n}`,
          tool: p.tool,
          status: toolStatusOf(p),
          input: p.state.input,
          diff: p.state.metadata?.diff,
          output: p.state.output ?? p.state.error,
          startedAt: p.state.time?.start,
          endedAt: p.state.time?.end,
          childSessionId: p.state.metadata?.sessionId,
          userShell: shellNext,
        });
      }
    });
    shellNext = false;
    if (m.turnDurationMs !== undefined && lastAgentKey !== undefined) {
      const at = blockAt(thread, lastAgentKey);
      if (at !== undefined) {
        const b = thread.blocks[at] as Extract<Block, { kind: 'agent' }>;
        const blocks = thread.blocks.slice();
        blocks[at] = { ...b, turnDurationMs: m.turnDurationMs };
        thread = { ...thread, blocks };
      }
    }
    if (m.error) {
      if (isInterruption(m.error)) thread = append(thread, { kind: 'status-line', text: texts.interrupted, tone: 'error' });
      else {
        thread = append(thread, { kind: 'status-line', text: explainRuntimeError(m.error), tone: 'error' });
        const laterError = messages.slice(i + 1).some((x) => x.error && needsHistoryRepair(x.error));
        if (needsHistoryRepair(m.error) && !laterError) {
          const found = findRepair(messages);
          if (found) {
            let u = found.messageIndex;
            while (u > 0 && messages[u].role !== 'user') u -= 1;
            const target = messages[u];
            const text = target?.parts.find((p) => p.type === 'text' && !p.synthetic);
            thread = append(thread, {
              kind: 'history-repair',
              reason: found.reason,
              ...(found.tool ? { tool: found.tool } : {}),
              ...(target ? { target: { messageID: target.id, text: text && text.type === 'text' ? text.text : '' } } : {}),
              drops: messages.length - u,
            });
          }
        }
      }
    }
  }
  const last = thread.blocks[thread.blocks.length - 1];
  const unfinished = thread.blocks.some((b) => b.kind === 'tool-call' && (b.status === 'running' || b.status === 'pending'));
  if (unfinished && last?.kind !== 'status-line') thread = append(thread, { kind: 'status-line', text: texts.unfinished, tone: 'error' });
  const final = messages[messages.length - 1];
  const endedWell = final?.role === 'assistant' && final.completed !== undefined && !final.error;
  if (endedWell && thread.blocks.at(-1)?.kind !== 'status-line') thread = { ...thread, historyEnd: thread.blocks.length };
  return thread;
}

// The prompts of a thread that follow a done line: a thread read again keeps the done lines
// its turns showed when they ended in this window, which the history does not hold.
export function promptsAfterDone(thread: Thread): Set<string> {
  const prompts = new Set<string>();
  thread.blocks.forEach((b, i) => {
    const before = thread.blocks[i - 1];
    if (b.kind === 'user' && b.messageID && before?.kind === 'status-line' && before.tone === 'done') prompts.add(b.messageID);
  });
  return prompts;
}

// A turn is over when the thread's last block is a final status line.
export const turnIsOver = (thread: Thread) => lastStatusIsFinal(thread);

// ---- provenance and runs ----

export interface ProvenanceRecord {
  path: string;
  tool: string;
  content?: string;
  diff?: string;
  log: string;
}

// One record per file an `apply_patch` text adds or updates (deleted files have nothing
// to trace); a moved file is recorded under its new path.
export function patchRecords(patch: string, tool = 'apply_patch'): ProvenanceRecord[] {
  const out: ProvenanceRecord[] = [];
  let current: { path: string; kind: 'add' | 'update' | 'delete'; lines: string[] } | null = null;
  const flush = () => {
    if (!current || current.kind === 'delete') return;
    const body = current.lines.join('\n');
    out.push(
      current.kind === 'add'
        ? { path: current.path, tool, content: current.lines.map((l) => (l.startsWith('+') ? l.slice(1) : l)).join('\n'), log: `${tool} → ${current.path}` }
        : { path: current.path, tool, diff: body, log: `${tool} → ${current.path}` },
    );
  };
  for (const line of patch.split('\n')) {
    const header = /^\*\*\* (Add|Update|Delete) File: (.+)$/.exec(line);
    if (header) {
      flush();
      current = { path: header[2].trim(), kind: header[1] === 'Add' ? 'add' : header[1] === 'Update' ? 'update' : 'delete', lines: [] };
      continue;
    }
    const move = /^\*\*\* Move to: (.+)$/.exec(line);
    if (move && current) {
      current.path = move[1].trim();
      continue;
    }
    if (/^\*\*\* (Begin|End) Patch/.test(line)) continue;
    current?.lines.push(line);
  }
  flush();
  return out;
}

export type Surface = 'hpc' | 'modal' | 'jupyter' | 'local';

const RUNNERS = /^(python[\d.]*|Rscript|julia|matlab|octave|make|snakemake|nextflow|torchrun|mpirun|accelerate|dvc|luigi)(\.(exe|cmd|bat))?$/;

function stripPrefixes(piece: string): string {
  let p = piece.trim();
  for (let changed = true; changed;) {
    const before = p;
    p = p
      .replace(/^cd\s+\S+\s*(;|&&)\s*/, '')
      .replace(/^[A-Za-z_][A-Za-z0-9_]*=("[^"]*"|'[^']*'|\S*)\s+/, '')
      .replace(/^&\s*/, '')
      .replace(/^(nohup|time)\s+/, '')
      .replace(/^timeout\s+\S+\s+/, '')
      .replace(/^stdbuf(\s+-\S+)*\s+/, '')
      .replace(/^ssh\s+\S+\s+/, '')
      .trim();
    changed = p !== before;
  }
  return p;
}

// The surface a shell command ran on, and whether it ran a program worth a run record.
export function detectRun(command: string): { surface: Surface; recorded: boolean } {
  const pieces = command
    .split(/&&|;|\||\n/)
    .map(stripPrefixes)
    .filter(Boolean);
  let surface: Surface = 'local';
  let recorded = false;
  for (const piece of pieces) {
    const words = piece.split(/\s+/);
    const program = words[0];
    if (/^(sbatch|srun|salloc|sacct)$/.test(program)) surface = 'hpc';
    else if (program === 'modal' && /^(run|deploy|serve)$/.test(words[1] ?? '')) surface = 'modal';
    else if (program === 'papermill' || (program === 'jupyter' && words.slice(1).includes('nbconvert'))) surface = 'jupyter';
    if (RUNNERS.test(program) || /\.sh$/.test(program) || (/^(bash|sh)$/.test(program) && /\.sh$/.test(words[1] ?? ''))) {
      recorded = true;
    }
  }
  return { surface, recorded: surface === 'local' && recorded };
}
