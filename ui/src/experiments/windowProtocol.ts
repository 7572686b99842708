// The messages between the main window and the experiment windows. The main window owns
// every conversation: it pushes each experiment window the state of its assistant
// conversation (only what changed since the last push) and runs the window's calls on its
// behalf. Both sides talk over a small event bus, so that the protocol can be exercised
// without a window shell; the shell's events are one such bus.
import type { Connector } from '../live/composer/mentions';

export const EXPERIMENT_WINDOW_PATH = '/experiment-window';
export const MAIN_LABEL = 'main';
export const STATE_EVENT = 'experiment-window:state';
export const CALL_EVENT = 'experiment-window:call';
export const HOST_READY_EVENT = 'experiment-window:host-ready';
export const RESULT_EVENT = 'experiment-window:result';
export const BLOCKS_DEBOUNCE_MS = 80;
export const SAY_TIMEOUT_MS = 8000;
export const MOST_ITEMS = 50;
export const PERMISSION_REPLIES = ['once', 'always', 'reject'] as const;
export const NOT_TAKEN = 'The main window did not take the message.';

const SESSION_ID = /^[A-Za-z0-9_:/-]+$/;
export const validSessionId = (id: unknown): id is string => typeof id === 'string' && SESSION_ID.test(id);
export const experimentWindowLabel = (sessionId: string) => `experiment-${sessionId}`;

export interface ReferenceSession {
  id: string;
  title: string;
  updated: number;
}

// What the host pushes. Blocks, providers and options are whatever the main window's
// stores hold; the window only draws them.
export interface ExperimentWindowState {
  sessionId: string;
  directory: string | null;
  biomeName: string | null;
  biomeIcon: string | null;
  blocks: readonly unknown[];
  working: boolean;
  locked: boolean;
  withAssistant: boolean;
  experimentFolder?: string;
  experimentId?: string;
  originAvailable?: boolean;
  question: unknown;
  permission: unknown;
  providers: unknown;
  model: string | null;
  variant: string | null;
  acp: boolean;
  configOptions: unknown;
  pendingOptions: unknown;
  contextUsed: number | null;
  contextLimit: number;
  compacting: boolean;
  referenceSessions: readonly ReferenceSession[];
  connectors: readonly Connector[];
}

// The agent-protocol options an experiment window offers and accepts: the model and the
// thought level, nothing that changes how the agent acts.
export const experimentModelOption = (option: { id: string; category?: string }) =>
  option.id === 'model' || option.category === 'model' || option.category === 'thought_level';

// The variants the catalogue offers for a "provider/model" choice; null when the model is
// not in the catalogue.
export function modelVariants(providers: unknown, model: string | null): string[] | null {
  if (!model || !Array.isArray(providers)) return null;
  for (const group of providers as { id?: unknown; models?: unknown }[]) {
    for (const m of Array.isArray(group?.models) ? (group.models as { id?: unknown; providerID?: unknown; variants?: unknown }[]) : []) {
      if (`${String(m.providerID ?? group.id)}/${String(m.id)}` !== model) continue;
      return Array.isArray(m.variants) ? m.variants.filter((v): v is string => typeof v === 'string') : [];
    }
  }
  return null;
}

export type CallType =
  'ready' | 'connectors' | 'model' | 'variant' | 'model-config' | 'compact' | 'say' | 'stop' | 'answer' | 'reject' | 'permission' | 'conversation' | 'files';

export interface ExperimentWindowCall {
  type: CallType;
  sessionId: string;
  [key: string]: unknown;
}

export type Unlisten = () => void;

// One window's view of the events: listening to events addressed to it, and sending to
// one window by label or to every window.
export interface WindowBus {
  listen(event: string, callback: (payload: unknown) => void): Promise<Unlisten>;
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
  emit(event: string, payload: unknown): Promise<void>;
}

