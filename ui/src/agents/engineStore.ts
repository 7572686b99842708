// The engine connection of the interface: finding and starting the engine, the main
// client and the per-folder clients, the connect-and-retry loop that watches the engine's
// exits, the catalog, and the settings that need an engine restart. The conversation
// store subscribes to the runtime events through `onEngineEvent`.
import { create } from 'zustand';
import {
  awaitRuntimeServing,
  detectTools,
  getAgentModels,
  getAgentVariants,
  getApprovalMode,
  listAgentMascots,
  logDebug,
  patchOpencodeConfig,
  readOpencodeConfig,
  restartRuntime,
  runtimeFailure,
  runtimePassword,
  runtimeStartedAt,
  setApprovalMode as setApprovalModeCommand,
  setProxySetting as setProxySettingCommand,
  startRuntime,
  takeConfigQuarantineNotice,
  workspacePath,
  zenServedModelIds,
  type ProxySetting,
} from '../bridge/commands';
import { withoutTrailingSlash } from '../base/paths';
import { errorText } from '../bridge/errors';
import { readGatewayToken } from '../bridge/gateway';
import { hostCaps } from '../bridge/host';
import { engineFetch } from '../bridge/library';
import { tr } from '../i18n';
import { toast } from '../base/toastStore';
import { DEFAULT_BASE_URL, EngineClient, groupModels, sameFolder, type ProviderGroup } from './engine/client';
import { redactForLog } from './engine/redact';
import type { ClientStatus, RuntimeEvent } from './engine/types';
import type { PermissionRule } from './acp/roleProfile';
import { engineClientPort, type ClientFactory } from './ports';

export type EngineStatus = 'idle' | 'offline' | 'connecting' | 'ready' | 'error';

export interface Catalog {
  skills: { id: string; name: string; description: string; path: string }[];
  agents: { id: string; description: string; mode: string; hidden: boolean; rules?: PermissionRule[] }[];
  commands: { name: string; description: string }[];
  providers: ProviderGroup[];
  defaultModel: { providerID: string; id: string } | null;
  mascots: Record<string, unknown>;
}

export interface EngineState {
  status: EngineStatus;
  error: string | null;
  serverUrl: string;
  runtimeStartedAt: number;
  historyUpgrade: { done: number; total: number } | null;
  switching: boolean;
  modelSwitchError: string | null;
  runningSessions: Record<string, boolean>;
  sending: boolean;
  generation: number;
  catalog: Catalog;
  // The model each engine agent is configured to run on ("provider/model"), by agent name;
  // a conversation whose job agent has one follows it until a model is picked for it.
  agentModels: Record<string, string>;
  // The reasoning effort each engine agent is configured with, by agent name; it goes with
  // the agent's own model.
  agentVariants: Record<string, string>;
  bootstrap(): Promise<void>;
  connect(): Promise<boolean>;
  connectRetry(attempts?: number): Promise<boolean>;
  disconnect(): void;
  loadCatalog(): Promise<void>;
  reconnect(): Promise<void>;
  setApprovalMode(mode: string): Promise<void>;
  setProxySetting(mode: ProxySetting['mode'], url: string): Promise<void>;
  setDefaultModel(model: string): Promise<void>;
}

export const HOLD_CONNECTING_MS = 2000;
export const FOLDER_CLIENT_LINGER_MS = 60000;
const SERVER_URL_KEY = 'vexa.opencodeUrl';

export const emptyCatalog = (): Catalog => ({ skills: [], agents: [], commands: [], providers: [], defaultModel: null, mascots: {} });

// Writes one line to the debug log, redacted; the debug log never disturbs the caller.
// Whether this start of the interface has cleared the guessed custom model limits.
let limitsCleared = false;

export function debugLog(line: string): void {
  void logDebug(redactForLog(line));
}

// ---- the clients ----

const configAccessor = {
  read: () => readOpencodeConfig(),
  patch: (patch: Record<string, unknown>) => patchOpencodeConfig(patch),
};

const desktopClient: ClientFactory = (setup) =>
  new EngineClient({
    ...setup,
    config: configAccessor,
    mutationFetch: hostCaps.desktop ? (url, init) => engineFetch(url, init) : undefined,
    log: debugLog,
  });

