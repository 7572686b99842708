// The experiment windows of the desktop shell: opening one per assistant conversation, and
// the host in the main window that feeds them from the conversation store and runs their
// calls. The protocol itself lives in windowProtocol.ts.
import { useEngineStore, followFolder } from '../agents/engineStore';
import { useRuntimeStore } from '../agents/runtimeStore';
import { bindingOf } from '../agents/acp/bindings';
import { hostCaps } from '../bridge/host';
import { bringForward, createAppWindow, windowEvents } from '../bridge/windowHelpers';
import { withoutTrailingSlash } from '../base/paths';
import type { ConfigOption } from '../agents/acp/runtime';
import { loadConnectors } from '../live/composer/Connectors';
import { currentRecord } from './records';
import {
  EXPERIMENT_WINDOW_PATH,
  ExperimentHost,
  experimentModelOption,
  experimentWindowLabel,
  modelVariants,
  sayInConversation as sayWith,
  validSessionId,
  type ExperimentWindowState,
  type ReferenceSession,
  type SayPorts,
  type WindowBus,
} from './windowProtocol';

export { EXPERIMENT_WINDOW_PATH, experimentModelOption };
export { openFileWindow } from '../files/openers';

export const DESTROYED_EVENT = 'window:destroyed';
export const EXPERIMENT_AGENT = 'experiment';

export const experimentWindowAvailable = (sessionId: unknown): boolean => hostCaps.desktopWindow && validSessionId(sessionId);

// The window shell's events as the protocol's bus.
export const shellBus: WindowBus = windowEvents;

// ---- experiment bindings -----------------------------------------------------------

export interface ExperimentBinding {
  directory: string;
  folder: string;
  experimentId: string;
  origin: string;
}

const bindings = new Map<string, ExperimentBinding>();

export function bindAssistant(sessionId: string, binding: ExperimentBinding): void {
  bindings.set(sessionId, binding);
}

const FOLDER = (f: unknown): f is string => typeof f === 'string' && f !== '' && f !== '.' && f !== '..' && !/[/\\]/.test(f);

// The binding kept for this interface session, else the one the conversation's metadata
// names (what a window opened after a reload starts from).
export function experimentBinding(sessionId: string): ExperimentBinding | null {
  const kept = bindings.get(sessionId);
  if (kept) return kept;
  const session = useRuntimeStore.getState().sessions.find((s) => s.id === sessionId);
  const vexa = (session?.metadata as { vexa?: Record<string, unknown> } | undefined)?.vexa ?? {};
  const acp = bindingOf(sessionId);
  const id = vexa.experimentAssistant ?? acp?.experimentAssistant;
  const folder = vexa.experimentFolder ?? acp?.experimentFolder;
  const origin = vexa.originSessionId ?? acp?.originSessionId;
  const directory = session?.directory ?? acp?.directory;
  if (typeof id !== 'string' || !FOLDER(folder) || typeof origin !== 'string' || !directory) return null;
  return { directory: withoutTrailingSlash(directory), folder, experimentId: id, origin };
}

const sameFolder = (a: string | null | undefined, b: string | null | undefined) => !!a && !!b && withoutTrailingSlash(a) === withoutTrailingSlash(b);

function biomeProject(directory: string | null) {
  return directory
    ? (useRuntimeStore.getState().projects.find((p) => sameFolder(p.path, directory) && p.importMode !== 'in-place' && !p.imported) ?? null)
    : null;
}

// Rebuilds the binding of an assistant conversation from its metadata, bound to the folder
// that holds its experiment now.
export async function restoreAssistant(sessionId: string): Promise<ExperimentBinding | null> {
  const store = useRuntimeStore.getState();
  const session = store.sessions.find((s) => s.id === sessionId) ?? (await store.ensureSessionRow(sessionId).catch(() => null));
  const vexa = (session?.metadata as { vexa?: Record<string, unknown> } | undefined)?.vexa ?? {};
  if (!session?.directory || typeof vexa.experimentAssistant !== 'string' || typeof vexa.originSessionId !== 'string') return null;
  if (!useRuntimeStore.getState().projectsLoaded) await useRuntimeStore.getState().refreshProjects();
  if (!biomeProject(session.directory)) return null;
  const record = await currentRecord(withoutTrailingSlash(session.directory), vexa.experimentAssistant).catch(() => null);
  if (!record) return null;
  const binding = { directory: record.directory, folder: record.folder, experimentId: record.id, origin: vexa.originSessionId };
  bindings.set(sessionId, binding);
  // Its turns go to the experiment agent, which the prompt context requires.
  if (!useRuntimeStore.getState().sessionJobAgents[sessionId]) useRuntimeStore.getState().setJobAgent(sessionId, EXPERIMENT_AGENT);
  return binding;
}

// ---- the state of one window -------------------------------------------------------

const EMPTY: readonly never[] = [];
let referenceCache: { from: unknown; id: string; list: ReferenceSession[] } | null = null;