// A safe attachment name: a plain file name, never a path or a name that means a folder.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/;
export const safeFileName = (name: unknown): name is string =>
  typeof name === 'string' && name !== '' && name !== '.' && name !== '..' && !/[/\\]/.test(name) && !CONTROL.test(name);

const cut = (text: string, most = 1000) => (text.length > most ? `${text.slice(0, most)}…` : text);

// One cited conversation as the prompt carries it: what was asked first and what was
// concluded last. Nothing when the conversation holds neither.
export function referenceBlock(title: string, asked: string | null, concluded: string | null): string {
  const parts = [asked ? `Asked: ${cut(asked)}` : '', concluded ? `Concluded: ${cut(concluded)}` : ''].filter(Boolean);
  if (!parts.length) return '';
  return `<referenced-conversation title="${title.replace(/"/g, "'")}">\n${parts.join('\n\n')}\n</referenced-conversation>`;
}

export function composeSay(blocks: readonly string[], text: string, attachments: readonly string[]): string {
  return [...blocks.filter(Boolean), text.trim(), attachments.length ? `Files added to the workspace: ${attachments.join(', ')}` : '']
    .filter(Boolean)
    .join('\n\n');
}

// What the host needs from the main window's stores.
export interface HostPorts {
  bus: WindowBus;
  // The whole current state of one conversation, as the window would see it.
  state(sessionId: string): ExperimentWindowState;
  // Whether a window the host did not open may be registered (a known or restorable
  // assistant conversation).
  admissible(sessionId: string): Promise<boolean>;
  follow(sessionId: string, directory: string | null): Unlisten;
  // A cited conversation's first question and last conclusion, or null when the id is not
  // a conversation that may be cited.
  reference(id: string): Promise<{ title: string; asked: string | null; concluded: string | null } | null>;
  sayInConversation(sessionId: string, text: string, attachments: string[], valid: () => boolean): Promise<boolean>;
  connectors(sessionId: string): Promise<Connector[]>;
  setModel(sessionId: string, model: string): void;
  setVariant(sessionId: string, model: string, variant: string | null): void;
  applyOption(sessionId: string, configId: string, value: string): Promise<void>;
  compact(sessionId: string, acp: boolean): Promise<void>;
  stop(sessionId: string): Promise<void>;
  answer(requestId: string, answers: string[][]): Promise<void>;
  reject(requestId: string): Promise<void>;
  permission(requestId: string, reply: (typeof PERMISSION_REPLIES)[number]): Promise<void>;
  showInMain(sessionId: string, files: boolean): void;
  // Catalogue checks for the model calls.
  modelUsable(state: ExperimentWindowState, model: string): boolean;
  variantsOf(state: ExperimentWindowState): readonly string[] | null;
  optionAllowed(state: ExperimentWindowState, configId: string, value: string): boolean;
  now(): number;
}

interface Entry {
  last: ExperimentWindowState | null;
  timer: ReturnType<typeof setTimeout> | null;
  connectors: Connector[];
  release: Unlisten;
}

const requestIdOf = (request: unknown): string | null => {
  if (!request || typeof request !== 'object') return null;
  const r = request as { requestId?: unknown; id?: unknown; requestID?: unknown; properties?: { id?: unknown } };
  const id = r.requestId ?? r.id ?? r.requestID ?? r.properties?.id;
  return typeof id === 'string' ? id : null;
};

const stringMatrix = (v: unknown): v is string[][] => Array.isArray(v) && v.every((row) => Array.isArray(row) && row.every((s) => typeof s === 'string'));

export class ExperimentHost {
  private readonly entries = new Map<string, Entry>();
  private unlisten: Unlisten | null = null;

  constructor(private readonly ports: HostPorts) {}

  async start(): Promise<void> {
    this.unlisten = await this.ports.bus.listen(CALL_EVENT, (payload) => void this.handle(payload));
  }

  // Tells every window that the host is listening; windows that exist answer "ready".
  announce(): Promise<void> {
    return this.ports.bus.emit(HOST_READY_EVENT, null).catch(() => {});
  }

