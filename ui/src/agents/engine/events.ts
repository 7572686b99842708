// The one table from the engine's stream events to the interface's runtime events, with
// the stream assembly it needs (texts built from deltas, tool calls, steps, turn costs).
// Nothing outside the engine client reads engine event names.
import { withoutTurnContext } from '../turnContext';
import { FenceWatch } from '../conversation/fence';
import { engineErrorText } from './errors';
import type { Question, RuntimeEvent, ToolStatus, Usage } from './types';

export interface EngineEvent {
  type: string;
  id?: string;
  location?: { directory?: string };
  data?: Record<string, unknown>;
  // The root family's events carry their members here instead.
  properties?: Record<string, unknown>;
}

const TOOL_NAMES: Record<string, string> = { shell: 'bash', subagent: 'task', todo: 'todowrite' };
export const interfaceToolName = (name: string) => TOOL_NAMES[name] ?? name;

// The engine reports an interrupted provider turn as a failed step; it ends the turn
// without being an error the user has to read.
const INTERRUPTED = /^provider turn interrupted$|^the operation was aborted\.?$/i;

const CATALOG_EVENTS = new Set([
  'catalog.updated',
  'model.updated',
  'provider.updated',
  'agent.updated',
  'integration.updated',
  'command.updated',
  'skill.updated',
]);

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const str = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
const obj = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

export function usageOf(tokens: unknown, cost: unknown, provider?: string): Usage {
  const t = obj(tokens);
  const cache = obj(t.cache);
  const usage: Usage = {
    input: num(t.input),
    output: num(t.output),
    reasoning: num(t.reasoning),
    cacheRead: num(cache.read),
    cacheWrite: num(cache.write),
    cost: num(cost),
  };
  if (provider) usage.provider = provider;
  return usage;
}

// A tool's input as the interface reads it: `filePath` mirrors `path`, and a sub-agent
// call names its agent as `subagent_type`.
export function toolInput(engineTool: string, input: unknown): Record<string, unknown> {
  const out = { ...obj(input) };
  if (typeof out.path === 'string' && out.filePath === undefined) out.filePath = out.path;
  if (engineTool === 'subagent' && typeof out.agent === 'string' && out.subagent_type === undefined) {
    out.subagent_type = out.agent;
  }
  return out;
}

// The text of a tool result: its text items joined.
export function contentText(content: unknown): string {
  if (typeof content === 'string') return content;
  if (!Array.isArray(content)) return '';
  return content
    .map((item) => (obj(item).type === 'text' ? (str(obj(item).text) ?? '') : ''))
    .filter(Boolean)
    .join('\n');
}

function diffOf(metadata: Record<string, unknown>): string | undefined {
  if (typeof metadata.diff === 'string') return metadata.diff;
  if (Array.isArray(metadata.files)) {
    const patches = metadata.files.map((f) => str(obj(f).patch)).filter((p): p is string => !!p);
    if (patches.length) return patches.join('\n');
  }
  return undefined;
}

export function questionsOf(raw: unknown): Question[] {
  if (!Array.isArray(raw)) return [];
  return raw.map((q) => {
    const r = obj(q);
    const options = Array.isArray(r.options) ? r.options.map((o) => ({ label: str(obj(o).label) ?? '', description: str(obj(o).description) })) : [];
    return {
      question: str(r.question) ?? '',
      header: str(r.header) ?? '',
      options,
      multiple: r.multiple === true,
      custom: typeof r.custom === 'boolean' ? r.custom : true,
    };
  });
}

interface ToolCall {
  sessionId: string;
  tool: string;
  engineTool: string;
  input: Record<string, unknown>;
  startedAt: number;
  childSessionId?: string;
  messageID?: string;
}

interface RequestRecord {
  userMessageID?: string;
  startedAt?: number;
  costs: Map<string, number>;
  lastAssistant?: string;
}

export class EventNormalizer {
  private textStreams = new Map<string, string>();
  private reasoningStreams = new Map<string, string>();
  private stepParts = new Map<string, Set<string>>();
  private stepStarted = new Map<string, number>();
  private stepProviders = new Map<string, string>();
  private toolCalls = new Map<string, ToolCall>();
  private requests = new Map<string, RequestRecord>();
  private spawnedBy = new Map<string, string>();
  readonly requestSessions = new Map<string, string>();

  constructor(private readonly now: () => number = Date.now) {}

  private request(sessionId: string): RequestRecord {
    let r = this.requests.get(sessionId);
    if (!r) {
      r = { costs: new Map() };
      this.requests.set(sessionId, r);
    }
    return r;
  }

