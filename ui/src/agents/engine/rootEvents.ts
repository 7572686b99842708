// The engine's root family as the interface reads it: the events of its `/event` stream
// and the messages of its `GET /session/{id}/message`, both turned into the interface's
// own vocabulary. Turns sent through the root family run there, with the configured tool
// servers' tools; their stream and their history are the root family's, in its own shape
// (`{type, properties}` events, `{info, parts}` messages).
import { FenceWatch } from '../conversation/fence';
import { withoutTurnContext } from '../turnContext';
import { engineErrorText } from './errors';
import { interfaceToolName, questionsOf, toolInput, usageOf, type EngineEvent } from './events';
import type { HistoryMessage, HistoryPart, RuntimeEvent, ToolStatus } from './types';

type Wire = Record<string, unknown>;
const obj = (v: unknown): Wire => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Wire) : {});
const str = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

const ABORTED = 'The operation was aborted.';

// An event of the root family carries its members under `properties`; the `/api` family's
// carry them under `data`.
export const isRootEvent = (event: EngineEvent): boolean => event.properties !== undefined;

function toolStatus(status: unknown): ToolStatus {
  if (status === 'completed') return 'success';
  if (status === 'error') return 'failed';
  if (status === 'running') return 'running';
  return 'pending';
}

function errorText(error: unknown): string | undefined {
  const e = obj(error);
  if (!Object.keys(e).length) return str(error);
  if (e.name === 'MessageAbortedError') return ABORTED;
  return engineErrorText(e) || str(obj(e.data).message) || str(e.message) || str(e.name);
}

export class RootNormalizer {
  // Message id → its role and session, learnt from `message.updated`.
  private roles = new Map<string, { role: string; sessionId: string; parent?: string }>();
  // Part id → its kind and the text built so far from deltas.
  private parts = new Map<string, { kind: string; text: string; messageID: string }>();
  private delivered = new Set<string>();
  private steps = new Map<string, number>();
  private turns = new Map<string, { startedAt: number; lastAssistant?: string }>();
  // Whether each streamed text may hold a review block, told from its deltas alone.
  private fences = new FenceWatch();

  // `requestSessions` is shared with the `/api` family's normalizer: a reply finds the
  // session of an open request there, whichever family raised it.
  constructor(
    readonly requestSessions: Map<string, string>,
    private readonly now: () => number = Date.now,
  ) {}

  private remember<K, V>(map: Map<K, V>, key: K, value: V): void {
    if (map.size > 5000) map.delete(map.keys().next().value as K);
    map.set(key, value);
  }

