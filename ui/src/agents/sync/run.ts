// The history passes bound to the backend and the stores: the mirror folder after turns
// end (4 s after the last one), the cloud history pass at start-up, every 5 minutes, on
// window focus, when the network comes back and after turns. Desktop window only; every
// failure is logged and retried at the next trigger, never shown in the middle of a turn.
import {
  cloudHistoryList,
  cloudHistoryPull,
  cloudHistoryPush,
  syncExportSession,
  syncImportSession,
  syncListMirror,
} from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { isDesktopShell, isWebClient } from '../../bridge/host';
import { useCloudStore } from '../cloudStore';
import { debugLog, useEngineStore } from '../engineStore';
import { onTurnEnd, useRuntimeStore } from '../runtimeStore';
import { cloudHistoryPass, mirrorPass, readRecord, singleFlight, type MirrorEntry, type RemoteConversation, type SyncRecord } from './passes';

const MIRROR_DIR = 'vexa.sync.dir.v1';
const MIRROR_STATE = 'vexa.sync.state.v1';
const MIRROR_LAST = 'vexa.sync.last.v1';
const CLOUD_STATE = 'vexa.cloudHistory.state.v1';
export const CLOUD_PERIOD_MS = 5 * 60000;
export const MIRROR_DEBOUNCE_MS = 4000;

const desktop = () => isDesktopShell && !isWebClient;
const load = (key: string) => readRecord(localStorage.getItem(key));
const save = (key: string, record: SyncRecord) => localStorage.setItem(key, JSON.stringify(record));
const fresh = new Set<string>();

export const runMirror = singleFlight(async () => {
  const dir = desktop() ? localStorage.getItem(MIRROR_DIR) : null;
  if (!dir) return null;
  const locals = useRuntimeStore.getState().sessions.map((s) => ({ id: s.id, updated: s.updated }));
  try {
    const result = await mirrorPass(dir, locals, load(MIRROR_STATE), {
      list: async (d) => (await syncListMirror(d)) as unknown as MirrorEntry[],
      importSession: (d, id) => syncImportSession(d, id),
      exportSession: async (d, id, previous) => (await syncExportSession(d, id, previous)) as { hash?: string; written?: boolean } | null,
    });
    save(MIRROR_STATE, result.record);
    localStorage.setItem(MIRROR_LAST, JSON.stringify({ at: Date.now(), imported: result.imported, exported: result.exported, ...(result.errors[0] ? { error: result.errors[0] } : {}) }));
    if (result.imported) void useRuntimeStore.getState().refreshSessions();
    return result;
  } catch (error) {
    localStorage.setItem(MIRROR_LAST, JSON.stringify({ at: Date.now(), imported: 0, exported: 0, error: errorText(error) }));
    return null;
  }
});

export const runCloudHistory = singleFlight(async () => {
  if (!desktop() || !useCloudStore.getState().cloudHistoryEnabled) return null;
  const running = useEngineStore.getState().runningSessions;
  const now = Date.now();
  const locals = useRuntimeStore.getState().sessions.map((s) => ({
    id: s.id,
    updated: fresh.has(s.id) ? now : s.updated,
    busy: running[s.id] === true,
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
      debugLog(`cloud history: off=${result.off} pulled=${result.pulled} sent=${result.sent} pulledIds=${result.pulledIds.join(',')} sentIds=${result.sentIds.join(',')} errors=${result.errors.join('; ')}`);
    }
    if (result.pulled) void useRuntimeStore.getState().refreshSessions();
    return result;
  } catch (error) {
    debugLog(`cloud history FAILED: ${errorText(error)}`);
    return null;
  }
});

let started = false;
let mirrorTimer: ReturnType<typeof setTimeout> | null = null;

export function startHistorySync(): void {
  if (started || !desktop()) return;
  started = true;
  void runCloudHistory();
  setInterval(() => void runCloudHistory(), CLOUD_PERIOD_MS);
  if (typeof window !== 'undefined') {
    window.addEventListener('focus', () => void runCloudHistory());
    window.addEventListener('online', () => void runCloudHistory());
  }
  onTurnEnd((sessionId) => {
    fresh.add(sessionId);
    void runCloudHistory();
    if (mirrorTimer) clearTimeout(mirrorTimer);
    mirrorTimer = setTimeout(() => {
      mirrorTimer = null;
      void runMirror();
    }, MIRROR_DEBOUNCE_MS);
  });
}