  stop(): void {
    this.unlisten?.();
    for (const id of [...this.entries.keys()]) this.unregister(id);
  }

  has(sessionId: string): boolean {
    return this.entries.has(sessionId);
  }

  register(sessionId: string): void {
    if (this.entries.has(sessionId)) return;
    const state = this.ports.state(sessionId);
    this.entries.set(sessionId, { last: null, timer: null, connectors: [], release: this.ports.follow(sessionId, state.directory) });
  }

  unregister(sessionId: string): void {
    const entry = this.entries.get(sessionId);
    if (!entry) return;
    if (entry.timer) clearTimeout(entry.timer);
    entry.release();
    this.entries.delete(sessionId);
  }

  pushAll(): void {
    for (const id of this.entries.keys()) this.push(id, false);
  }

  private current(sessionId: string, entry: Entry): ExperimentWindowState {
    return { ...this.ports.state(sessionId), connectors: entry.connectors };
  }

  push(sessionId: string, force: boolean): void {
    const entry = this.entries.get(sessionId);
    if (!entry) return;
    const state = this.current(sessionId, entry);
    const last = entry.last;
    const changed = (Object.keys(state) as (keyof ExperimentWindowState)[]).filter((k) => !last || !Object.is(state[k], last[k]));
    if (last) for (const k of Object.keys(last) as (keyof ExperimentWindowState)[]) if (!(k in state) && !changed.includes(k)) changed.push(k);
    if (!changed.length) return;
    if (!force && last && changed.length === 1 && changed[0] === 'blocks') {
      entry.timer ??= setTimeout(() => {
        entry.timer = null;
        this.push(sessionId, true);
      }, BLOCKS_DEBOUNCE_MS);
      return;
    }
    if (entry.timer) {
      clearTimeout(entry.timer);
      entry.timer = null;
    }
    entry.last = state;
    const payload: Record<string, unknown> = { sessionId, full: !last };
    for (const k of changed) payload[k] = k in state ? state[k] : null;
    this.ports.bus.emitTo(experimentWindowLabel(sessionId), STATE_EVENT, payload).catch(() => {
      if (this.entries.get(sessionId) === entry && entry.last === state) entry.last = null;
    });
  }

  async handle(raw: unknown): Promise<void> {
    if (!raw || typeof raw !== 'object') return;
    const message = raw as ExperimentWindowCall;
    const id = message.sessionId;
    if (!validSessionId(id)) return;
    if (!this.entries.has(id)) {
      if (message.type !== 'ready' || !(await this.ports.admissible(id).catch(() => false))) return;
      this.register(id);
    }
    const entry = this.entries.get(id);
    if (!entry) return;
    const state = this.current(id, entry);
    const operable = !state.locked && !state.compacting;
    const p = this.ports;
    switch (message.type) {
      case 'ready':
        entry.last = null;
        this.push(id, true);
        return;
      case 'connectors': {
        if (state.locked) return;
        const list = await p.connectors(id).catch(() => []);
        if (this.entries.get(id) !== entry || JSON.stringify(list) === JSON.stringify(entry.connectors)) return;
        entry.connectors = list;
        this.push(id, true);
        return;
      }
      case 'model':
        if (operable && !state.acp && typeof message.model === 'string' && p.modelUsable(state, message.model)) p.setModel(id, message.model);
        return;
      case 'variant': {
        const variants = state.model ? p.variantsOf(state) : null;
        const v = message.variant;
        if (operable && !state.acp && state.model && variants?.length && (v === null || (typeof v === 'string' && variants.includes(v)))) {
          p.setVariant(id, state.model, v as string | null);
        }
        return;
      }
      case 'model-config':
        if (
          operable &&
          state.acp &&
          typeof message.configId === 'string' &&
          typeof message.value === 'string' &&
          p.optionAllowed(state, message.configId, message.value)
        ) {
          await p.applyOption(id, message.configId, message.value).catch(() => {});
        }
        return;
      case 'compact':
        if (operable && !state.working) await p.compact(id, state.acp).catch(() => {});
        return;
      case 'say':
        await this.say(id, entry, state, message);
        return;
      case 'stop':
        await p.stop(id).catch(() => {});
        return;
      case 'answer':
        if (stringMatrix(message.answers) && requestIdOf(state.question) === message.requestId)
          await p.answer(message.requestId as string, message.answers).catch(() => {});
        return;
      case 'reject':
        if (requestIdOf(state.question) === message.requestId) await p.reject(message.requestId as string).catch(() => {});
        return;
      case 'permission': {
        const reply = message.reply as (typeof PERMISSION_REPLIES)[number];
        if (PERMISSION_REPLIES.includes(reply) && requestIdOf(state.permission) === message.requestId)
          await p.permission(message.requestId as string, reply).catch(() => {});
        return;
      }
      case 'conversation':
      case 'files':
        if (state.originAvailable === false) return;
        p.showInMain(id, message.type === 'files');
        return;
    }
  }

