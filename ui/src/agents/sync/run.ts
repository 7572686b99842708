// The history passes bound to the backend and the stores: the mirror folder after turns
// end (4 s after the last one), the cloud history pass at start-up, every 5 minutes, on
// window focus, when the network comes back and after turns. Desktop window only; every
// failure is logged and retried at the next trigger, never shown in the middle of a turn.
import {
  agentTranscript,
  biomeRemovals,
  biomeRequest,
  cloudHistoryForget,
  cloudHistoryList,
  finishBiomeRemoval,
  listProjects,
  syncBiomes,
  cloudHistoryPull,
  cloudHistoryPush,
  syncExportSession,
  syncImportSession,
  syncListMirror,
} from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { hostCaps } from '../../bridge/host';
import { useCloudStore } from '../cloudStore';
import { debugLog, useEngineStore } from '../engineStore';
import { onTurnEnd, useRuntimeStore } from '../runtimeStore';
import { tr } from '../../i18n';
import { toast } from '../../base/toastStore';
import { useInboxStore } from '../../live/queue/inboxStore';
import { readBindings, writeBindings, type Binding } from '../acp/bindings';
import { getClient } from '../engineStore';
import {
  OFF_CODES,
  cloudHistoryPass,
  cloudPassEffects,
  engineConversations,
  mirrorPass,
  storageFullMessage,
  readRecord,
  singleFlight,
  type MirrorEntry,
  type RemoteConversation,
  type SyncRecord,
} from './passes';
import { transcriptEngine, type PendingRemoval } from './biome';
import {
  biomePublishPass,
  forcedTranscripts,
  linkedToWorkspace,
  mayClaim,
  ownedConversations,
  privateTranscriptPass,
  removalPass,
  threadTranscript,
  transcriptReady,
  type RevisionStore,
} from './transcripts';
import type { RemoteTranscript } from './passes';
import { withoutTrailingSlash } from '../../base/paths';

const MIRROR_DIR = 'vexa.sync.dir.v1';
const MIRROR_STATE = 'vexa.sync.state.v1';
const MIRROR_LAST = 'vexa.sync.last.v1';
const CLOUD_STATE = 'vexa.cloudHistory.state.v1';
export const CLOUD_PERIOD_MS = 5 * 60000;
export const MIRROR_DEBOUNCE_MS = 4000;

const desktop = () => hostCaps.desktopWindow;
const load = (key: string) => readRecord(localStorage.getItem(key));
const save = (key: string, record: SyncRecord) => localStorage.setItem(key, JSON.stringify(record));
const fresh = new Set<string>();
// Names of files the lab's storage refused, told once per app run.
const toldStorageFull = new Set<string>();

// The mirror folder the person chose (null: off), and the outcome of the last pass.
export const mirrorFolder = (): string | null => localStorage.getItem(MIRROR_DIR);
export function setMirrorFolder(dir: string | null): void {
  if (dir) localStorage.setItem(MIRROR_DIR, dir);
  else localStorage.removeItem(MIRROR_DIR);
}
export interface MirrorOutcome {
  at: number;
  imported: number;
  exported: number;
  error?: string;
}
export function lastMirror(): MirrorOutcome | null {
  try {
    const v = JSON.parse(localStorage.getItem(MIRROR_LAST) ?? 'null') as MirrorOutcome | null;
    return v && typeof v.at === 'number' ? v : null;
  } catch {
    return null;
  }
}

