// One outside coding agent reached through the agent protocol: the handshake, its
// conversations and turns, its permission requests, and the re-attach of a window to an
// agent that kept running, rebuilt from the host's journal without resending anything.
// Its updates become the same runtime events the engine client emits.
import { turnContextBlock, withoutTurnContext } from '../turnContext';
import { FenceWatch } from '../conversation/fence';
import { messageId } from '../engine/ids';
import type { ClientStatus, HistoryMessage, HistoryPart, RuntimeEvent, SessionSummary, ToolStatus } from '../engine/types';
import { mergeMeta } from './profile';
import { unsupportedBy } from './refusals';
import { isAutomaticMode, type SessionProfile } from './roleProfile';
import { JsonRpcError, JsonRpcPeer } from './rpc';
import { AcpTransport, type AcpHost, type Attachment } from './transport';

export interface AgentEntry {
  id: string;
  name: string;
  command: string;
  args: string[];
}

export interface PermissionOption {
  optionId: string;
  kind: string;
  name?: string;
}

export type Decision = 'once' | 'always' | 'reject';

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Obj) : {});
const str = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

const NEVER_PICKED = /^(accept_execpolicy_amendment|apply_network_policy_amendment)/;

// The option a decision selects, or null when the agent offered nothing that fits.
export function pickOption(options: PermissionOption[], decision: Decision): PermissionOption | null {
  const usable = options.filter((o) => !NEVER_PICKED.test(o.optionId));
  const of = (kind: string) => usable.find((o) => o.kind === kind) ?? null;
  if (decision === 'once') return of('allow_once') ?? of('allow_always');
  if (decision === 'always') return of('allow_always');
  return of('reject_once') ?? of('reject_always');
}

// "completed" → success, "failed" → failed, "pending" → pending; "in_progress", anything
// else and a new call without a status read as running.
function toolStatus(status: unknown): ToolStatus {
  if (status === 'completed') return 'success';
  if (status === 'failed') return 'failed';
  if (status === 'pending') return 'pending';
  return 'running';
}

function contentText(content: unknown): string | undefined {
  if (!Array.isArray(content)) return undefined;
  const texts = content
    .map((c) => {
      const item = obj(c);
      const inner = obj(item.content);
      return str(inner.text) ?? str(item.text);
    })
    .filter((t): t is string => !!t);
  return texts.length ? texts.join('\n') : undefined;
}

interface ToolState {
  tool: string;
  title?: string;
  input?: Obj;
  output?: string;
  status: ToolStatus;
  startedAt?: number;
  endedAt?: number;
  filePaths: string[];
}

interface Conversation {
  id: string;
  title: string;
  cwd: string;
  promptRunning: boolean;
  promptMessageID?: string;
  cancelRequested: boolean;
  turn: number;
  text: Map<string, string>;
  reasoning: Map<string, string>;
  // Which streamed answers may hold a review block, so the others skip that search.
  fences: FenceWatch;
  tools: Map<string, ToolState>;
  history: HistoryMessage[];
  // The history holds every turn: this window made the conversation, or the agent replayed it.
  complete: boolean;
  configOptions: unknown[];
  profile: SessionProfile | null;
  servers: Obj[];
  models?: string[];
  currentModelId?: string;
}

// A selector of the agent: a model, a reasoning level, a mode and the like.
export interface ConfigOption {
  id: string;
  name: string;
  category: string;
  currentValue: string;
  options: { value: string; name: string; description?: string }[];
}

export function readConfigOptions(raw: unknown): ConfigOption[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .map((item) => {
      const o = obj(item);
      const options = (Array.isArray(o.options) ? o.options : []).map((v) => {
        const x = obj(v);
        return { value: str(x.value) ?? '', name: str(x.name) ?? str(x.value) ?? '', description: str(x.description) };
      });
      return { id: str(o.id) ?? '', name: str(o.name) ?? str(o.id) ?? '', category: str(o.category) ?? '', currentValue: str(o.currentValue) ?? '', options };
    })
    .filter((o) => o.id);
}

// Selections a delegated task may change: never a mode or anything else a role fixes.
const MODEL_CATEGORIES = new Set(['model', 'model_config', 'thought_level', 'reasoning']);
const isModelOption = (o: ConfigOption) => MODEL_CATEGORIES.has(o.category) || MODEL_CATEGORIES.has(o.id);

// What the runtime of one agent adds to every conversation: the mode it starts in and the
// meta merged under each conversation's own.
export interface RuntimeSetup {
  initialMode?: string;
  meta?: Record<string, unknown>;
}

const LEASE = /^tep-[A-Za-z0-9_-]{1,124}$/;
const CLAUDE_ADAPTER = '@agentclientprotocol/claude-agent-acp';

// The turn context is taken off what the agent replays, so the thread shows only what the
// person wrote.
export const replayedUserText = withoutTurnContext;

// Pages of an agent's own conversation list read at most.
const LIST_PAGES = 20;

interface OpenPermission {
  sessionId: string;
  options: PermissionOption[];
  toolCallId?: string;
  answer: (result: unknown) => void;
}