  private async say(id: string, entry: Entry, state: ExperimentWindowState, message: ExperimentWindowCall): Promise<void> {
    const p = this.ports;
    const given = Array.isArray(message.attachments) ? message.attachments : [];
    const kept = given.filter(safeFileName);
    const text = typeof message.text === 'string' ? message.text.trim() : '';
    const references = Array.isArray(message.references) ? message.references : [];
    const deadline = typeof message.deadline === 'number' ? message.deadline : Infinity;
    const valid = () => this.entries.get(id) === entry && p.now() < deadline;
    let acceptable = kept.length === given.length && given.length <= MOST_ITEMS && references.length <= MOST_ITEMS;
    const blocks: string[] = [];
    if (acceptable && references.length > 0) {
      const found = await Promise.all(references.map((r) => (validSessionId(r) ? p.reference(r).catch(() => null) : Promise.resolve(null))));
      if (found.some((f) => f === null)) acceptable = false;
      else for (const f of found) if (f) blocks.push(referenceBlock(f.title, f.asked, f.concluded));
    }
    let taken = false;
    if (acceptable && valid()) {
      const locked = this.current(id, entry).locked;
      const prompt = composeSay(locked ? [] : blocks, text, kept);
      taken = await p.sayInConversation(id, prompt, kept, valid).catch(() => false);
    }
    if (typeof message.id === 'string') await p.bus.emitTo(experimentWindowLabel(id), RESULT_EVENT, { id: message.id, taken }).catch(() => {});
  }
}

// ---- the window side --------------------------------------------------------------

const pending = new Map<string, { settle(taken: boolean): void }>();

function uuid(): string {
  if (typeof crypto !== 'undefined' && 'randomUUID' in crypto) return crypto.randomUUID();
  return `${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}`;
}

export function askMainWindow(bus: WindowBus, message: ExperimentWindowCall): void {
  bus.emitTo(MAIN_LABEL, CALL_EVENT, message).catch(() => {});
}