export const runMirror = singleFlight(async () => {
  const dir = desktop() ? localStorage.getItem(MIRROR_DIR) : null;
  if (!dir) return null;
  const locals = engineConversations(useRuntimeStore.getState().sessions, bindings()).map((s) => ({ id: s.id, updated: s.updated }));
  try {
    const result = await mirrorPass(dir, locals, load(MIRROR_STATE), {
      list: async (d) => (await syncListMirror(d)) as unknown as MirrorEntry[],
      importSession: (d, id) => syncImportSession(d, id),
      exportSession: async (d, id, previous) => (await syncExportSession(d, id, previous)) as { hash?: string; written?: boolean } | null,
    });
    save(MIRROR_STATE, result.record);
    localStorage.setItem(
      MIRROR_LAST,
      JSON.stringify({ at: Date.now(), imported: result.imported, exported: result.exported, ...(result.errors[0] ? { error: result.errors[0] } : {}) }),
    );
    if (result.imported) void useRuntimeStore.getState().refreshSessions();
    return result;
  } catch (error) {
    localStorage.setItem(MIRROR_LAST, JSON.stringify({ at: Date.now(), imported: 0, exported: 0, error: errorText(error) }));
    return null;
  }
});

export const runCloudHistory = singleFlight(async () => {
  if (!desktop()) return null;
  // The conversations of biomes this computer lost go first, their cloud copies with them.
  await runRemovals();
  if (!useCloudStore.getState().cloudHistoryEnabled) return null;
  const running = useEngineStore.getState().runningSessions;
  const now = Date.now();
  const locals = engineConversations(useRuntimeStore.getState().sessions, bindings()).map((s) => ({
    id: s.id,
    updated: fresh.has(s.id) ? now : s.updated,
    // A conversation whose prompt is on its way is mid-turn as much as a running one.
    busy: running[s.id] === true || !!useRuntimeStore.getState().sendingSessions[s.id],
  }));
  fresh.clear();
  try {
    const result = await cloudHistoryPass(locals, load(CLOUD_STATE), {
      list: async () => (await cloudHistoryList()) as unknown as RemoteConversation[],
      pull: async (id) => (await cloudHistoryPull(id)) as { hash?: string } | null,
      push: async (id, previous) => (await cloudHistoryPush(id, previous)) as never,
    });
    save(CLOUD_STATE, result.record);
    if (result.pulled || result.sent || result.errors.length) {
      debugLog(
        `cloud history: off=${result.off} pulled=${result.pulled} sent=${result.sent} pulledIds=${result.pulledIds.join(',')} sentIds=${result.sentIds.join(',')} errors=${result.errors.join('; ')}`,
      );
    }
    const store = useRuntimeStore.getState();
    const effects = cloudPassEffects(result, toldStorageFull, {
      loaded: (id) => store.threads[id]?.loaded === true,
      running: (id) => useEngineStore.getState().runningSessions[id] === true,
      current: store.currentId,
    });
    if (effects.storageFull.length) toast.error(storageFullMessage(effects.storageFull));
    if (result.pulled) {
      await store.refreshSessions();
      for (const id of effects.reload) void useRuntimeStore.getState().loadHistory(id);
      useInboxStore.getState().addFinished(effects.inbox);
    }
    return result;
  } catch (error) {
    debugLog(`cloud history FAILED: ${errorText(error)}`);
    return null;
  }
});

const revisions: RevisionStore = {
  get: (key) => localStorage.getItem(key),
  set: (key, revision) => localStorage.setItem(key, revision),
};
const obj = (v: unknown) => (v && typeof v === 'object' ? (v as Record<string, unknown>) : {});
const busy = (id: string) => useEngineStore.getState().runningSessions[id] === true || !!useRuntimeStore.getState().sendingSessions[id];
const bindings = (): Record<string, Binding> => {
  try {
    return readBindings(localStorage);
  } catch {
    return {};
  }
};
// The Markdown of a conversation whose last turn finished, from its thread in this window.
const transcriptOf = (id: string, title: string) => {
  const thread = useRuntimeStore.getState().threads[id];
  return transcriptReady(thread) && !busy(id) ? threadTranscript(title, thread.blocks) : null;
};

