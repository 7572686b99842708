// The engine's stored messages turned into the history messages the conversation store
// converts into a thread. The engine keeps a flat list of typed entries; user prompts,
// assistant steps, shell lines typed by the user, compactions and agent switches each
// become what the interface shows.
import { withoutTurnContext } from '../turnContext';
import { contentText, interfaceToolName, toolInput, usageOf } from './events';
import type { HistoryMessage, HistoryPart } from './types';

type Wire = Record<string, unknown>;
const obj = (v: unknown): Wire => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Wire) : {});
const str = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

const ABORTED = 'The operation was aborted.';

function toolStatus(status: unknown): 'pending' | 'running' | 'completed' | 'error' {
  if (status === 'completed') return 'completed';
  if (status === 'error' || status === 'failed') return 'error';
  if (status === 'running') return 'running';
  return 'pending';
}

function assistantParts(content: unknown): HistoryPart[] {
  if (!Array.isArray(content)) return [];
  const parts: HistoryPart[] = [];
  for (const raw of content) {
    const item = obj(raw);
    if (item.type === 'text') parts.push({ type: 'text', text: str(item.text) ?? '', id: str(item.id) });
    else if (item.type === 'reasoning') parts.push({ type: 'reasoning', text: str(item.text) ?? '' });
    else if (item.type === 'tool') {
      const engineTool = str(item.name) ?? str(item.tool) ?? 'tool';
      const state = obj(item.state);
      const time = obj(item.time);
      const metadata = obj(state.metadata);
      const error = obj(state.error);
      const errorText = str(state.error) ?? (error.type === 'aborted' ? ABORTED : str(error.message));
      parts.push({
        type: 'tool',
        tool: interfaceToolName(engineTool),
        callID: str(item.id) ?? str(item.callID) ?? '',
        state: {
          status: toolStatus(state.status),
          input: toolInput(engineTool, state.input),
          output: contentText(state.content) || str(state.output),
          ...(errorText ? { error: errorText } : {}),
          time: { start: num(time.ran) ?? num(time.created), end: num(time.completed) },
          metadata: {
            ...(typeof metadata.diff === 'string' ? { diff: metadata.diff } : {}),
            ...((str(metadata.sessionID) ?? str(metadata.sessionId)) ? { sessionId: str(metadata.sessionID) ?? str(metadata.sessionId) } : {}),
          },
        },
      });
    }
  }
  return parts;
}

// Converts one page-ordered list of the engine's entries. `open` says whether the
// session's turn is still running: then the last assistant message is not complete.
export function historyFromWire(entries: unknown[], open = false): HistoryMessage[] {
  const out: HistoryMessage[] = [];
  let lastUser: HistoryMessage | undefined;
  let turnCost = 0;
  let pendingAgent: string | undefined;
  for (const raw of entries) {
    const entry = obj(raw);
    const id = str(entry.id) ?? '';
    const time = obj(entry.time);
    const created = num(time.created) ?? 0;
    switch (entry.type) {
      case 'agent-switched': {
        const agent = str(entry.agent) ?? str(obj(entry.agent).name);
        if (agent) {
          for (const m of out) if (m.role === 'user' && !m.agent) m.agent = agent;
          pendingAgent = agent;
        }
        break;
      }
      case 'user': {
        const skills = Array.isArray(entry.skills) ? entry.skills.map((s) => str(obj(s).id) ?? str(s)).filter(Boolean) : [];
        const text = skills.map((s) => `/${s} `).join('') + withoutTurnContext(str(entry.text) ?? str(obj(entry.prompt).text) ?? '');
        const parts: HistoryPart[] = [{ type: 'text', text }];
        const files = Array.isArray(entry.files) ? entry.files : Array.isArray(obj(entry.prompt).files) ? (obj(entry.prompt).files as unknown[]) : [];
        for (const f of files) parts.push({ type: 'file', text: str(obj(f).name) ?? str(obj(f).uri) ?? '' });
        lastUser = { role: 'user', id, created, parts, ...(pendingAgent ? { agent: pendingAgent } : {}) };
        turnCost = 0;
        out.push(lastUser);
        break;
      }
      case 'assistant': {
        const usage = usageOf(entry.tokens, entry.cost, str(obj(entry.model).providerID));
        turnCost += usage.cost;
        usage.cost = turnCost;
        const error = obj(entry.error);
        const errorText = error.type === 'aborted' ? ABORTED : (str(error.message) ?? str(entry.error));
        out.push({
          role: 'assistant',
          id,
          created,
          completed: num(time.completed),
          parentMessageID: lastUser?.id,
          agent: str(entry.agent),
          ...(errorText ? { error: errorText } : {}),
          usage,
          parts: assistantParts(entry.content),
        });
        break;
      }
      case 'shell': {
        const shell = obj(entry.shell ?? entry);
        const status = str(shell.status);
        const state = status === 'exited' ? 'completed' : status === 'running' || !status ? 'running' : 'error';
        out.push({ role: 'user', id: `${id}:user`, created, parts: [] });
        out.push({
          role: 'assistant',
          id,
          created,
          completed: num(time.completed),
          parts: [
            {
              type: 'tool',
              tool: 'bash',
              callID: id,
              state: {
                status: state,
                input: { command: str(shell.command) ?? '' },
                output: str(obj(shell.output).output) ?? str(shell.output),
                ...(state === 'error' ? { error: status === 'timeout' ? 'Timed out' : 'Stopped' } : {}),
              },
            },
          ],
        });
        break;
      }
      case 'compaction': {
        if (entry.status === 'running') break;
        out.push({ role: 'user', id, created, parts: [{ type: 'compaction', auto: str(entry.reason) !== 'manual' }] });
        break;
      }
      default:
        break;
    }
  }
  if (open) {
    for (let i = out.length - 1; i >= 0; i -= 1) {
      if (out[i].role === 'assistant') {
        delete out[i].completed;
        break;
      }
    }
  }
  // The length of a finished turn: from the user's message to the end of its last step.
  for (let i = 0; i < out.length; i += 1) {
    const m = out[i];
    const next = out[i + 1];
    if (m.role === 'assistant' && !m.error && m.completed !== undefined && (!next || next.role === 'user')) {
      const user = out.find((u) => u.id === m.parentMessageID);
      if (user && m.completed > user.created) m.turnDurationMs = m.completed - user.created;
    }
  }
  return out;
}
