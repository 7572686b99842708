// One engine turn as a workflow sends it: waiting until the engine has finished it, and
// reading from its messages the answer, the files written, the deliverables and the usage.
// The workflow creator waits for its turns the same way.
import type { EngineClient } from '../agents/engine/client';
import type { HistoryMessage, HistoryPartTool } from '../agents/engine/types';
import type { Usage } from './runRecord';

export const POLL_MS = 2000;
export const POLL_FAILURES = 30;

// What the wait needs of an engine client; the session's busy and idle times are the ones
// the client saw on its event stream.
export interface TurnClient {
  sessionTimes(id: string): { busy: number; idle: number };
  getMessages(id: string): Promise<HistoryMessage[]>;
  onEvent?(listener: (e: { type: string; sessionId?: string }) => void): () => void;
}

// The engine sets a folder up at the first request that names it, which can take longer
// than a request is given: a conversation created then would time out. A read of the
// folder's models, given a minute and a half, waits for that set-up first.
export const FOLDER_SETUP_MS = 90000;
export async function prepareFolder(client: EngineClient): Promise<void> {
  await client.request('models', undefined as never, { timeoutMs: FOLDER_SETUP_MS }).catch(() => undefined);
}

const aborted = (signal: AbortSignal) => signal.reason ?? new DOMException('The operation was aborted.', 'AbortError');

// The messages that came after the prompt: after the user message with the prompt's id,
// else after the last user message (an engine that gave the message its own id).
export function afterPrompt(messages: readonly HistoryMessage[], promptId: string): HistoryMessage[] {
  let at = messages.findIndex((m) => m.role === 'user' && m.id === promptId);
  if (at < 0) at = messages.map((m) => m.role).lastIndexOf('user');
  return messages.slice(at + 1);
}

// Waits until the turn sent after `busyBefore` is over and answers the messages after the
// prompt. The session's times decide once the client has seen any; before that the messages
// do: the turn is over when the last one after the prompt is an assistant message that
// failed or completed. The end-of-turn event wakes the wait early; polls still run every
// two seconds, so a lost event stream only slows it down.
export async function waitForTurn(
  client: () => TurnClient,
  sessionId: string,
  promptId: string,
  busyBefore: number,
  signal: AbortSignal,
  pollMs = POLL_MS,
): Promise<HistoryMessage[]> {
  let failures = 0;
  for (;;) {
    if (signal.aborted) throw aborted(signal);
    const c = client();
    try {
      const times = c.sessionTimes(sessionId);
      if (times.busy !== 0 || times.idle !== 0) {
        if (times.busy > busyBefore && times.idle >= times.busy) return afterPrompt(await c.getMessages(sessionId), promptId);
      } else {
        const after = afterPrompt(await c.getMessages(sessionId), promptId);
        const last = after.at(-1);
        if (last && last.role === 'assistant' && (last.error || last.completed !== undefined)) return after;
      }
      failures = 0;
    } catch (error) {
      if (signal.aborted) throw aborted(signal);
      failures += 1;
      if (failures >= POLL_FAILURES) throw error;
    }
    await new Promise<void>((resolve, reject) => {
      let off: (() => void) | undefined;
      const done = () => {
        clearTimeout(timer);
        off?.();
        signal.removeEventListener('abort', stop);
      };
      const timer = setTimeout(() => {
        done();
        resolve();
      }, pollMs);
      const stop = () => {
        done();
        reject(aborted(signal));
      };
      // An abort that came while the poll ran has already fired.
      if (signal.aborted) return stop();
      signal.addEventListener('abort', stop, { once: true });
      off = c.onEvent?.((e) => {
        if (e.sessionId === sessionId && (e.type === 'session.idle' || e.type === 'error')) {
          done();
          resolve();
        }
      });
    });
  }
}

export interface TurnOutcome {
  error: string | null;
  answered: boolean;
  text: string;
  usage?: Usage;
  files: string[];
  deliverables: string[];
}

const WRITERS = new Set(['write', 'edit']);
const pathOf = (part: HistoryPartTool): string | null => {
  const input = part.state.input ?? {};
  for (const key of ['filePath', 'path', 'file']) if (typeof input[key] === 'string' && input[key]) return input[key] as string;
  return null;
};

// Reads a finished turn's messages (those after its prompt).
export function turnOutcome(after: readonly HistoryMessage[]): TurnOutcome {
  const assistants = after.filter((m) => m.role === 'assistant');
  const error = after.at(-1)?.error ?? null;
  let text = '';
  for (let i = assistants.length - 1; i >= 0; i--) {
    const parts = assistants[i].parts.filter(
      (p): p is { type: 'text'; text: string; synthetic?: boolean } =>
        p.type === 'text' && !(p as { synthetic?: boolean }).synthetic && !(p as { ignored?: boolean }).ignored,
    );
    const joined = parts
      .map((p) => p.text)
      .filter((t) => t.trim() !== '')
      .join('\n\n');
    if (joined.trim() !== '') {
      text = joined;
      break;
    }
  }
  const withUsage = [...assistants].reverse().find((m) => m.usage && (m.usage.input || m.usage.output || m.usage.cost || m.usage.reasoning));
  const files: string[] = [];
  const artifacts: string[] = [];
  for (const m of assistants) {
    for (const p of m.parts) {
      if (p.type !== 'tool' || p.state.status !== 'completed') continue;
      const path = pathOf(p);
      if (!path) continue;
      if (WRITERS.has(p.tool) && !files.includes(path)) files.push(path);
      if (p.tool === 'present_artifact' && !artifacts.includes(path)) artifacts.push(path);
    }
  }
  // A path the answer names counts as delivered when it names exactly one written file.
  const deliverables: string[] = [];
  const candidates = text.match(/[\w./~-]+\.[\w]+/g) ?? [];
  for (const named of candidates) {
    const matches = files.filter((f) => f === named || f.endsWith(`/${named}`));
    if (matches.length === 1 && !deliverables.includes(matches[0])) deliverables.push(matches[0]);
  }
  for (const a of artifacts) if (!deliverables.includes(a)) deliverables.push(a);
  const usage = withUsage?.usage;
  return {
    error,
    answered: assistants.length > 0,
    text,
    ...(usage
      ? {
          usage: {
            ...(usage.provider ? { provider: usage.provider } : {}),
            input: usage.input,
            output: usage.output,
            reasoning: usage.reasoning,
            cacheRead: usage.cacheRead,
            cacheWrite: usage.cacheWrite,
            cost: usage.cost,
          },
        }
      : {}),
    files,
    deliverables,
  };
}