  normalize(event: EngineEvent): RuntimeEvent[] {
    const p = obj(event.properties);
    const s = str(p.sessionID) ?? '';
    switch (event.type) {
      case 'message.updated': {
        const info = obj(p.info);
        const id = str(info.id) ?? '';
        const role = str(info.role) ?? '';
        const sessionId = str(info.sessionID) ?? s;
        this.remember(this.roles, id, { role, sessionId, parent: str(info.parentID) });
        if (role !== 'assistant') {
          if (!this.turns.has(sessionId)) this.turns.set(sessionId, { startedAt: num(obj(info.time).created) ?? this.now() });
          return [];
        }
        const out: RuntimeEvent[] = [];
        const turn = this.turns.get(sessionId);
        if (turn) turn.lastAssistant = id;
        const agent = str(info.agent);
        if (agent) out.push({ type: 'message.agent', sessionId, messageID: id, agent });
        const time = obj(info.time);
        if (num(time.completed) !== undefined) {
          out.push({
            type: 'message.usage',
            sessionId,
            messageID: id,
            usage: usageOf(info.tokens, info.cost, str(info.providerID)),
            created: num(time.created),
            completed: num(time.completed),
          });
        }
        // A failed step is reported once, by `session.error`.
        return out;
      }
      case 'message.part.updated':
        return this.part(obj(p.part), s);
      case 'message.part.delta': {
        const partID = str(p.partID) ?? '';
        const known = this.parts.get(partID);
        if (!known || str(p.field) !== 'text') return [];
        const delta = str(p.delta) ?? '';
        known.text += delta;
        const plain = known.kind === 'text' && this.fences.plain(partID, delta);
        return [this.textEvent(s, partID, known, plain)];
      }
      case 'session.status': {
        const status = obj(p.status);
        if (status.type === 'busy' && !this.turns.has(s)) this.turns.set(s, { startedAt: this.now() });
        if (status.type !== 'retry') return [];
        return [
          {
            type: 'session.retry',
            sessionId: s,
            attempt: num(status.attempt) ?? 0,
            message: str(status.message) ?? 'provider error',
            nextAt: num(status.next) || undefined,
          },
        ];
      }
      case 'session.idle': {
        const event: RuntimeEvent = { type: 'session.idle', sessionId: s };
        const turn = this.turns.get(s);
        const at = this.now();
        if (turn?.lastAssistant && at > turn.startedAt) event.turnTiming = { messageID: turn.lastAssistant, durationMs: at - turn.startedAt };
        this.turns.delete(s);
        this.steps.delete(s);
        return [event];
      }
      case 'session.error': {
        const message = errorText(p.error);
        if (!s || !message || message === ABORTED) return [];
        const status = num(obj(obj(p.error).data).statusCode);
        return [{ type: 'error', sessionId: s, message, ...(status ? { httpStatus: status } : {}) }];
      }
      case 'session.compacted':
        return [{ type: 'session.compacted', sessionId: s, auto: true }];
      case 'session.updated': {
        const info = obj(p.info);
        const id = str(info.id) ?? '';
        const title = str(info.title) ?? '';
        return id && title ? [{ type: 'session.titled', sessionId: id, title }] : [];
      }
      case 'permission.asked': {
        const requestId = str(p.id) ?? '';
        this.requestSessions.set(requestId, s);
        const action = interfaceToolName(str(p.permission) ?? 'action');
        const resources = Array.isArray(p.patterns) ? p.patterns.map(String) : [];
        const event: RuntimeEvent = { type: 'permission.asked', sessionId: s, requestId, action, resources };
        if (action === 'bash' && resources.length) {
          event.command = str(obj(p.metadata).command) ?? resources.join('\n');
          event.always = false;
        }
        return [event];
      }
      case 'permission.replied':
        return [{ type: 'permission.resolved', sessionId: s, requestId: str(p.requestID) ?? '' }];
      case 'question.asked': {
        const requestId = str(p.id) ?? '';
        this.requestSessions.set(requestId, s);
        return [{ type: 'question.asked', sessionId: s, requestId, questions: questionsOf(p.questions) }];
      }
      case 'question.replied':
      case 'question.rejected':
        return [{ type: 'question.resolved', sessionId: s, requestId: str(p.requestID) ?? '' }];
      default:
        return [];
    }
  }

  private textEvent(sessionId: string, partId: string, part: { kind: string; text: string; messageID: string }, plain = false): RuntimeEvent {
    if (part.kind === 'reasoning') return { type: 'reasoning.updated', sessionId, partId, text: part.text, messageID: part.messageID };
    const parent = this.roles.get(part.messageID)?.parent;
    return {
      type: 'text.updated',
      sessionId,
      partId,
      text: part.text,
      messageID: part.messageID,
      ...(parent ? { parentMessageID: parent } : {}),
      ...(plain ? { plain: true } : {}),
    };
  }

  private part(part: Wire, fallbackSession: string): RuntimeEvent[] {
    const sessionId = str(part.sessionID) ?? fallbackSession;
    const messageID = str(part.messageID) ?? '';
    const id = str(part.id) ?? '';
    const type = str(part.type);
    const role = this.roles.get(messageID)?.role;
    if (role === 'user') {
      if (type !== 'text' || part.synthetic === true || this.delivered.has(messageID)) return [];
      this.delivered.add(messageID);
      if (this.delivered.size > 5000) this.delivered.delete(this.delivered.values().next().value as string);
      return [{ type: 'user.delivered', sessionId, messageID, text: withoutTurnContext(str(part.text) ?? '') }];
    }
    if (type === 'text' || type === 'reasoning') {
      if (part.synthetic === true) return [];
      const known = { kind: type, text: str(part.text) ?? '', messageID };
      const oldest = this.parts.size > 5000 ? this.parts.keys().next().value : undefined;
      if (oldest !== undefined) this.fences.forget(oldest);
      this.remember(this.parts, id, known);
      // The deltas that follow add to this text: the watch starts again from all of it.
      this.fences.forget(id);
      if (type === 'text' && known.text) this.fences.plain(id, known.text);
      // An empty part only opens the text; its deltas follow.
      return known.text ? [this.textEvent(sessionId, id, known)] : [];
    }
    if (type === 'step-start') {
      const step = (this.steps.get(sessionId) ?? 0) + 1;
      this.steps.set(sessionId, step);
      return [{ type: 'step.updated', sessionId, step }];
    }
    if (type === 'tool') {
      const engineTool = str(part.tool) ?? 'tool';
      const state = obj(part.state);
      const metadata = obj(state.metadata);
      const time = obj(state.time);
      const status = toolStatus(state.status);
      const child = str(metadata.sessionId) ?? str(metadata.sessionID);
      const event: RuntimeEvent = {
        type: 'tool.updated',
        sessionId,
        callId: str(part.callID) ?? id,
        tool: interfaceToolName(engineTool),
        status,
        input: toolInput(engineTool, state.input),
        messageID,
        ...(num(time.start) !== undefined ? { startedAt: num(time.start) } : {}),
        ...(num(time.end) !== undefined ? { endedAt: num(time.end) } : {}),
        ...(child ? { childSessionId: child } : {}),
        ...(str(state.title) ? { title: str(state.title) } : {}),
        ...(typeof metadata.diff === 'string' ? { diff: metadata.diff } : {}),
      };
      if (status === 'running' && typeof metadata.output === 'string') event.partialOutput = metadata.output;
      if (status === 'success') event.output = str(state.output) ?? '';
      if (status === 'failed') event.output = errorText(state.error) ?? 'The tool failed.';
      return [event];
    }
    return [];
  }
}