function referenceSessions(sessionId: string): readonly ReferenceSession[] {
  const sessions = useRuntimeStore.getState().sessions;
  if (referenceCache && referenceCache.from === sessions && referenceCache.id === sessionId) return referenceCache.list;
  const list = sessions
    .filter((s) => s.id !== sessionId && !s.parentId && !(s.metadata as { vexa?: { connector?: unknown } })?.vexa?.connector)
    .sort((a, b) => b.updated - a.updated)
    .map((s) => ({ id: s.id, title: s.title, updated: s.updated }));
  referenceCache = { from: sessions, id: sessionId, list };
  return list;
}

const modelText = (m: { providerID: string; id: string } | null | undefined) => (m ? `${m.providerID}/${m.id}` : null);

export function windowState(sessionId: string): ExperimentWindowState {
  const rs = useRuntimeStore.getState();
  const es = useEngineStore.getState();
  const session = rs.sessions.find((s) => s.id === sessionId);
  const binding = experimentBinding(sessionId);
  const directory = binding?.directory ?? (session?.directory ? withoutTrailingSlash(session.directory) : null);
  const project = directory ? (rs.projects.find((p) => sameFolder(p.path, directory)) ?? null) : null;
  const below = new Set([sessionId, ...rs.sessions.filter((s) => s.parentId === sessionId).map((s) => s.id)]);
  const question = Object.values(rs.questions).find((q) => below.has(q.sessionId)) ?? null;
  const permission = Object.values(rs.permissions).find((p) => below.has(p.sessionId)) ?? null;
  const assistantExists = es.catalog.agents.some((a) => a.id === EXPERIMENT_AGENT);
  const jobAgent = rs.sessionJobAgents[sessionId] ?? null;
  const turnAgent = jobAgent ?? (assistantExists ? EXPERIMENT_AGENT : null);
  const pinned = rs.sessionModels[sessionId] ?? null;
  const agentModel = !pinned && turnAgent ? (es.agentModels[turnAgent] ?? null) : null;
  const reading = rs.contextReadings[sessionId];
  const acp = !!bindingOf(sessionId);
  const state: ExperimentWindowState = {
    sessionId,
    directory,
    biomeName: project?.name ?? null,
    biomeIcon: project?.icon ?? null,
    blocks: rs.threads[sessionId]?.blocks ?? EMPTY,
    working: es.runningSessions[sessionId] === true || rs.sendingSessions[sessionId] === true,
    locked: es.status !== 'ready' || es.switching,
    withAssistant: turnAgent === EXPERIMENT_AGENT,
    question,
    permission,
    providers: es.catalog.providers,
    model: pinned ?? agentModel ?? modelText(es.catalog.defaultModel),
    variant: rs.sessionVariants[sessionId] ?? rs.reasoningVariant ?? null,
    acp,
    configOptions: acp ? (rs.acpConfigOptions[sessionId] ?? EMPTY).filter((o) => o.options.length > 0 && experimentModelOption(o)) : null,
    pendingOptions: acp ? (rs.pendingAcpSettings[sessionId]?.options ?? null) : null,
    contextUsed: reading?.used ?? null,
    contextLimit: reading?.size ?? 0,
    compacting: rs.compacting[sessionId] === true,
    referenceSessions: referenceSessions(sessionId),
    connectors: EMPTY,
  };
  if (binding) {
    state.experimentFolder = binding.folder;
    state.experimentId = binding.experimentId;
    state.originAvailable = rs.sessions.some((s) => s.id === binding.origin && sameFolder(s.directory, binding.directory));
  }
  return state;
}

// ---- sending in the main window ---------------------------------------------------

const sayPorts: SayPorts = {
  target(sessionId) {
    const state = windowState(sessionId);
    const rs = useRuntimeStore.getState();
    const binding = experimentBinding(sessionId);
    const assistantExists = useEngineStore.getState().catalog.agents.some((a) => a.id === EXPERIMENT_AGENT);
    return {
      locked: state.locked,
      compacting: state.compacting,
      loaded: rs.threads[sessionId]?.loaded === true,
      busy: state.working || (rs.queuedPrompts[sessionId]?.length ?? 0) > 0,
      binding: binding ? { directory: binding.directory, folder: binding.folder, experimentId: binding.experimentId } : null,
      assistantToSwitch: assistantExists && !state.withAssistant,
    };
  },
  loadHistory: (id) => useRuntimeStore.getState().loadHistory(id),
  recordFolder: async (directory, id) => (await currentRecord(directory, id)).folder,
  queue: (id, text) => useRuntimeStore.getState().enqueuePrompt(id, text),
  useAssistant: (id) => useRuntimeStore.getState().setJobAgent(id, EXPERIMENT_AGENT),
  send: async (id, text, attachments) => {
    // The files already lie in the folder; the prompt names them.
    void attachments;
    await useRuntimeStore.getState().sendPrompt(text, id);
  },
};

export const sayInConversation = (sessionId: string, text: string, attachments: string[] = [], valid: () => boolean = () => true) =>
  sayWith(sayPorts, sessionId, text, attachments, valid);

// ---- the host ------------------------------------------------------------------------