// The history owner while private transcripts may be published: desktop, signed in, cloud
// on and settled, cloud history on.
function activeOwner(): string | null {
  const c = useCloudStore.getState();
  if (!desktop() || c.status !== 'signedIn' || c.cloudEnabled !== true || c.cloudChanging || !c.cloudHistoryEnabled) return null;
  return c.historyOwner;
}

// Private transcripts of the outside-agent conversations the history owner holds.
export const runPrivateTranscripts = singleFlight(async () => {
  const owner = activeOwner();
  if (!owner) return null;
  const candidates = Object.values(bindings()).some((b) => b.historyOwner === owner);
  if (!candidates) return null;
  // Which folders map to the owner depends on the projects: without them nothing is sure.
  if (!useRuntimeStore.getState().projectsLoaded) await useRuntimeStore.getState().refreshProjects();
  if (!useRuntimeStore.getState().projectsLoaded || activeOwner() !== owner) return null;
  const projects = () => useRuntimeStore.getState().projects;
  const mine = ownedConversations(owner, bindings(), projects());
  try {
    const result = await privateTranscriptPass(
      owner,
      () => activeOwner() === owner,
      mine.map(([id, b]) => ({
        id,
        engine: transcriptEngine(b.agentId),
        title: b.title,
        updated: b.updated ?? 0,
        busy: () => busy(id),
        transcript: () => transcriptOf(id, b.title),
        stillOwned: () => {
          const now = bindings()[id];
          return now?.historyOwner === owner && now.agentId === b.agentId && now.directory === b.directory && !linkedToWorkspace(now.directory, projects());
        },
      })),
      {
        list: async () => obj(await agentTranscript({ action: 'list' })) as never,
        read: async (scope, engine, sessionId) => obj(await agentTranscript({ action: 'read', scope, engine, sessionId })) as unknown as RemoteTranscript,
        publish: async (request) => obj(await agentTranscript({ action: 'publish', ...request })) as { revision?: string },
      },
      revisions,
    );
    for (const e of result.errors) debugLog(`private transcript sync: ${e}`);
    return result;
  } catch (error) {
    debugLog(`private history unavailable: ${errorText(error)}`);
    return null;
  }
});

// Claims an outside-agent conversation for the current history owner ("Sync to my devices").
export async function claimTranscript(sessionId: string): Promise<boolean> {
  const owner = activeOwner();
  const all = bindings();
  const b = all[sessionId];
  const { projects, projectsLoaded } = useRuntimeStore.getState();
  if (!owner || !mayClaim(b, projects, projectsLoaded)) return false;
  // A record that cannot be saved refuses the claim with its own sentence.
  writeBindings(localStorage, { ...all, [sessionId]: { ...b, historyOwner: owner } });
  forcedTranscripts.add(sessionId);
  void runPrivateTranscripts();
  return true;
}

// Why the biome passes left something out, each told once until it changes, so a
// conversation that is never published can be followed in the debug log.
const biomeSkips = new Map<string, string>();
const tellBiomeSkip = (key: string, line: string) => {
  if (biomeSkips.get(key) === line) return;
  biomeSkips.set(key, line);
  debugLog(line);
};