export class AcpRuntime {
  private readonly transport: AcpTransport;
  private readonly peer: JsonRpcPeer;
  private status: ClientStatus = 'offline';
  private readonly listeners = new Set<(e: RuntimeEvent) => void>();
  private readonly conversations = new Map<string, Conversation>();
  private readonly permissions = new Map<string, OpenPermission>();
  // Conversations this window created or restored; an agent's updates for a session it is
  // still creating do not count as an earlier conversation.
  private readonly known = new Set<string>();
  private readonly restoring = new Set<string>();
  // Conversations being replayed by `session/load`: their updates go to a history of their
  // own (kept for `getMessages`, thrown away when a restore loads), never to the thread.
  private readonly replaying = new Map<string, Conversation>();
  private readonly loads = new Map<string, Promise<HistoryMessage[]>>();
  // Model-discovery conversations: never shown, their permission requests refused.
  private readonly probes = new Set<string>();
  agentInfo: Obj = {};
  capabilities: Obj = {};
  authMethods: { id: string; name: string }[] = [];
  steering = false;

  constructor(
    host: AcpHost,
    readonly agent: AgentEntry,
    private readonly signInHint?: string,
    private readonly setup: RuntimeSetup = {},
  ) {
    this.transport = new AcpTransport(host, agent.id);
    this.peer = new JsonRpcPeer((line, context) => this.transport.send(line, context));
    this.transport.onLine = (line) => this.peer.receive(line);
    this.transport.onClose = (reason) => {
      this.peer.close(reason || 'the agent connection closed');
      this.setStatus('offline');
    };
    this.peer.onNotification = (method, params) => {
      if (method === 'session/update') this.applyUpdate(obj(params));
    };
    this.peer.handle('session/request_permission', (params) => this.permissionAsked(obj(params)));
  }

  get name(): string {
    return this.agent.name || str(this.agentInfo.title) || str(this.agentInfo.name) || 'ACP agent';
  }

  getStatus(): ClientStatus {
    return this.status;
  }