let host: ExperimentHost | null = null;
const followed = new Map<string, () => void>();

function titleOf(sessionId: string): string {
  const title = useRuntimeStore.getState().sessions.find((s) => s.id === sessionId)?.title;
  return title ? `${title} — Quamor` : 'Quamor';
}

export async function openExperimentWindow(sessionId: string): Promise<void> {
  if (!experimentWindowAvailable(sessionId)) return;
  const label = experimentWindowLabel(sessionId);
  if (host?.has(sessionId)) {
    await bringForward(label);
    return;
  }
  // The conversation's row names its folder, which the state and the sends need.
  await useRuntimeStore
    .getState()
    .ensureSessionRow(sessionId)
    .catch(() => null);
  if (host?.has(sessionId)) return bringForward(label);
  host?.register(sessionId);
  void useRuntimeStore.getState().loadHistory(sessionId);
  try {
    await createAppWindow({
      label,
      url: `${EXPERIMENT_WINDOW_PATH}?session=${encodeURIComponent(sessionId)}`,
      title: titleOf(sessionId),
      width: 1280,
      height: 820,
      minWidth: 420,
      minHeight: 520,
      center: true,
    });
  } catch {
    host?.unregister(sessionId);
  }
}

export interface MainWindowActions {
  show(sessionId: string, files: boolean): void;
}

// Starts the host once, in the main window of the desktop shell.
export function startExperimentWindows(actions: MainWindowActions): void {
  if (host || !hostCaps.desktopWindow) return;
  const rs = () => useRuntimeStore.getState();
  host = new ExperimentHost({
    bus: shellBus,
    state: windowState,
    admissible: async (id) => rs().sessions.some((s) => s.id === id) || !!(await restoreAssistant(id)),
    follow(id, directory) {
      if (!directory) return () => {};
      const { release } = followFolder(directory);
      followed.set(id, release);
      return () => {
        release();
        followed.delete(id);
      };
    },
    async reference(id) {
      if (!referenceSessions('').some((s) => s.id === id)) return null;
      const session = rs().sessions.find((s) => s.id === id);
      if (!rs().threads[id]?.loaded) await rs().loadHistory(id);
      const blocks = rs().threads[id]?.blocks ?? [];
      const asked = blocks.find((b) => b.kind === 'user') as { text: string } | undefined;
      const concluded = [...blocks].reverse().find((b) => b.kind === 'agent') as { markdown: string } | undefined;
      return { title: session?.title ?? id, asked: asked?.text ?? null, concluded: concluded?.markdown ?? null };
    },
    sayInConversation: (id, text, attachments, valid) => sayInConversation(id, text, attachments, valid),
    connectors: async () => (hostCaps.desktop ? (await loadConnectors()).list : []),
    setModel: (id, model) => rs().setSessionModel(id, model),
    setVariant: (id, model, variant) => {
      rs().setSessionModel(id, model);
      rs().setSessionVariant(id, variant);
    },
    applyOption: (id, configId, value) => rs().setAcpConfigOption(id, configId, value),
    compact: (id) => rs().compactContext(id),
    stop: (id) => rs().interrupt(id),
    answer: (requestId, answers) => rs().answerQuestion(requestId, answers),
    reject: (requestId) => rs().rejectQuestion(requestId),
    permission: (requestId, reply) => rs().replyPermission(requestId, reply),
    showInMain(id, files) {
      const binding = experimentBinding(id);
      actions.show(binding?.origin ?? id, files);
      void bringForward('main');
    },
    modelUsable: (state, model) =>
      ((state.providers ?? []) as { models?: { id: string; providerID?: string; unavailable?: boolean }[]; id?: string }[]).some((group) =>
        (group.models ?? []).some((m) => `${m.providerID ?? group.id}/${m.id}` === model && !m.unavailable),
      ),
    variantsOf: (state) => modelVariants(state.providers, state.model),
    optionAllowed: (state, configId, value) =>
      ((state.configOptions ?? []) as ConfigOption[]).some((o) => o.id === configId && experimentModelOption(o) && o.options.some((v) => v.value === value)),
    now: () => Date.now(),
  });
  const started = host;
  void started.start().then(async () => {
    useRuntimeStore.subscribe(() => started.pushAll());
    useEngineStore.subscribe(() => started.pushAll());
    await shellBus.listen(DESTROYED_EVENT, (payload) => {
      const label = (payload as { label?: unknown })?.label;
      if (typeof label === 'string' && label.startsWith('experiment-')) started.unregister(label.slice('experiment-'.length));
    });
    // Windows that outlived a reload of the main window register again once the engine and
    // the projects are there.
    const both = () => useEngineStore.getState().status === 'ready' && useRuntimeStore.getState().projectsLoaded;
    if (both()) return void started.announce();
    let announced = false;
    const check = () => {
      if (announced || !both()) return;
      announced = true;
      void started.announce();
      stopEngine();
      stopRuntime();
    };
    const stopEngine = useEngineStore.subscribe(check);
    const stopRuntime = useRuntimeStore.subscribe(check);
  });
}