// Subscribes to the host's pushes for one conversation and hands the merged state to the
// callback. The window closes itself when the main window goes away.
export function watchMainWindow(
  bus: WindowBus,
  sessionId: string,
  onState: (state: ExperimentWindowState) => void,
  options: { onMainGone?: () => void; destroyedEvent?: string } = {},
): Unlisten {
  let active = true;
  let held: ExperimentWindowState | null = null;
  const unlisteners: Unlisten[] = [];
  const keep = (u: Unlisten) => (active ? unlisteners.push(u) : u());
  const ready = () => askMainWindow(bus, { type: 'ready', sessionId });
  void Promise.all([
    bus.listen(HOST_READY_EVENT, ready).then(keep),
    bus
      .listen(STATE_EVENT, (raw) => {
        const payload = raw as Partial<ExperimentWindowState> & { full?: boolean };
        if (!payload || payload.sessionId !== sessionId) return;
        if (!payload.full && !held) return;
        const { full, ...fields } = payload;
        held = full || !held ? (fields as ExperimentWindowState) : { ...held, ...fields };
        onState(held);
      })
      .then(keep),
    bus
      .listen(RESULT_EVENT, (raw) => {
        const r = raw as { id?: unknown; taken?: unknown };
        if (typeof r?.id === 'string') pending.get(r.id)?.settle(r.taken === true);
      })
      .then(keep),
    options.destroyedEvent
      ? bus
          .listen(options.destroyedEvent, (raw) => {
            if ((raw as { label?: unknown })?.label === MAIN_LABEL) options.onMainGone?.();
          })
          .then(keep)
      : Promise.resolve(),
  ]).then(() => {
    if (active) ready();
  });
  return () => {
    active = false;
    for (const u of unlisteners.splice(0)) u();
  };
}

export function sayInMainWindow(
  bus: WindowBus,
  sessionId: string,
  text: string,
  attachments: readonly string[] = [],
  references: readonly string[] = [],
): Promise<void> {
  const id = uuid();
  return new Promise<void>((resolve, reject) => {
    const timer = setTimeout(() => settle(false), SAY_TIMEOUT_MS);
    const settle = (taken: boolean) => {
      clearTimeout(timer);
      pending.delete(id);
      if (taken) resolve();
      else reject(new Error(NOT_TAKEN));
    };
    pending.set(id, { settle });
    const message: ExperimentWindowCall = { type: 'say', sessionId, id, text };
    if (attachments.length) message.attachments = [...attachments];
    if (references.length) {
      message.references = [...references];
      message.deadline = Date.now() + SAY_TIMEOUT_MS;
    }
    bus.emitTo(MAIN_LABEL, CALL_EVENT, message).catch(() => settle(false));
  });
}

// ---- sending in the main window ---------------------------------------------------

export interface SayTarget {
  locked: boolean;
  compacting: boolean;
  loaded: boolean;
  busy: boolean;
  // Set when the conversation is bound to one experiment.
  binding: { directory: string; folder: string; experimentId: string } | null;
  // The experiment agent exists and the conversation is not a chat one, yet another agent
  // would answer its next turn.
  assistantToSwitch: boolean;
}

export interface SayPorts {
  target(sessionId: string): SayTarget;
  loadHistory(sessionId: string): Promise<void>;
  // The folder that holds the experiment now, or null when it cannot be found.
  recordFolder(directory: string, experimentId: string): Promise<string | null>;
  queue(sessionId: string, text: string, attachments: string[]): Promise<void>;
  useAssistant(sessionId: string): void;
  send(sessionId: string, text: string, attachments: string[]): Promise<void>;
}

// Sends or queues one prompt in a conversation; false when it was refused. A say to an
// experiment that moved to another folder is refused, so that the assistant never records
// into a folder the researcher no longer looks at.
export async function sayInConversation(
  ports: SayPorts,
  sessionId: string,
  text: string,
  attachments: string[],
  valid: () => boolean = () => true,
): Promise<boolean> {
  if (!text.trim()) return false;
  let t = ports.target(sessionId);
  if (t.locked || t.compacting) return false;
  if (!t.loaded) {
    await ports.loadHistory(sessionId).catch(() => {});
    if (!ports.target(sessionId).loaded) return false;
  }
  t = ports.target(sessionId);
  if (t.locked || t.compacting) return false;
  if (t.binding) {
    const folder = await ports.recordFolder(t.binding.directory, t.binding.experimentId).catch(() => null);
    if (folder !== t.binding.folder) return false;
  }
  if (!valid()) return false;
  if (t.busy) {
    await ports.queue(sessionId, text, attachments);
    return true;
  }
  if (t.assistantToSwitch) ports.useAssistant(sessionId);
  await ports.send(sessionId, text, attachments).catch(() => {});
  return true;
}