  // Stores a step's cost under its assistant message in the session's request and in
  // every ancestor's, so that a parent's reported cost includes its sub-agents' steps.
  private runningCost(sessionId: string, messageID: string, cost: number): number {
    const seen = new Set<string>();
    let at: string | undefined = sessionId;
    while (at && !seen.has(at)) {
      seen.add(at);
      this.request(at).costs.set(`${sessionId}:${messageID}`, cost);
      at = this.spawnedBy.get(at);
    }
    let total = 0;
    for (const c of this.request(sessionId).costs.values()) total += c;
    return total;
  }

  private endTurn(sessionId: string): void {
    for (const key of [...this.textStreams.keys()]) {
      if (this.streamSession.get(key) !== sessionId) continue;
      this.textStreams.delete(key);
      this.fences.forget(key);
    }
    for (const key of [...this.reasoningStreams.keys()]) if (this.streamSession.get(key) === sessionId) this.reasoningStreams.delete(key);
    for (const [id, call] of this.toolCalls) if (call.sessionId === sessionId) this.toolCalls.delete(id);
    this.stepParts.delete(sessionId);
    const r = this.requests.get(sessionId);
    if (r) r.startedAt = undefined;
  }

  private streamSession = new Map<string, string>();
  private fences = new FenceWatch();

  // The ordinal a part id ends with, read once per id: a long answer sends thousands of
  // deltas under the same id.
  private ordinals = new Map<string, number>();
  private ordinal(d: Record<string, unknown>, idKey: string): number {
    if (typeof d.ordinal === 'number') return d.ordinal;
    const id = str(d[idKey]) ?? '';
    let n = this.ordinals.get(id);
    if (n === undefined) {
      const m = /(\d+)$/.exec(id);
      n = m ? Number(m[1]) : 0;
      if (this.ordinals.size > 1000) this.ordinals.clear();
      this.ordinals.set(id, n);
    }
    return n;
  }

  private idle(sessionId: string, at: number): RuntimeEvent {
    const r = this.requests.get(sessionId);
    const event: RuntimeEvent = { type: 'session.idle', sessionId };
    if (r?.startedAt !== undefined && r.lastAssistant && at > r.startedAt) {
      event.turnTiming = { messageID: r.lastAssistant, durationMs: at - r.startedAt };
    }
    this.endTurn(sessionId);
    return event;
  }

  private toolEvent(callId: string, call: ToolCall, status: ToolStatus, extra: Partial<RuntimeEvent> = {}): RuntimeEvent {
    return {
      type: 'tool.updated',
      sessionId: call.sessionId,
      callId,
      tool: call.tool,
      status,
      input: call.input,
      startedAt: call.startedAt,
      childSessionId: call.childSessionId,
      messageID: call.messageID,
      ...extra,
    } as RuntimeEvent;
  }