// Biome transcripts: published for the biomes this person may write to.
export const runBiomes = singleFlight(async () => {
  if (!desktop()) return null;
  const cloud = useCloudStore.getState().cloudEnabled;
  tellBiomeSkip('', cloud === true ? 'biome pass: the cloud is on' : `biome pass: not run, the cloud is ${cloud === false ? 'off' : 'not known yet'}`);
  if (cloud !== true) return null;
  const store = useRuntimeStore.getState();
  const bound = bindings();
  const conversations = [
    ...store.sessions.filter((s) => !s.parentId && !bound[s.id]).map((s) => ({ id: s.id, directory: s.directory, engine: 'opencode', title: s.title })),
    ...Object.entries(bound)
      .filter(([, b]) => !b.parentSessionId && b.directory && !b.archived)
      .map(([id, b]) => ({ id, directory: b.directory as string, engine: transcriptEngine(b.agentId), title: b.title })),
  ];
  tellBiomeSkip(
    'list',
    `biome pass: ${conversations.length} conversations on this page, ${store.projects.filter((p) => p.webWorkspaceId).length} linked projects`,
  );
  try {
    const result = await biomePublishPass(
      conversations.map((c) => ({ ...c, idle: () => !busy(c.id), transcript: () => transcriptOf(c.id, c.title) })),
      {
        sync: async () => obj(await syncBiomes()) as never,
        threads: async (id) => (obj(await biomeRequest(id, { action: 'threads' })).threads ?? []) as never,
        thread: async (id, sessionId) => obj(await biomeRequest(id, { action: 'thread', sessionId })) as unknown as RemoteTranscript,
        publish: async (id, request) => obj(await biomeRequest(id, { action: 'publish', ...request })) as { revision?: string },
      },
      {
        folderOf: (id) => useRuntimeStore.getState().projects.find((p) => p.id === id)?.path ?? null,
        refreshProjects: () => useRuntimeStore.getState().refreshProjects(),
        notice: (kind, name) => toast.error(tr(kind === 'removed' ? 'session:biome.accessRemoved' : 'session:biome.deleted', { name })),
        deletedBiomes: () => void runCloudHistory(),
        skipped: (biome, sessionId, reason) => tellBiomeSkip(`${biome} ${sessionId}`, `biome pass: ${biome} ${sessionId || 'skipped'}: ${reason}`),
      },
      revisions,
    );
    for (const id of result.published) {
      for (const key of [...biomeSkips.keys()]) if (key.endsWith(` ${id}`)) biomeSkips.delete(key);
      debugLog(`biome pass: published ${id}`);
    }
    if (result.errors.length) debugLog(`biome sync: ${result.errors.join('; ')}`);
    return result;
  } catch (error) {
    debugLog(`biome sync failed: ${errorText(error)}`);
    return null;
  } finally {
    if (typeof window !== 'undefined') window.dispatchEvent(new Event('biome-synced'));
  }
});

// Conversations of biomes this computer lost or deleted are taken off it once idle.
export const runRemovals = singleFlight(async () => {
  if (!desktop()) return null;
  const store = () => useRuntimeStore.getState();
  try {
    return await removalPass({
      removals: async () =>
        (await biomeRemovals()).map(
          (r) =>
            ({
              id: r.id,
              path: r.path,
              movedFrom: r.movedFrom ? [r.movedFrom].flat() : [],
              at: r.at,
              deleted: (r as { deleted?: boolean }).deleted === true,
            }) as PendingRemoval,
        ),
      projectPaths: async () => (await listProjects()).map((p) => p.path),
      conversations: async (folders) => {
        const inFolders = (d: string | undefined) => !!d && folders.some((f) => d === f || d.startsWith(`${withoutTrailingSlash(f)}/`));
        const engine = getClient() ? await getClient()!.querySessions({ archived: true, limit: 200 }) : [];
        const blocked = (id: string) =>
          busy(id) || Object.values(store().questions).some((q) => q.sessionId === id) || Object.values(store().permissions).some((p) => p.sessionId === id);
        const owner = useCloudStore.getState().historyOwner;
        return [
          // Children go before their roots.
          ...engine
            .filter((s) => inFolders(s.directory))
            .sort((a, b) => Number(!!b.parentId) - Number(!!a.parentId))
            .map((s) => ({ id: s.id, directory: s.directory, created: s.created, busy: blocked(s.id), agent: false, owned: false })),
          ...Object.entries(bindings())
            .filter(([, b]) => !b.parentSessionId && inFolders(b.directory))
            .map(([id, b]) => ({
              id,
              directory: b.directory as string,
              created: b.created ?? 0,
              busy: blocked(id),
              agent: true,
              owned: !!owner && b.historyOwner === owner,
            })),
        ];
      },
      remove: (id) => store().deleteSession(id),
      forgetCloud: async (id) => {
        try {
          await cloudHistoryForget(id);
        } catch (error) {
          if (!OFF_CODES.has(String(obj(error).code ?? ''))) throw error;
        }
      },
      forgetTranscript: async (id) => {
        const b = bindings()[id];
        await agentTranscript({ action: 'forget', scope: b?.historyOwner, engine: transcriptEngine(b?.agentId), sessionId: id });
      },
      finish: async (id) => {
        const done = (await finishBiomeRemoval(id)) === true;
        if (done) await store().refreshProjects();
        return done;
      },
      log: debugLog,
    });
  } catch (error) {
    debugLog(`biome removals: ${errorText(error)}`);
    return null;
  } finally {
    void store().refreshSessions();
  }
});