function rootToolPart(part: Wire): HistoryPart {
  const engineTool = str(part.tool) ?? 'tool';
  const state = obj(part.state);
  const metadata = obj(state.metadata);
  const time = obj(state.time);
  const status = state.status === 'completed' ? 'completed' : state.status === 'error' ? 'error' : state.status === 'running' ? 'running' : 'pending';
  const error = status === 'error' ? errorText(state.error) : undefined;
  const child = str(metadata.sessionId) ?? str(metadata.sessionID);
  return {
    type: 'tool',
    tool: interfaceToolName(engineTool),
    callID: str(part.callID) ?? str(part.id) ?? '',
    state: {
      status,
      input: toolInput(engineTool, state.input),
      output: str(state.output),
      ...(error ? { error } : {}),
      time: { start: num(time.start), end: num(time.end) },
      metadata: { ...(typeof metadata.diff === 'string' ? { diff: metadata.diff } : {}), ...(child ? { sessionId: child } : {}) },
    },
  };
}

// The root family's messages of one conversation in the interface's history shape.
export function historyFromRoot(rows: unknown[]): HistoryMessage[] {
  const out: HistoryMessage[] = [];
  for (const raw of rows) {
    const row = obj(raw);
    const info = obj(row.info);
    const parts = (Array.isArray(row.parts) ? row.parts : []).map(obj);
    const id = str(info.id) ?? '';
    const time = obj(info.time);
    const created = num(time.created) ?? 0;
    if (info.role === 'user') {
      if (parts.some((p) => p.type === 'compaction')) {
        out.push({ role: 'user', id, created, parts: [{ type: 'compaction', auto: parts.some((p) => p.type === 'compaction' && p.auto === true) }] });
        continue;
      }
      const text = parts
        .filter((p) => p.type === 'text' && p.synthetic !== true)
        .map((p) => str(p.text) ?? '')
        .join('');
      const files: HistoryPart[] = parts.filter((p) => p.type === 'file').map((p) => ({ type: 'file', text: str(p.filename) ?? str(p.url) ?? '' }));
      out.push({
        role: 'user',
        id,
        created,
        parts: [{ type: 'text', text: withoutTurnContext(text) }, ...files],
        ...(str(info.agent) ? { agent: str(info.agent) } : {}),
      });
      continue;
    }
    if (info.role !== 'assistant') continue;
    const kept: HistoryPart[] = [];
    for (const p of parts) {
      if (p.type === 'text' && p.synthetic !== true) kept.push({ type: 'text', text: str(p.text) ?? '', id: str(p.id) });
      else if (p.type === 'reasoning') kept.push({ type: 'reasoning', text: str(p.text) ?? '' });
      else if (p.type === 'tool') kept.push(rootToolPart(p));
    }
    const error = errorText(info.error);
    out.push({
      role: 'assistant',
      id,
      created,
      completed: num(time.completed),
      parentMessageID: str(info.parentID),
      agent: str(info.agent),
      ...(error ? { error } : {}),
      usage: usageOf(info.tokens, info.cost, str(info.providerID)),
      parts: kept,
    });
  }
  return out;
}