// The client the app's ports name (a test's), else the desktop's.
const makeClient: ClientFactory = (setup) => (engineClientPort() ?? desktopClient)(setup);

let mainClient: EngineClient | null = null;
let mainUnsubscribe: (() => void) | null = null;
let lastPassword: string | null = null;
let lastWorkspace: string | null = null;
const folderClients = new Map<string, { client: EngineClient; closeTimer: ReturnType<typeof setTimeout> | null; off: () => void }>();
const listeners = new Set<(event: RuntimeEvent, client: EngineClient) => void>();

export function getClient(): EngineClient | null {
  return mainClient;
}

export function workspaceFolder(): string | null {
  return lastWorkspace;
}

// The client serving a folder: the main one for the workspace, else that folder's own.
export function clientFor(folder: string | null | undefined): EngineClient | null {
  if (!folder || folder === lastWorkspace) return mainClient;
  return folderClients.get(folder)?.client ?? null;
}

export function onEngineEvent(listener: (event: RuntimeEvent, client: EngineClient) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function wire(client: EngineClient, generation: number): () => void {
  return client.onEvent((event) => {
    // Events of a client made before the last switch belong to a world that is gone.
    if (useEngineStore.getState().generation !== generation) return;
    for (const l of listeners) l(event, client);
  });
}

// Folders kept open for conversations followed without a pane (workflow runs and the
// workflow creator), counted, beside the folders the panes show.
const followedFolders = new Map<string, number>();
let shownFolders: string[] = [];

// Keeps the folder's client open until the returned function is called; answers the client
// (null while the engine has none, before its first start).
export function followFolder(folder: string): { client: EngineClient | null; release: () => void } {
  followedFolders.set(folder, (followedFolders.get(folder) ?? 0) + 1);
  if (mainClient) syncFolderClients(shownFolders);
  let released = false;
  const release = () => {
    if (released) return;
    released = true;
    const n = (followedFolders.get(folder) ?? 1) - 1;
    if (n > 0) followedFolders.set(folder, n);
    else followedFolders.delete(folder);
    if (mainClient) syncFolderClients(shownFolders);
  };
  return { client: mainClient ? clientFor(folder) : null, release };
}

// Conversations of other folders than the workspace whose turn runs on their folder's own
// client, with the hold that keeps that client open until the turn ends.
const turnHolds = new Map<string, { folder: string; release: () => void }>();

// The client a conversation's turns go through: the workspace's for its own conversations,
// else the client of the conversation's folder (one moved to another folder, a biome's),
// held open until `releaseTurnClient`. The engine's root family streams a turn's events only
// to its own folder's stream, which only that folder's client reads.
export function turnClient(sessionId: string, folder: string | null | undefined): EngineClient | null {
  if (!mainClient) return null;
  if (!folder || folder === lastWorkspace || sameFolder(folder, lastWorkspace)) return mainClient;
  const held = turnHolds.get(sessionId);
  if (held?.folder !== folder) {
    held?.release();
    turnHolds.set(sessionId, { folder, release: followFolder(folder).release });
  }
  return clientFor(folder) ?? mainClient;
}

// Lets the folder client a conversation's turn held go (it lingers a while, see
// `syncFolderClients`).
export function releaseTurnClient(sessionId: string): void {
  turnHolds.get(sessionId)?.release();
  turnHolds.delete(sessionId);
}

// Keeps one client per folder the interface shows besides the workspace; a folder no
// longer shown keeps its client for a minute, in case it comes back.
export function syncFolderClients(folders: Iterable<string>): void {
  shownFolders = [...folders];
  const wanted = new Set([...shownFolders, ...followedFolders.keys()].filter((f) => f && f !== lastWorkspace));
  const state = useEngineStore.getState();
  for (const folder of wanted) {
    const existing = folderClients.get(folder);
    if (existing) {
      if (existing.closeTimer) clearTimeout(existing.closeTimer);
      existing.closeTimer = null;
      continue;
    }
    const client = makeClient({ baseUrl: state.serverUrl, password: lastPassword, directory: folder });
    const offEvents = wire(client, state.generation);
    const offGaps = watchGaps(client, () => folderClients.get(folder)?.client === client);
    const off = () => {
      offEvents();
      offGaps();
    };
    folderClients.set(folder, { client, closeTimer: null, off });
    client.connect().catch(() => {});
  }
  for (const [folder, entry] of folderClients) {
    if (wanted.has(folder) || entry.closeTimer) continue;
    entry.closeTimer = setTimeout(() => dropFolderClient(folder), FOLDER_CLIENT_LINGER_MS);
  }
  const own = lastWorkspace ? folderClients.get(lastWorkspace) : undefined;
  if (own && lastWorkspace) dropFolderClient(lastWorkspace);
}

function dropFolderClient(folder: string): void {
  const entry = folderClients.get(folder);
  if (!entry) return;
  if (entry.closeTimer) clearTimeout(entry.closeTimer);
  entry.off();
  entry.client.close();
  folderClients.delete(folder);
}

function dropFolderClients(): void {
  for (const folder of [...folderClients.keys()]) dropFolderClient(folder);
}

// ---- the store ----

let bootstrapping: Promise<void> | null = null;
let catalogLoading: Promise<void> | null = null;
// A catalog read while the engine was still coming up may miss parts (a request that timed
// out reads as an empty list): it is read again, with growing pauses, until every part
// answered, so Help and the pickers follow the engine's readiness instead of the first try.
const CATALOG_RETRY_MS = [1000, 2000, 4000, 8000, 15000, 30000];
let catalogRetry: { attempt: number; timer: ReturnType<typeof setTimeout> } | null = null;
// The engine tells of a changed catalog (agents and models it loaded late) while a read may
// be on its way with the older answer: such a call reads once more after the current one.
let catalogAgain = false;
let retrying = 0;
// How often one of the main client's event streams was lost after it had been open: a turn
// that saw a loss may have missed some of its events.
let streamGaps = 0;
export const streamGapCount = () => streamGaps;
// Told, with the client, when a client's streams are open again after a loss, so that what
// depends on events sent in the gap (the end of a turn, an open request) is asked of the
// engine.
const restoredListeners = new Set<(client: EngineClient) => void>();
export function onStreamRestored(listener: (client: EngineClient) => void): () => void {
  restoredListeners.add(listener);
  return () => restoredListeners.delete(listener);
}

// Counts the losses of a client's streams (the main one's and each folder client's, which
// carry the turns of their folders' conversations): a stream that was open and is lost
// drops the events sent until it is open again. The root family's stream, beside the
// `/api` one, loses events the same way.
function watchGaps(client: EngineClient, current: () => boolean): () => void {
  let open = false;
  let lost = false;
  const restored = () => {
    for (const listener of restoredListeners) listener(client);
  };
  const offStatus = client.onStatus((status) => {
    if (!current()) return;
    if (status === 'ready') {
      open = true;
      if (lost) {
        lost = false;
        restored();
      }
    } else if (open) {
      open = false;
      lost = true;
      streamGaps += 1;
    }
  });
  const offGap = client.onStreamGap((back) => {
    if (!current()) return;
    if (back) restored();
    else streamGaps += 1;
  });
  return () => {
    offStatus();
    offGap();
  };
}
let holdTimer: ReturnType<typeof setTimeout> | null = null;

function initialServerUrl(): string {
  try {
    return (typeof localStorage !== 'undefined' && localStorage.getItem(SERVER_URL_KEY)) || DEFAULT_BASE_URL;
  } catch {
    return DEFAULT_BASE_URL;
  }
}

const wait = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

function showStatus(status: ClientStatus, set: (s: Partial<EngineState>) => void, get: () => EngineState): void {
  let shown: EngineStatus = status;
  if (retrying > 0 && status !== 'ready') shown = 'connecting';
  if (holdTimer) {
    clearTimeout(holdTimer);
    holdTimer = null;
  }
  if (shown === 'connecting' && get().status === 'ready') {
    // A quick reconnect is not worth showing.
    debugLog(`status → ${status} (held as ready)`);
    holdTimer = setTimeout(() => {
      holdTimer = null;
      if (mainClient?.getStatus() !== 'ready') set({ status: 'connecting' });
    }, HOLD_CONNECTING_MS);
    return;
  }
  set({ status: shown });
}

export const useEngineStore = create<EngineState>()((set, get) => ({
  status: hostCaps.desktop || hostCaps.web ? 'connecting' : 'offline',
  error: null,
  serverUrl: initialServerUrl(),
  runtimeStartedAt: 0,
  historyUpgrade: null,
  switching: false,
  modelSwitchError: null,
  runningSessions: {},
  sending: false,
  generation: 0,
  catalog: emptyCatalog(),
  agentModels: {},
  agentVariants: {},

  bootstrap() {
    if (bootstrapping) return bootstrapping;
    set({ generation: get().generation + 1 });
    bootstrapping = (async () => {
      void detectTools().catch(() => []);
      if (hostCaps.web && typeof window !== 'undefined') {
        set({ serverUrl: window.location.origin });
      } else if (hostCaps.desktop) {
        debugLog('bootstrap: starting bundled runtime');
        try {
          const url = await startRuntime();
          if (url) set({ serverUrl: url });
          set({ runtimeStartedAt: await runtimeStartedAt() });
          debugLog(`bootstrap: runtime at ${get().serverUrl}`);
        } catch (error) {
          const text = errorText(error);
          debugLog(`bootstrap FAILED: ${text}`);
          set({ status: 'error', error: text });
          return;
        }
      }
      await get().connectRetry();
    })().finally(() => {
      bootstrapping = null;
    });
    return bootstrapping;
  },

  async connect() {
    const previous = mainClient;
    const previousPassword = lastPassword;
    const workspace = hostCaps.desktop ? await workspacePath() : lastWorkspace;
    let password = lastPassword;
    if (hostCaps.desktop) {
      void getApprovalMode().catch(() => 'approve');
      password = await runtimePassword().catch(() => null);
    } else if (hostCaps.web && !hostCaps.cloudWeb) {
      // The local gateway takes its own token where the engine takes its password (as
      // "opencode:" and the token, in the header or the stream's `auth_token`).
      password = readGatewayToken();
    }
    // The same engine, folder and password with the stream open: the client opens its new
    // stream beside the old one and hands over without losing an event.
    if (
      previous &&
      mainClient === previous &&
      previous.getStatus() === 'ready' &&
      previous.baseUrl === withoutTrailingSlash(get().serverUrl) &&
      (previous.directory ?? null) === (workspace || null) &&
      password === previousPassword
    ) {
      try {
        await previous.connect();
        if (mainClient !== previous) return false;
        set({ error: null, status: retrying > 0 ? 'ready' : previous.getStatus() });
        return true;
      } catch (error) {
        // The old stream stays open and carries on; the caller may try again.
        set({ error: errorText(error) });
        return previous.getStatus() === 'ready';
      }
    }
    if (mainUnsubscribe) mainUnsubscribe();
    mainUnsubscribe = null;
    mainClient?.close();
    mainClient = null;
    dropFolderClients();
    lastPassword = password;
    lastWorkspace = workspace;
    const generation = get().generation;
    const client = makeClient({ baseUrl: get().serverUrl, password: lastPassword, directory: workspace });
    mainClient = client;
    const offStatus = client.onStatus((status) => {
      if (mainClient !== client) return;
      showStatus(status, set, get);
    });
    // The client's own reconnects of a lost stream last about twenty seconds. An engine gone
    // longer (restarting on a loaded machine, or serving on a new port since another window
    // asked for a restart) is looked for by the store's loop, which asks the backend where it
    // serves and waits for it, as at the start.
    const offSpent = client.onReconnectsSpent(() => {
      if (mainClient !== client || retrying > 0) return;
      debugLog('connect: asking the backend for the engine');
      void get().connectRetry();
    });
    const offGap = watchGaps(client, () => mainClient === client);
    const offEvents = wire(client, generation);
    mainUnsubscribe = () => {
      offStatus();
      offSpent();
      offGap();
      offEvents();
    };
    // Followed folders get their clients again with the new engine.
    if (followedFolders.size) syncFolderClients(shownFolders);
    try {
      await client.connect();
      if (mainClient !== client) return false;
      set({ error: null, status: retrying > 0 ? 'ready' : client.getStatus() });
      // Once per start of the interface, and only where the settings file is the user's own.
      if (!limitsCleared && hostCaps.desktopWindow) {
        limitsCleared = true;
        void client
          .clearDefaultCustomModelContextLimits()
          .then((n) => n && debugLog(`custom model limits: ${n} guessed limit(s) cleared`))
          .catch((error) => debugLog(`custom model limits: ${errorText(error)}`));
      }
      return true;
    } catch (error) {
      const text = errorText(error);
      set({ error: text });
      if (retrying === 0) set({ status: 'error' });
      return false;
    }
  },

  async connectRetry(attempts = 120) {
    retrying += 1;
    try {
      if (get().status === 'ready') {
        holdTimer = setTimeout(() => {
          holdTimer = null;
          if (retrying > 0) set({ status: 'connecting' });
        }, HOLD_CONNECTING_MS);
      } else set({ status: 'connecting' });
      set({ error: null });
      const startExits = hostCaps.desktop ? ((await runtimeFailure().catch(() => null))?.exits ?? 0) : 0;
      for (let attempt = 0; attempt < attempts; attempt += 1) {
        const pause = attempt < 8 ? 250 : 1000;
        const began = Date.now();
        // The backend's readiness wait answers the moment the engine serves (or ends), so
        // while it starts a connection is tried only once it serves, not once per pause
        // with a new client each time. A backend that cannot tell (null) leaves the loop
        // connecting on every attempt.
        const serving = hostCaps.desktop ? await awaitRuntimeServing(pause).catch(() => null) : null;
        if (serving !== false && (await get().connect())) {
          if (holdTimer) clearTimeout(holdTimer);
          holdTimer = null;
          set({ status: 'ready', modelSwitchError: null });
          void reportQuarantinedConfig();
          void get().loadCatalog();
          return true;
        }
        if (hostCaps.desktop) {
          const failure = await runtimeFailure().catch(() => null);
          if (failure && failure.exits - startExits >= 3) {
            debugLog(`connect: giving up after ${failure.exits - startExits} runtime exits`);
            set({ status: 'error', error: failure.message });
            void reportQuarantinedConfig();
            return false;
          }
          try {
            // A restart is asked after two seconds without a connection and then every
            // half minute; the backend keeps an engine that still serves or is starting,
            // so asking never ends the engine other windows use.
            const restart = attempt === 8 || (attempt > 8 && (attempt - 8) % 30 === 0);
            const url = restart ? await restartRuntime() : await startRuntime();
            if (restart) set({ runtimeStartedAt: await runtimeStartedAt() });
            if (url && url !== get().serverUrl) set({ serverUrl: url });
          } catch (error) {
            set({ error: errorText(error) });
          }
        }
        // Each attempt lasts its pause, however soon the wait or the connection answered.
        await wait(Math.max(0, pause - (Date.now() - began)));
      }
      set({ status: 'error', error: get().error ?? 'Could not reach the OpenCode runtime.' });
      return false;
    } finally {
      retrying -= 1;
    }
  },

  disconnect() {
    if (mainUnsubscribe) mainUnsubscribe();
    mainUnsubscribe = null;
    mainClient?.close();
    mainClient = null;
    dropFolderClients();
    set({ status: 'offline', runningSessions: {}, sending: false });
  },

  loadCatalog() {
    if (catalogLoading) {
      catalogAgain = true;
      return catalogLoading;
    }
    const client = mainClient;
    if (!client) return Promise.resolve();
    const generation = get().generation;
    catalogLoading = (async () => {
      let missed = false;
      // `settled` marks a part that may fail for good (the hosted model list offline), whose
      // failure is no reason to read again.
      const soft = async <T>(what: Promise<T>, fallback: T, settled = false): Promise<T> => {
        try {
          return await what;
        } catch (error) {
          debugLog(`catalog: ${errorText(error)}`);
          if (!settled) missed = true;
          return fallback;
        }
      };
      let skills = await soft(client.listSkills(), []);
      for (let i = 0; i < 4 && skills.length === 0; i += 1) {
        await wait(400);
        skills = await soft(client.listSkills(), []);
      }
      const [agents, commands, defaultModel, providers, mascots, served, agentModels, agentVariants] = await Promise.all([
        soft(client.listAgents(), []),
        soft(client.listCommands(), []),
        soft(client.getDefaultModel(), null),
        soft(client.listProviders(), []),
        soft(listAgentMascots(), {}),
        soft(zenServedModelIds(), [], true),
        soft(getAgentModels().then(modelNames), {}),
        soft(getAgentVariants().then(variantNames), {}),
      ]);
      if (get().generation !== generation || mainClient !== client) return;
      // A freshly started engine answers an empty model list until it has read its
      // providers; that answer is read again like a failed one.
      if (providers.length === 0) missed = true;
      const servedSet = new Set(served);
      const marked = providers.map((p) =>
        p.id === 'opencode' && servedSet.size > 0 ? { ...p, models: p.models.map((m) => ({ ...m, available: servedSet.has(m.id) })) } : p,
      );
      set({ catalog: { skills, agents, commands, providers: marked, defaultModel, mascots }, agentModels, agentVariants });
      if (catalogRetry) clearTimeout(catalogRetry.timer);
      const attempt = catalogRetry ? catalogRetry.attempt + 1 : 0;
      catalogRetry = null;
      if (missed && attempt < CATALOG_RETRY_MS.length) {
        catalogRetry = {
          attempt,
          timer: setTimeout(() => {
            if (catalogRetry?.attempt !== attempt) return;
            if (mainClient === client && get().status === 'ready') void get().loadCatalog();
            else catalogRetry = null;
          }, CATALOG_RETRY_MS[attempt]),
        };
      }
    })().finally(() => {
      catalogLoading = null;
      // A read asked for meanwhile is made with the client of now: after a reconnect the
      // read that was on its way belonged to the client that is gone, and its answer was
      // dropped, so the new client's catalog would never be read.
      if (catalogAgain) {
        catalogAgain = false;
        if (mainClient) void get().loadCatalog();
      }
    });
    return catalogLoading;
  },

  async reconnect() {
    await get().connectRetry();
  },

  async setApprovalMode(mode) {
    if (anyTurnRunning()) throw new Error(tr('common:runtime.settingBusy'));
    set({ switching: true });
    try {
      await setApprovalModeCommand(mode);
      await get().connectRetry();
    } finally {
      set({ switching: false });
    }
  },

  async setProxySetting(mode, url) {
    if (anyTurnRunning()) throw new Error(tr('common:runtime.settingBusy'));
    set({ switching: true });
    try {
      await setProxySettingCommand(mode, url);
      await get().connectRetry();
    } finally {
      set({ switching: false });
    }
  },

  async setDefaultModel(model) {
    const client = mainClient;
    if (!client) throw new Error('Not connected to the OpenCode runtime.');
    debugLog(`[provider] default model → ${model}`);
    try {
      await client.setDefaultModel(model);
      if (!(await get().connectRetry())) {
        throw new Error(get().error ?? 'Runtime did not reconnect after setting the default model.');
      }
    } catch (error) {
      set({ modelSwitchError: errorText(error) });
      throw error;
    }
  },
}));

async function reportQuarantinedConfig(): Promise<void> {
  try {
    const path = await takeConfigQuarantineNotice();
    if (path) toast.error(tr('settings:toast.configRebuilt', { path }));
  } catch {
    // Nothing to report.
  }
}

// Only "provider/model" texts count as an agent's model; anything else in the configuration
// leaves the agent on the default.
function modelNames(raw: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return out;
  for (const [agent, model] of Object.entries(raw as Record<string, unknown>)) {
    if (typeof model === 'string' && /^[^/\s]+\/\S+$/.test(model)) out[agent] = model;
  }
  return out;
}

function variantNames(raw: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return out;
  for (const [agent, variant] of Object.entries(raw as Record<string, unknown>)) if (typeof variant === 'string' && variant) out[agent] = variant;
  return out;
}

export function anyTurnRunning(): boolean {
  return Object.values(useEngineStore.getState().runningSessions).some(Boolean);
}

export function replyInProgress(): boolean {
  return anyTurnRunning() || useEngineStore.getState().sending;
}

// The new-conversation routine of the Live screen. Refused while the focused
// conversation is still sending or working.
export function startNewDraft(): boolean {
  return !replyInProgress();
}

export { groupModels };