let started = false;
let mirrorTimer: ReturnType<typeof setTimeout> | null = null;

// How long a finished turn's conversation is watched for becoming ready for the passes.
export const PASS_READY_WAIT_MS = 120000;
const waitingForPasses = new Map<string, () => void>();

// A turn's end can come before its conversation is ready for the passes: the prompt's own
// request may still be in flight (the engine can answer it after the turn), a new
// conversation may not be in the list yet, or its thread may not have taken the turn's end.
// The passes would skip it then, and it would wait for the next period; so it is watched
// until it is ready, and the passes run again for it at that moment.
export function whenReadyForPasses(id: string, run: () => void): void {
  const ready = () => {
    if (busy(id)) return false;
    const state = useRuntimeStore.getState();
    if (!bindings()[id] && !state.sessions.some((s) => s.id === id)) return false;
    const thread = state.threads[id];
    return !thread || transcriptReady(thread);
  };
  waitingForPasses.get(id)?.();
  if (ready()) return;
  let done = false;
  const stop = () => {
    if (done) return;
    done = true;
    unsubscribeRuntime();
    unsubscribeEngine();
    clearTimeout(timer);
    if (waitingForPasses.get(id) === stop) waitingForPasses.delete(id);
  };
  const check = () => {
    if (done || !ready()) return;
    stop();
    run();
  };
  const unsubscribeRuntime = useRuntimeStore.subscribe(check);
  const unsubscribeEngine = useEngineStore.subscribe(check);
  // Past the wait the periodic pass takes it, as it takes every conversation.
  const timer = setTimeout(stop, PASS_READY_WAIT_MS);
  waitingForPasses.set(id, stop);
}

export function startHistorySync(): void {
  if (started || !desktop()) return;
  started = true;
  const cloudPasses = () => {
    void runCloudHistory();
    void runBiomes();
    void runPrivateTranscripts();
  };
  cloudPasses();
  setInterval(cloudPasses, CLOUD_PERIOD_MS);
  if (typeof window !== 'undefined') {
    window.addEventListener('focus', cloudPasses);
    window.addEventListener('online', cloudPasses);
    window.addEventListener('biome-connect', cloudPasses);
  }
  // A new owner, or cloud history switched, may change which transcripts are published.
  useCloudStore.subscribe((now, before) => {
    if (now.historyOwner !== before.historyOwner || now.cloudHistoryEnabled !== before.cloudHistoryEnabled || now.cloudEnabled !== before.cloudEnabled) {
      void runPrivateTranscripts();
    }
  });
  const afterTurn = (sessionId: string) => {
    fresh.add(sessionId);
    void runCloudHistory();
    void runBiomes();
    if (bindings()[sessionId]) void runPrivateTranscripts();
  };
  onTurnEnd((sessionId) => {
    afterTurn(sessionId);
    whenReadyForPasses(sessionId, () => afterTurn(sessionId));
    if (mirrorTimer) clearTimeout(mirrorTimer);
    mirrorTimer = setTimeout(() => {
      mirrorTimer = null;
      void runMirror();
    }, MIRROR_DEBOUNCE_MS);
  });
}