  normalize(event: EngineEvent): RuntimeEvent[] {
    const d = obj(event.data);
    const type = event.type.startsWith('session.next.') ? `session.${event.type.slice(13)}` : event.type;
    const s = str(d.sessionID) ?? '';
    const a = str(d.assistantMessageID) ?? '';
    const at = num(d.timestamp) || num(d.time) || this.now();
    if (CATALOG_EVENTS.has(type)) return [{ type: 'catalog.updated' }];
    switch (type) {
      case 'session.prompted': {
        const messageID = str(d.messageID) ?? '';
        const r = this.request(s);
        r.userMessageID = messageID;
        r.startedAt = at;
        return [{ type: 'user.delivered', sessionId: s, messageID, text: withoutTurnContext(str(obj(d.prompt).text) ?? ''), delivery: str(d.delivery) }];
      }
      case 'session.agent.selected':
      case 'session.agent.switched': {
        const agent = str(d.agent) ?? str(obj(d.agent).name);
        return agent ? [{ type: 'message.agent', sessionId: s, agent }] : [];
      }
      case 'session.step.started': {
        this.stepStarted.set(a, num(d.started) || at);
        const provider = str(obj(d.model).providerID);
        if (provider) this.stepProviders.set(a, provider);
        const r = this.request(s);
        r.lastAssistant = a;
        if (r.startedAt === undefined) r.startedAt = at;
        const out: RuntimeEvent[] = [];
        const agent = str(d.agent);
        if (agent) out.push({ type: 'message.agent', sessionId: s, messageID: a, agent });
        let seen = this.stepParts.get(s);
        if (!seen) {
          seen = new Set();
          this.stepParts.set(s, seen);
        }
        if (!seen.has(a)) {
          seen.add(a);
          out.push({ type: 'step.updated', sessionId: s, step: seen.size });
        }
        return out;
      }
      case 'session.step.ended':
      case 'session.step.failed': {
        const usage = usageOf(d.tokens, d.cost, this.stepProviders.get(a));
        usage.cost = this.runningCost(s, a, usage.cost);
        const out: RuntimeEvent[] = [{ type: 'message.usage', sessionId: s, messageID: a, usage, created: this.stepStarted.get(a), completed: at }];
        if (type === 'session.step.ended') {
          // A step that asked for tools continues the turn; any other finish ends it.
          if (str(d.finish) !== 'tool-calls') out.push(this.idle(s, at));
          return out;
        }
        const error = obj(d.error);
        const message = engineErrorText(error) || 'session error';
        if (!INTERRUPTED.test(message) && error.type !== 'aborted') {
          const status = num(error.status) || num(obj(error.data).statusCode);
          const folded = /HTTP (\d{3})/.exec(str(error.message) ?? '');
          const httpStatus = status || (folded ? Number(folded[1]) : 0);
          out.push({ type: 'error', sessionId: s, message, ...(httpStatus ? { httpStatus } : {}) });
        }
        out.push(this.idle(s, at));
        return out;
      }
      case 'session.execution.succeeded':
      case 'session.execution.interrupted':
      case 'session.idle':
        return this.requests.get(s)?.startedAt !== undefined ? [this.idle(s, at)] : [];
      case 'session.execution.failed': {
        const error = obj(d.error);
        const message = engineErrorText(error) || 'session error';
        return [{ type: 'error', sessionId: s, message }, this.idle(s, at)];
      }
      case 'session.text.started':
      case 'session.text.delta':
      case 'session.text.ended':
      case 'session.reasoning.started':
      case 'session.reasoning.delta':
      case 'session.reasoning.ended': {
        const isText = type.startsWith('session.text');
        const ordinal = this.ordinal(d, isText ? 'textID' : 'reasoningID');
        const streams = isText ? this.textStreams : this.reasoningStreams;
        const key = `${a}#${ordinal}`;
        if (this.streamSession.get(key) !== s) this.streamSession.set(key, s);
        let text = streams.get(key) ?? '';
        let plain = false;
        if (type.endsWith('.delta')) {
          const delta = str(d.delta) ?? '';
          text += delta;
          if (isText) plain = this.fences.plain(key, delta);
        } else if (type.endsWith('.ended') && typeof d.text === 'string') text = d.text;
        streams.set(key, text);
        if (isText) {
          return [
            {
              type: 'text.updated',
              sessionId: s,
              partId: `${a}:text:${ordinal}`,
              text,
              messageID: a,
              parentMessageID: this.requests.get(s)?.userMessageID,
              ...(plain ? { plain: true } : {}),
            },
          ];
        }
        return [{ type: 'reasoning.updated', sessionId: s, partId: `${a}:reasoning:${ordinal}`, text, messageID: a }];
      }
      case 'session.tool.input.started': {
        const callId = str(d.callID) ?? str(d.id) ?? '';
        const engineTool = str(d.name) ?? str(d.tool) ?? 'tool';
        const call: ToolCall = { sessionId: s, tool: interfaceToolName(engineTool), engineTool, input: {}, startedAt: at, messageID: a };
        this.toolCalls.set(callId, call);
        return [this.toolEvent(callId, call, 'pending')];
      }
      case 'session.tool.called': {
        const callId = str(d.callID) ?? str(d.id) ?? '';
        const engineTool = str(d.tool) ?? str(d.name) ?? this.toolCalls.get(callId)?.engineTool ?? 'tool';
        const call: ToolCall = this.toolCalls.get(callId) ?? { sessionId: s, tool: '', engineTool, input: {}, startedAt: at, messageID: a };
        call.engineTool = engineTool;
        call.tool = interfaceToolName(engineTool);
        call.input = toolInput(engineTool, d.input);
        this.toolCalls.set(callId, call);
        return [this.toolEvent(callId, call, 'running')];
      }
      case 'session.tool.progress': {
        const callId = str(d.callID) ?? '';
        const call = this.toolCalls.get(callId);
        if (!call) return [];
        const meta = obj(d.metadata);
        const child = str(meta.sessionID) ?? str(meta.sessionId);
        if (child) {
          call.childSessionId = child;
          this.spawnedBy.set(child, s);
        }
        const partial = contentText(d.content) || str(meta.output);
        return [this.toolEvent(callId, call, 'running', partial ? { partialOutput: partial } : {})];
      }
      case 'session.tool.success':
      case 'session.tool.failed': {
        const callId = str(d.callID) ?? '';
        const engineTool = this.toolCalls.get(callId)?.engineTool ?? str(d.tool) ?? 'tool';
        const call = this.toolCalls.get(callId) ?? { sessionId: s, tool: interfaceToolName(engineTool), engineTool, input: {}, startedAt: at, messageID: a };
        const meta = obj(d.metadata);
        const child = str(meta.sessionID) ?? str(meta.sessionId);
        if (child) {
          call.childSessionId = child;
          this.spawnedBy.set(child, s);
        }
        const ok = type === 'session.tool.success';
        let output = contentText(d.content);
        if (!ok && !output) output = engineErrorText(d.error) || str(d.error) || 'Tool failed';
        const filePaths = Array.isArray(d.outputPaths) ? d.outputPaths.filter((p): p is string => typeof p === 'string') : undefined;
        this.toolCalls.delete(callId);
        return [
          this.toolEvent(callId, call, ok ? 'success' : 'failed', {
            output,
            diff: diffOf(meta),
            endedAt: at,
            ...(filePaths && filePaths.length ? { filePaths } : {}),
          }),
        ];
      }
      case 'session.shell.started':
      case 'session.shell.ended': {
        const shell = obj(d.shell);
        const callId = str(shell.id) ?? str(d.callID) ?? '';
        const call: ToolCall = this.toolCalls.get(callId) ?? {
          sessionId: s,
          tool: 'bash',
          engineTool: 'shell',
          input: { command: str(shell.command) ?? str(d.command) ?? '' },
          startedAt: at,
        };
        if (type === 'session.shell.started') {
          this.toolCalls.set(callId, call);
          return [this.toolEvent(callId, call, 'running')];
        }
        this.toolCalls.delete(callId);
        const status = str(shell.status) === 'exited' ? 'success' : 'failed';
        return [this.toolEvent(callId, call, status, { output: str(obj(d.output).output) ?? str(d.output) ?? '', endedAt: at })];
      }
      case 'session.compaction.ended':
        return [{ type: 'session.compacted', sessionId: s, auto: str(d.reason) !== 'manual' }];
      case 'session.compaction.failed':
        return [{ type: 'error', sessionId: s, message: engineErrorText(d.error) || 'Compaction failed' }];
      case 'session.retried':
      case 'session.retry.scheduled': {
        const error = obj(d.error);
        return [
          {
            type: 'session.retry',
            sessionId: s,
            attempt: num(d.attempt),
            message: engineErrorText(error) || str(d.message) || 'provider error',
            nextAt: num(d.at) || num(d.next) || undefined,
          },
        ];
      }
      case 'session.status': {
        const status = obj(d.status);
        if (status.type !== 'retry') return [];
        const action = obj(status.action);
        return [
          {
            type: 'session.retry',
            sessionId: s,
            attempt: num(status.attempt),
            message: str(status.message) ?? 'provider error',
            nextAt: num(status.next) || undefined,
            ...(typeof action.reason === 'string' ? { action: action as never } : {}),
          },
        ];
      }
      case 'permission.asked':
      case 'permission.v2.asked': {
        const requestId = str(d.id) ?? '';
        this.requestSessions.set(requestId, s);
        const action = interfaceToolName(str(d.action) ?? 'action');
        const resources = Array.isArray(d.resources) ? d.resources.map(String) : [];
        const event: RuntimeEvent = { type: 'permission.asked', sessionId: s, requestId, action, resources };
        if (action === 'bash' && resources.length) {
          event.command = str(d.message) ?? resources.join('\n');
          event.always = false;
        }
        return [event];
      }
      case 'permission.replied':
      case 'permission.v2.replied':
        return [{ type: 'permission.resolved', sessionId: s, requestId: str(d.requestID) ?? '' }];
      case 'question.asked':
      case 'question.v2.asked': {
        const requestId = str(d.id) ?? '';
        this.requestSessions.set(requestId, s);
        return [{ type: 'question.asked', sessionId: s, requestId, questions: questionsOf(d.questions) }];
      }
      case 'question.replied':
      case 'question.rejected':
      case 'question.v2.replied':
      case 'question.v2.rejected':
        return [{ type: 'question.resolved', sessionId: s, requestId: str(d.requestID) ?? '' }];
      default:
        return [];
    }
  }

  // Forgets everything about a session's running turn (an interrupt the engine did not
  // confirm, a closed client).
  forget(sessionId: string): void {
    this.endTurn(sessionId);
  }
}