  onEvent(listener: (e: RuntimeEvent) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private emit(event: RuntimeEvent): void {
    for (const l of this.listeners) l(event);
  }

  private setStatus(status: ClientStatus): void {
    this.status = status;
  }

  private conversation(id: string, cwd = ''): Conversation {
    let c = this.conversations.get(id);
    if (!c) {
      c = this.blank(id, cwd);
      this.conversations.set(id, c);
    }
    return c;
  }

  private blank(id: string, cwd: string): Conversation {
    return {
      id,
      title: 'New session',
      cwd,
      promptRunning: false,
      cancelRequested: false,
      turn: 0,
      text: new Map(),
      reasoning: new Map(),
      fences: new FenceWatch(),
      tools: new Map(),
      history: [],
      complete: false,
      configOptions: [],
      profile: null,
      servers: [],
    };
  }

  // With `attachOnly` the host only attaches to an agent that still runs; it starts none.
  async connect(attachOnly = false): Promise<void> {
    this.setStatus('connecting');
    try {
      const attachment = await this.transport.start(this.agent.command, this.agent.args, attachOnly);
      if (attachment.truncated) {
        throw new Error("The host's retained output is full. The task has not been restarted. Stop Quamor to recover its saved conversation.");
      }
      if (attachment.frames.length > 0) await this.restore(attachment);
      else {
        this.transport.activate();
        const result = obj(
          await this.peer.request('initialize', {
            protocolVersion: 1,
            clientCapabilities: { fs: { readTextFile: false, writeTextFile: false }, terminal: false },
          }),
        );
        this.takeHandshake(result);
      }
      this.setStatus('ready');
    } catch (error) {
      this.setStatus('offline');
      throw error;
    }
  }

  private takeHandshake(result: Obj): void {
    this.agentInfo = obj(result.agentInfo);
    this.capabilities = obj(result.agentCapabilities);
    this.authMethods = Array.isArray(result.authMethods) ? result.authMethods.map((m) => ({ id: str(obj(m).id) ?? '', name: str(obj(m).name) ?? '' })) : [];
    this.steering = obj(obj(obj(result._meta).steering)).supported === true;
    if (result.protocolVersion !== undefined && result.protocolVersion !== 1) {
      this.emit({ type: 'error', sessionId: '', message: `${this.name} negotiated ACP protocol version ${String(result.protocolVersion)}, not 1` });
    }
  }

  // ---- re-attach ----

  private async restore(attachment: Attachment): Promise<void> {
    const sent = new Map<number, { method: string; params: Obj; context: Obj }>();
    const agentRequests = new Map<string | number, Obj>();
    const answered = new Set<number>();
    let handshake = false;
    for (const frame of attachment.frames) {
      let message: Obj;
      try {
        message = JSON.parse(frame.line) as Obj;
      } catch {
        continue;
      }
      const id = message.id as number | string | undefined;
      const method = str(message.method);
      if (frame.direction === 'out') {
        if (method && typeof id === 'number') {
          this.peer.reserve(id);
          const params = obj(message.params);
          const context = obj(frame.context);
          sent.set(id, { method, params, context });
          const sid = str(params.sessionId);
          if ((method === 'session/load' || method === 'session/resume') && sid) {
            const c = this.conversation(sid, str(params.cwd));
            if (method === 'session/load') c.history = [];
          }
          if (method === 'session/prompt' && sid) this.startTurn(sid, context, params, id);
        } else if (method === 'session/cancel') {
          const sid = str(obj(message.params).sessionId);
          if (sid) this.conversation(sid).cancelRequested = true;
        } else if (!method && id !== undefined) agentRequests.delete(id);
        continue;
      }
      if (method) {
        if (id !== undefined) agentRequests.set(id, message);
        else if (method === 'session/update') this.applyUpdate(obj(message.params));
        continue;
      }
      if (typeof id !== 'number') continue;
      const request = sent.get(id);
      if (!request) continue;
      answered.add(id);
      const error = obj(message.error);
      const result = obj(message.result);
      if (request.method === 'initialize') {
        if (message.error) throw new Error(str(error.message) ?? 'initialize failed');
        this.takeHandshake(result);
        handshake = true;
      } else if (['session/new', 'session/load', 'session/resume'].includes(request.method)) {
        const sid = str(result.sessionId) ?? str(request.params.sessionId);
        if (sid) {
          this.known.add(sid);
          const c = this.conversation(sid, str(request.params.cwd));
          if (request.method !== 'session/resume' && !message.error) c.complete = true;
          if (Array.isArray(result.configOptions)) c.configOptions = result.configOptions;
        }
      } else if (request.method === '_session/steering') {
        if (result.outcome === 'injected') {
          const sid = str(request.params.sessionId);
          if (sid) this.addUser(this.conversation(sid), str(request.context.userText) ?? '', str(request.context.messageID) ?? `host-user-${id}`);
        }
      } else if (request.method === 'session/prompt') {
        const sid = str(request.params.sessionId) ?? '';
        this.finishTurn(sid, message.error ? null : result, message.error ? error : null);
      }
    }
    if (!handshake) throw new Error('This agent has no completed handshake. Stop and reconnect it; no prompt was resent.');
    // Requests the journal shows unanswered are waited for, never sent again.
    for (const [id, request] of sent) {
      if (answered.has(id)) continue;
      if (request.method === 'session/prompt') {
        const sid = str(request.params.sessionId) ?? '';
        void this.peer.resumeRequest(id, 0, request.method).then(
          (result) => this.finishTurn(sid, obj(result), null),
          (error: unknown) =>
            this.finishTurn(sid, null, {
              message: error instanceof Error ? error.message : String(error),
              code: error instanceof JsonRpcError ? error.code : undefined,
            }),
        );
      } else void this.peer.resumeRequest(id, 60000, request.method).catch(() => {});
    }
    this.transport.activate();
    // Permission questions of running turns are asked again.
    for (const [id, message] of agentRequests) {
      if (message.method !== 'session/request_permission') continue;
      const params = obj(message.params);
      const c = this.conversations.get(str(params.sessionId) ?? '');
      if (!c?.promptRunning) continue;
      void Promise.resolve(this.permissionAsked(params)).then((result) => this.peer.reply(id, result));
    }
  }

  // ---- turns ----

  private addUser(c: Conversation, text: string, id: string): void {
    c.history.push({ role: 'user', id, created: Date.now(), parts: [{ type: 'text', text }] });
  }

  private startTurn(sessionId: string, context: Obj, params: Obj, requestId: number | string): void {
    const c = this.conversation(sessionId);
    c.promptRunning = true;
    c.cancelRequested = false;
    c.turn += 1;
    c.tools.clear();
    c.promptMessageID = str(context.messageID) ?? `host-user-${requestId}`;
    const promptText = Array.isArray(params.prompt)
      ? params.prompt
          .map((p) => str(obj(p).text) ?? '')
          .filter(Boolean)
          .join('\n\n')
      : '';
    this.addUser(c, str(context.userText) ?? promptText, c.promptMessageID);
  }

  private finishTurn(sessionId: string, result: Obj | null, error: Obj | null): void {
    const c = this.conversation(sessionId);
    c.promptRunning = false;
    this.cancelPermissions(sessionId);
    if (error) this.emit({ type: 'error', sessionId, message: this.explain(error) });
    else {
      const reason = str(result?.stopReason);
      if (reason && reason !== 'end_turn' && reason !== 'cancelled') {
        this.emit({ type: 'error', sessionId, message: `the turn stopped: ${reason}` });
      }
    }
    const last = c.history[c.history.length - 1];
    if (last?.role === 'assistant') last.completed = Date.now();
    this.emit({ type: 'session.idle', sessionId });
  }

  private explain(error: Obj): string {
    const message = str(error.message) ?? 'agent error';
    if (error.code !== -32000) return message;
    const methods = this.authMethods.map((m) => m.name || m.id).filter(Boolean);
    const hint =
      this.signInHint ??
      `Its sign-in is its own — run the agent's login command in a terminal${methods.length ? ` (it offers ${methods.join(', ')})` : ''}, then reconnect in Settings → Runtime.`;
    return `${this.name} is not signed in: ${message}. ${hint}`;
  }

  // The parameters of `session/new`, `session/load` and `session/resume`: the tool servers
  // the profile keeps, its system prompt and its meta over the runtime's.
  private sessionParams(cwd: string, profile: SessionProfile | null, servers: Obj[]): Obj {
    const byName = new Map<string, Obj>();
    for (const server of [...(profile?.excludeDefaultMcp ? [] : servers), ...(profile?.additionalMcpServers ?? [])]) {
      byName.set(str(server.name) ?? '', server);
    }
    const accepts = obj(this.capabilities.mcpCapabilities);
    const mcpServers: Obj[] = [];
    for (const server of byName.values()) {
      const type = str(server.type);
      if (type && accepts[type] !== true) continue;
      const env = Array.isArray(server.env) ? [...(server.env as Obj[])] : undefined;
      if (server.name === 'google-drive' && env) env.push({ name: 'QUAMOR_DRIVE_DIR', value: cwd });
      if (server.name === 'tepwork-browser') {
        const args = Array.isArray(server.args) ? server.args : [];
        const lease = profile?.browserLease;
        if (args[0] !== '--browser-mcp' || !lease || !LEASE.test(lease)) continue;
        mcpServers.push({ ...server, env: [...(env ?? []), { name: 'QUAMOR_ACP_BROWSER_LEASE', value: lease }] });
        continue;
      }
      mcpServers.push(env ? { ...server, env } : server);
    }
    const params: Obj = { cwd, mcpServers };
    if (profile) {
      // A capability is stated as an object (the pinned Codex adapter's `systemPrompt: {}`),
      // by older agents as `true`; only its absence or `false` means no.
      const stated = obj(this.capabilities.sessionCapabilities).systemPrompt;
      if (stated === undefined || stated === null || stated === false) {
        throw new Error(`${this.name} does not support session system prompts. Update its connector before using a Quamor agent.`);
      }
      params.systemPrompt = { mode: 'append', content: [{ type: 'text', text: profile.systemPrompt }] };
    }
    let meta = mergeMeta(this.setup.meta ?? {}, profile?.sessionMeta ?? {});
    const adapter = [this.agent.command, ...this.agent.args, str(this.agentInfo.name) ?? ''].some((a) => a.includes(CLAUDE_ADAPTER));
    if (profile && adapter) {
      meta = mergeMeta(meta, {
        claudeCode: { options: { systemPrompt: { type: 'preset', preset: 'claude_code', append: profile.systemPrompt, snapshot: false } } },
      });
    }
    if (Object.keys(meta).length) params._meta = meta;
    return params;
  }

  private async applyMode(sessionId: string, profile: SessionProfile | null): Promise<void> {
    const mode = profile?.requiredModeId ?? profile?.modeId ?? this.setup.initialMode;
    if (mode) await this.peer.request('session/set_mode', { sessionId, modeId: mode });
  }

  // A profile given as a bare text is a system prompt alone.
  async createSession(title: string | undefined, cwd: string, profileOrPrompt?: string | SessionProfile | null, mcpServers: Obj[] = []): Promise<string> {
    const profile = typeof profileOrPrompt === 'string' ? { systemPrompt: profileOrPrompt } : (profileOrPrompt ?? null);
    const params = this.sessionParams(cwd, profile, mcpServers);
    let result: Obj;
    try {
      result = obj(await this.peer.request('session/new', params, 60000, { profile, mcpServers }));
    } catch (error) {
      throw error instanceof JsonRpcError ? new Error(this.explain({ code: error.code, message: error.message })) : error;
    }
    const id = str(result.sessionId);
    if (!id || this.known.has(id)) throw new Error(`${this.name} returned an existing conversation for a new session`);
    this.known.add(id);
    const c = this.conversation(id, cwd);
    c.title = title || 'New session';
    c.complete = true;
    c.profile = profile;
    c.servers = mcpServers;
    if (Array.isArray(result.configOptions)) c.configOptions = result.configOptions;
    this.takeModels(c, result);
    await this.applyMode(id, profile);
    return id;
  }

  // A conversation this window does not hold yet (another window made it, or the agent was
  // restarted) is taken up again before it is used: resumed when the agent can, else
  // loaded, whose replay only rebuilds a history that is then thrown away.
  async ensureSession(sessionId: string, cwd: string, mcpServers: Obj[] = [], profile?: SessionProfile | null): Promise<void> {
    const held = this.conversations.get(sessionId);
    const sameProfile = profile === undefined || JSON.stringify(held?.profile ?? null) === JSON.stringify(profile);
    if (this.known.has(sessionId) && held && sameProfile) return;
    if (this.restoring.has(sessionId)) throw new Error('This conversation is already being restored');
    if (held?.promptRunning && !sameProfile) throw new Error('Cannot change the agent profile while this conversation is busy');
    const resume = obj(obj(this.capabilities).sessionCapabilities).resume !== undefined && obj(this.capabilities.sessionCapabilities).resume !== false;
    const load = this.capabilities.loadSession === true;
    if (!resume && !load) throw new Error(`unknown session ${sessionId}`);
    const previous = this.conversations.get(sessionId);
    const kept = previous ? { history: previous.history, configOptions: previous.configOptions } : null;
    this.restoring.add(sessionId);
    const method = resume ? 'session/resume' : 'session/load';
    // A load replays the past turns as updates; they are not new events for the thread,
    // so they are dropped while the load runs.
    if (method === 'session/load') this.replaying.set(sessionId, this.blank(sessionId, cwd));
    try {
      const c = this.conversation(sessionId, cwd);
      c.cwd = cwd;
      const chosen = profile === undefined ? c.profile : profile;
      const params = { sessionId, ...this.sessionParams(cwd, chosen, mcpServers) };
      const result = obj(await this.peer.request(method, params, 60000, { profile: chosen, mcpServers, previous: { configOptions: c.configOptions } }));
      const before = readConfigOptions(c.configOptions);
      if (Array.isArray(result.configOptions)) c.configOptions = result.configOptions;
      c.profile = chosen;
      c.servers = mcpServers;
      this.known.add(sessionId);
      await this.applyMode(sessionId, chosen);
      // The selections made before are chosen again where the agent still offers them.
      const again: Record<string, string> = {};
      for (const o of before) if (isModelOption(o) && o.currentValue) again[o.id] = o.currentValue;
      const offered = readConfigOptions(c.configOptions);
      for (const [id, value] of Object.entries(again)) {
        const o = offered.find((x) => x.id === id);
        if (o && o.currentValue !== value && o.options.some((v) => v.value === value)) await this.setConfigOption(sessionId, id, value).catch(() => {});
      }
    } catch (error) {
      if (kept && previous) {
        previous.history = kept.history;
        previous.configOptions = kept.configOptions;
      } else this.conversations.delete(sessionId);
      throw error instanceof JsonRpcError ? new Error(this.explain({ code: error.code, message: error.message })) : error;
    } finally {
      this.restoring.delete(sessionId);
      this.replaying.delete(sessionId);
    }
  }

  profileOf(sessionId: string): SessionProfile | null {
    return this.conversations.get(sessionId)?.profile ?? null;
  }

  // A prompt starting or running, or a permission open: selectors and tool servers wait.
  isBusy(): boolean {
    return [...this.conversations.values()].some((c) => c.promptRunning) || this.permissions.size > 0;
  }

  knows(sessionId: string): boolean {
    return this.known.has(sessionId);
  }

  // Ends a conversation in the agent where it can, and forgets it here in any case.
  async closeSession(sessionId: string): Promise<void> {
    const capabilities = obj(this.capabilities.sessionCapabilities);
    try {
      if (capabilities.close !== undefined && capabilities.close !== false) await this.peer.request('session/close', { sessionId }, 10000);
    } finally {
      this.cancelPermissions(sessionId);
      this.conversations.delete(sessionId);
      this.known.delete(sessionId);
    }
  }

  // Resolves once the prompt's line reached the host: from then on the agent may be working
  // on it. The turn's end arrives as events.
  async sendPrompt(
    sessionId: string,
    text: string,
    options: { messageID?: string; systemContext?: string; queueReceipt?: { id: string; attempt: string } } = {},
  ): Promise<string> {
    const c = this.conversation(sessionId);
    if (c.promptRunning) throw new Error('This conversation already has a running prompt');
    const messageID = options.messageID ?? messageId();
    const prompt = options.systemContext
      ? [
          { type: 'text', text: turnContextBlock(options.systemContext) },
          { type: 'text', text },
        ]
      : [{ type: 'text', text }];
    const params = { sessionId, prompt };
    this.startTurn(sessionId, { messageID, userText: text }, params, messageID);
    if (c.profile?.agent) this.emit({ type: 'message.agent', sessionId, messageID, agent: c.profile.agent });
    const context: Obj = { userText: text, messageID, ...(options.queueReceipt ? { queueReceipt: options.queueReceipt } : {}) };
    if (c.profile?.delegationKey) {
      const options_ = readConfigOptions(c.configOptions);
      const modelConfig: Record<string, string> = {};
      for (const o of options_) if (isModelOption(o) && o.currentValue) modelConfig[o.id] = o.currentValue;
      const mode = options_.find((o) => o.category === 'mode' || o.id === 'mode')?.currentValue ?? c.profile.modeId;
      context.delegation = { key: c.profile.delegationKey, modelConfig, automatic: isAutomaticMode(mode) };
    }
    const { written, answer } = this.peer.send('session/prompt', params, 0, context);
    void answer.then(
      (result) => this.finishTurn(sessionId, obj(result), null),
      (error: unknown) =>
        this.finishTurn(sessionId, null, {
          message: error instanceof Error ? error.message : String(error),
          code: error instanceof JsonRpcError ? error.code : undefined,
        }),
    );
    await written;
    return messageID;
  }

  // ---- selectors ----

  configOptionsFor(sessionId: string): ConfigOption[] {
    const c = this.conversations.get(sessionId);
    if (!c) return [];
    const options = readConfigOptions(c.configOptions);
    if (options.length || !c.models) return options;
    // Older agents offer models only: one synthetic "Model" selector stands for them.
    return [{ id: 'model', name: 'Model', category: 'model', currentValue: c.currentModelId ?? '', options: c.models.map((m) => ({ value: m, name: m })) }];
  }

  async setConfigOption(sessionId: string, configId: string, value: string): Promise<ConfigOption[]> {
    const c = this.conversation(sessionId);
    if (!readConfigOptions(c.configOptions).length && c.models) {
      if (!c.models.includes(value)) throw new Error(`unknown model ${value}`);
      await this.peer.request('session/set_model', { sessionId, modelId: value });
      c.currentModelId = value;
      return this.configOptionsFor(sessionId);
    }
    const result = obj(await this.peer.request('session/set_config_option', { sessionId, configId, value }));
    if (Array.isArray(result.configOptions)) c.configOptions = result.configOptions;
    return this.configOptionsFor(sessionId);
  }

  // Applies selections, models first; each must be offered and must read back as chosen.
  async applyConfigOptions(sessionId: string, values: Record<string, string>, options: { delegation?: boolean } = {}): Promise<void> {
    const profile = this.conversations.get(sessionId)?.profile ?? null;
    const ordered = Object.entries(values).sort(([a], [b]) => Number(b === 'model') - Number(a === 'model'));
    for (const [id, value] of ordered) {
      const option = this.configOptionsFor(sessionId).find((o) => o.id === id);
      if (!option) throw new Error(`${this.name}: ${id} selection ${value} is no longer available`);
      const isMode = option.category === 'mode' || id === 'mode';
      if (options.delegation && !isModelOption(option)) throw new Error("Delegation may select a model and reasoning level, not change the role's permissions");
      if (isMode && profile?.requiredModeId && value !== profile.requiredModeId) throw new Error(`This agent requires ${profile.requiredModeId} mode`);
      if (!option.options.some((o) => o.value === value)) throw new Error(`${this.name}: ${id} selection ${value} is no longer available`);
      if (option.currentValue === value) continue;
      const after = await this.setConfigOption(sessionId, id, value);
      if (after.find((o) => o.id === id)?.currentValue !== value) throw new Error(`${this.name} did not accept the selected ${id}`);
    }
  }

  // Opens a throw-away conversation to read the agent's selectors for a folder.
  async discoverConfigOptions(cwd: string, values: Record<string, string> = {}): Promise<ConfigOption[]> {
    const caps = obj(this.capabilities.sessionCapabilities);
    const can = (k: string) => caps[k] !== undefined && caps[k] !== false;
    if (!can('close') || !can('delete')) throw new Error(`${this.name} cannot safely dispose a model discovery session`);
    const result = obj(await this.peer.request('session/new', this.sessionParams(cwd, null, []), 60000, { profile: null, mcpServers: [] }));
    const id = str(result.sessionId);
    if (!id) throw new Error(`${this.name} returned an existing conversation for model discovery`);
    if (this.known.has(id)) throw new Error(`${this.name} returned an existing conversation for model discovery`);
    this.probes.add(id);
    try {
      const c = this.conversation(id, cwd);
      if (Array.isArray(result.configOptions)) c.configOptions = result.configOptions;
      this.takeModels(c, result);
      await this.applyMode(id, null);
      await this.applyConfigOptions(id, values);
      return this.configOptionsFor(id);
    } finally {
      await this.peer.request('session/close', { sessionId: id }, 10000).catch(() => {});
      await this.peer.request('session/delete', { sessionId: id }, 10000).catch(() => {});
      this.conversations.delete(id);
    }
  }

  private takeModels(c: Conversation, result: Obj): void {
    const models = obj(result.models);
    if (!Array.isArray(models.availableModels)) return;
    c.models = models.availableModels.map((m) => str(obj(m).modelId) ?? str(m) ?? '').filter(Boolean);
    c.currentModelId = str(models.currentModelId);
  }

  async steerPrompt(sessionId: string, text: string, messageID = messageId()): Promise<boolean> {
    const c = this.conversation(sessionId);
    if (!this.steering || !c.promptRunning || c.cancelRequested) return false;
    const result = obj(
      await this.peer.request(
        '_session/steering',
        { sessionId, prompt: [{ type: 'text', text }], _meta: { steering: { idleBehavior: 'promptRequired' } } },
        60000,
        { userText: text, messageID },
      ),
    );
    if (result.outcome === 'promptRequired') return false;
    if (result.outcome !== 'injected') throw new Error('The agent did not confirm the follow-up.');
    this.addUser(c, text, messageID);
    return true;
  }

  async abortSession(sessionId: string): Promise<void> {
    this.conversation(sessionId).cancelRequested = true;
    await this.peer.notify('session/cancel', { sessionId });
    this.cancelPermissions(sessionId);
  }

  // What the engine client offers and the agent protocol has no method for: each refuses
  // with the agent's name, so a caller that treats both clients alike tells the person why.
  async forkSession(): Promise<never> {
    throw new Error(unsupportedBy(this.name, 'fork'));
  }
  async setSessionArchived(): Promise<never> {
    throw new Error(unsupportedBy(this.name, 'archive'));
  }
  async sendSyntheticPart(): Promise<never> {
    throw new Error(unsupportedBy(this.name, 'synthetic'));
  }
  async revert(): Promise<never> {
    throw new Error(unsupportedBy(this.name, 'revert'));
  }
  async compactSession(): Promise<never> {
    throw new Error(unsupportedBy(this.name, 'compact'));
  }
  async setModel(): Promise<never> {
    throw new Error(unsupportedBy(this.name, 'model'));
  }
  async runShell(): Promise<never> {
    throw new Error(unsupportedBy(this.name, 'shell'));
  }
  async answerQuestion(): Promise<never> {
    throw new Error(unsupportedBy(this.name, 'questions'));
  }
  async rejectQuestion(): Promise<never> {
    throw new Error(unsupportedBy(this.name, 'questions'));
  }
  async storeMessage(): Promise<never> {
    throw new Error(unsupportedBy(this.name, 'noReply'));
  }

  isSessionBusy(sessionId: string): boolean {
    return this.conversations.get(sessionId)?.promptRunning === true;
  }

  // Conversations this window holds (made, restored or rebuilt from the journal).
  sessionIds(): string[] {
    return [...this.conversations.keys()].filter((id) => !this.probes.has(id));
  }

  history(sessionId: string): HistoryMessage[] {
    return this.conversations.get(sessionId)?.history ?? [];
  }

  // The conversation's messages: what this window holds when that is every turn, when the
  // conversation is busy, or when this window works in it (a replay would load it again
  // without its tool servers); else what the agent replays when it can load conversations.
  getMessages(sessionId: string, cwd?: string): Promise<HistoryMessage[]> {
    const held = this.conversations.get(sessionId);
    if (held && (held.complete || held.promptRunning || this.known.has(sessionId))) return Promise.resolve(structuredClone(held.history));
    if (this.capabilities.loadSession !== true) return Promise.resolve(structuredClone(held?.history ?? []));
    const running = this.loads.get(sessionId);
    if (running) return running;
    const load = this.replay(sessionId, cwd ?? held?.cwd ?? '').finally(() => this.loads.delete(sessionId));
    this.loads.set(sessionId, load);
    return load;
  }

  private async replay(sessionId: string, cwd: string): Promise<HistoryMessage[]> {
    if (this.restoring.has(sessionId)) throw new Error('This conversation is already being restored');
    const scratch = this.blank(sessionId, cwd);
    this.replaying.set(sessionId, scratch);
    try {
      await this.peer.request('session/load', { sessionId, ...this.sessionParams(cwd, null, []) }, 60000, { profile: null, mcpServers: [] });
    } catch (error) {
      throw error instanceof JsonRpcError ? new Error(this.explain({ code: error.code, message: error.message })) : error;
    } finally {
      if (this.replaying.get(sessionId) === scratch) this.replaying.delete(sessionId);
    }
    const now = Date.now();
    const history: HistoryMessage[] = [];
    for (const m of scratch.history) {
      if (m.role === 'user') {
        const parts: HistoryPart[] = m.parts
          .map((p) => (p.type === 'text' ? { ...p, text: replayedUserText(p.text) } : p))
          .filter((p) => p.type !== 'text' || p.text.trim() !== '');
        if (parts.length) history.push({ ...m, parts });
      } else history.push({ ...m, completed: m.completed ?? now });
    }
    // The replay is the whole conversation; the agent does not hold it for this window's
    // prompts yet, so a prompt still restores it with its profile first.
    const c = this.conversation(sessionId, cwd);
    if (!c.promptRunning) {
      c.history = history;
      c.complete = true;
      c.title = scratch.title === 'New session' ? c.title : scratch.title;
    }
    return structuredClone(history);
  }

  // The agent's own conversations (when it lists them) and this window's.
  async listSessions(): Promise<SessionSummary[]> {
    const rows = new Map<string, SessionSummary>();
    const caps = obj(this.capabilities.sessionCapabilities);
    if (caps.list !== undefined && caps.list !== null && caps.list !== false) {
      let cursor: string | undefined;
      for (let page = 0; page < LIST_PAGES; page += 1) {
        const answer = obj(await this.peer.request('session/list', cursor ? { cursor } : {}));
        for (const item of Array.isArray(answer.sessions) ? answer.sessions : []) {
          const o = obj(item);
          const id = str(o.sessionId);
          if (!id || this.probes.has(id)) continue;
          const updated = Date.parse(str(o.updatedAt) ?? '');
          const at = Number.isFinite(updated) ? updated : 0;
          rows.set(id, { id, title: str(o.title) || 'Session', directory: str(o.cwd) ?? '', created: at, updated: at, archived: 0, metadata: {} });
        }
        cursor = str(answer.nextCursor);
        if (!cursor) break;
      }
    }
    for (const id of this.sessionIds()) {
      if (rows.has(id)) continue;
      const c = this.conversations.get(id)!;
      const last = c.history[c.history.length - 1];
      rows.set(id, {
        id,
        title: c.title,
        directory: c.cwd,
        created: c.history[0]?.created ?? 0,
        updated: last?.completed ?? last?.created ?? 0,
        archived: 0,
        metadata: {},
      });
    }
    return [...rows.values()];
  }

  // ---- permissions ----

  private permissionAsked(params: Obj): Promise<unknown> | unknown {
    const sessionId = str(params.sessionId) ?? '';
    const c = this.conversations.get(sessionId);
    const cancelled = { outcome: { outcome: 'cancelled' } };
    if (!c || c.cancelRequested || this.probes.has(sessionId) || c.profile?.rejectPermissions) return cancelled;
    const call = obj(params.toolCall);
    const input = obj(call.rawInput);
    const options: PermissionOption[] = Array.isArray(params.options)
      ? params.options.map((o) => ({ optionId: str(obj(o).optionId) ?? '', kind: str(obj(o).kind) ?? '', name: str(obj(o).name) }))
      : [];
    const toolCallId = str(call.toolCallId);
    const tool = toolCallId ? c.tools.get(toolCallId) : undefined;
    if (tool && toolCallId) {
      tool.status = 'pending';
      this.emitTool(sessionId, toolCallId, tool);
    }
    const requestId = `acp-perm-${crypto.randomUUID()}`;
    const resource =
      ['command', 'filePath', 'file_path', 'path', 'abs_path'].map((k) => input[k]).find((v): v is string => typeof v === 'string' && v !== '') ??
      str(call.title) ??
      '';
    return new Promise((answer) => {
      this.permissions.set(requestId, { sessionId, options, toolCallId, answer });
      this.emit({
        type: 'permission.asked',
        sessionId,
        requestId,
        action: str(call.kind) ?? str(call.title) ?? 'run',
        resources: resource ? [resource] : [],
        always: options.some((o) => o.kind === 'allow_always'),
        options: options.map((o) => ({ id: o.optionId, kind: o.kind, name: o.name ?? '' })),
      });
    });
  }

  listPermissions(): { id: string; sessionID: string }[] {
    return [...this.permissions].map(([id, p]) => ({ id, sessionID: p.sessionId }));
  }

  async replyPermission(requestId: string, decision: Decision): Promise<void> {
    const open = this.permissions.get(requestId);
    if (!open) throw Object.assign(new Error('That request is no longer open (404)'), { status: 404 });
    this.permissions.delete(requestId);
    const option = pickOption(open.options, decision);
    if (option && !option.kind.startsWith('reject') && open.toolCallId) {
      const tool = this.conversations.get(open.sessionId)?.tools.get(open.toolCallId);
      if (tool && tool.status === 'pending') {
        tool.status = 'running';
        this.emitTool(open.sessionId, open.toolCallId, tool);
      }
    }
    open.answer(option ? { outcome: { outcome: 'selected', optionId: option.optionId } } : { outcome: { outcome: 'cancelled' } });
    this.emit({ type: 'permission.resolved', sessionId: open.sessionId, requestId });
  }

  private cancelPermissions(sessionId?: string): void {
    for (const [id, p] of this.permissions) {
      if (sessionId && p.sessionId !== sessionId) continue;
      this.permissions.delete(id);
      p.answer({ outcome: { outcome: 'cancelled' } });
      this.emit({ type: 'permission.resolved', sessionId: p.sessionId, requestId: id });
    }
  }

  // ---- updates ----

  private emitTool(sessionId: string, callId: string, t: ToolState): void {
    this.emit({
      type: 'tool.updated',
      sessionId,
      callId,
      tool: t.tool,
      status: t.status,
      input: t.input,
      title: t.title,
      output: t.output,
      startedAt: t.startedAt,
      endedAt: t.endedAt,
      ...(t.filePaths.length ? { filePaths: t.filePaths } : {}),
    });
  }

  private assistant(c: Conversation): HistoryMessage {
    const last = c.history[c.history.length - 1];
    if (last?.role === 'assistant') return last;
    const user = [...c.history].reverse().find((m) => m.role === 'user');
    const m: HistoryMessage = {
      role: 'assistant',
      id: `${c.id}:assistant:${c.turn}:${c.history.length}`,
      created: Date.now(),
      parentMessageID: user?.id,
      parts: [],
    };
    c.history.push(m);
    return m;
  }

  applyUpdate(params: Obj): void {
    const sessionId = str(params.sessionId);
    if (!sessionId) return;
    // While a replay collects a history, the conversation's updates go only to that history.
    const replay = this.replaying.get(sessionId);
    const live = !replay;
    const c = replay ?? this.conversation(sessionId);
    const u = obj(params.update);
    switch (u.sessionUpdate) {
      case 'config_option_update':
        if (live && Array.isArray(u.configOptions)) c.configOptions = u.configOptions;
        return;
      case 'session_info_update':
        if (typeof u.title === 'string') c.title = u.title;
        return;
      case 'usage_update': {
        const used = u.used;
        const size = u.size;
        if (typeof used === 'number' && typeof size === 'number' && Number.isFinite(used) && used >= 0 && size > 0) {
          if (live) this.emit({ type: 'context.updated', sessionId, used, size });
        }
        return;
      }
      case 'user_message_chunk': {
        const text = str(obj(u.content).text) ?? '';
        const id = str(u.messageId);
        const last = c.history[c.history.length - 1];
        if (last?.role === 'user' && (!id || last.id === id)) {
          const part = last.parts[0];
          if (part?.type === 'text') part.text += text;
        } else this.addUser(c, text, id ?? `host-user-replay-${c.history.length}`);
        return;
      }
      case 'agent_message_chunk':
      case 'agent_thought_chunk': {
        const thought = u.sessionUpdate === 'agent_thought_chunk';
        const key = str(u.messageId) ?? `${thought ? 'thought' : 'message'}@${c.turn}`;
        const streams = thought ? c.reasoning : c.text;
        const delta = str(obj(u.content).text) ?? '';
        const text = (streams.get(key) ?? '') + delta;
        streams.set(key, text);
        const m = this.assistant(c);
        const existing = m.parts.find((p) => (thought ? p.type === 'reasoning' : p.type === 'text') && (p as { id?: string }).id === key);
        if (existing && (existing.type === 'text' || existing.type === 'reasoning')) existing.text = text;
        else m.parts.push(thought ? { type: 'reasoning', text } : { type: 'text', text, id: key });
        if (!live) return;
        if (thought) this.emit({ type: 'reasoning.updated', sessionId, partId: key, text });
        else {
          // A text known to hold no review block may wait for the next frame and is not
          // searched again, so a long answer costs the same for each of its pieces.
          const plain = c.fences.plain(key, delta);
          this.emit({
            type: 'text.updated',
            sessionId,
            partId: key,
            text,
            messageID: key,
            parentMessageID: c.promptMessageID,
            ...(plain ? { plain: true } : {}),
          });
        }
        return;
      }
      case 'tool_call':
      case 'tool_call_update': {
        const callId = str(u.toolCallId) ?? '';
        const previous = c.tools.get(callId);
        const now = Date.now();
        const status = u.status === undefined && previous ? previous.status : toolStatus(u.status);
        const t: ToolState = {
          tool: str(u.kind) ?? previous?.tool ?? str(u.title) ?? 'tool',
          title: str(u.title) ?? previous?.title,
          input: u.rawInput !== undefined ? obj(u.rawInput) : previous?.input,
          output: contentText(u.content) ?? previous?.output,
          status,
          startedAt: previous?.startedAt ?? (u.status === 'in_progress' || status === 'running' ? now : undefined),
          endedAt: status === 'success' || status === 'failed' ? (previous?.endedAt ?? now) : undefined,
          filePaths: [...(previous?.filePaths ?? [])],
        };
        if (Array.isArray(u.content)) {
          for (const item of u.content) {
            const i = obj(item);
            if (i.type !== 'diff' || typeof i.path !== 'string') continue;
            if (obj(i._meta).kind === 'delete') t.filePaths = t.filePaths.filter((p) => p !== i.path);
            else if (!t.filePaths.includes(i.path)) t.filePaths.push(i.path);
          }
        }
        c.tools.set(callId, t);
        const m = this.assistant(c);
        const state = {
          status: (t.status === 'success' ? 'completed' : t.status === 'failed' ? 'error' : t.status) as 'completed' | 'error' | 'running' | 'pending',
          input: t.input ?? {},
          ...(t.output !== undefined ? { output: t.output } : {}),
        };
        const part = m.parts.find((p) => p.type === 'tool' && p.callID === callId);
        if (part && part.type === 'tool') part.state = state;
        else m.parts.push({ type: 'tool', tool: t.tool, callID: callId, state });
        if (live) this.emitTool(sessionId, callId, t);
        return;
      }
      default:
        return;
    }
  }

  detach(): void {
    this.transport.detach();
    this.peer.close('the window detached from the agent');
  }

  close(): void {
    this.cancelPermissions();
    this.transport.close();
    this.peer.close('the agent connection was closed locally');
    this.setStatus('offline');
  }
}
