// Background update checks and the one-click installation. Tied to the cloud switch:
// nothing starts while the cloud is off or changing, and a switch-off drops everything.
import { create } from 'zustand';
import { appVersion, quamorUpdateCheck, quamorUpdateInstall, releaseResource, restartApp, type UpdateRecord } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { hostCaps } from '../bridge/host';
import { anyTurnRunning } from '../agents/engineStore';
import { registerCloudSwitchGuard, useCloudStore } from '../agents/cloudStore';

export const FIRST_CHECK_DELAY_MS = 5000;
export const CHECK_INTERVAL_MS = 21_600_000;
export const updatesSupported = hostCaps.desktopWindow;

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'upToDate' | 'error' | 'downloading' | 'installing';

export interface UpdateState {
  status: UpdateStatus;
  currentVersion: string | null;
  available: { version: string; notes: string | null } | null;
  progress: number | null;
  error: string | null;
  installError: string | null;
  lastCheckedAt: number | null;
  dismissedVersion: string | null;
  check(manual?: boolean): Promise<void>;
  install(): Promise<void>;
  dismiss(): void;
}

let held: UpdateRecord | null = null;
let inFlight: { promise: Promise<void> } | null = null;
let checksStarted = false;

function gateClosed(): boolean {
  if (!hostCaps.desktop) return false;
  const cloud = useCloudStore.getState();
  return !(cloud.cloudEnabled === true && !cloud.cloudChanging);
}

async function release(rid: number): Promise<void> {
  try {
    await releaseResource(rid);
  } catch {
    // The resource may already be gone with its window; nothing else holds it.
  }
}

export const useUpdateStore = create<UpdateState>()((set, get) => ({
  status: 'idle',
  currentVersion: null,
  available: null,
  progress: null,
  error: null,
  installError: null,
  lastCheckedAt: null,
  dismissedVersion: null,

  check(manual = false) {
    const status = get().status;
    if (!updatesSupported || gateClosed() || inFlight) return Promise.resolve();
    if (status === 'checking' || status === 'downloading' || status === 'installing') return Promise.resolve();
    const generation = useCloudStore.getState().cloudGeneration;
    const marker: { promise: Promise<void> } = { promise: Promise.resolve() };
    const valid = () => inFlight === marker && useCloudStore.getState().cloudGeneration === generation;
    set({ status: 'checking', error: null });
    inFlight = marker;
    marker.promise = (async () => {
      try {
        if (get().currentVersion === null) {
          let version: string | null = null;
          try {
            version = await appVersion();
          } catch {
            version = null;
          }
          if (valid()) set({ currentVersion: version });
        }
        if (!valid() || gateClosed()) {
          if (valid()) set({ status: 'idle' });
          return;
        }
        let answer: UpdateRecord | null;
        try {
          answer = await quamorUpdateCheck();
        } catch (error) {
          if (!valid()) return;
          if (gateClosed()) {
            set({ status: 'idle' });
            return;
          }
          set({
            status: held ? 'available' : 'error',
            error: errorText(error),
            ...(manual ? { lastCheckedAt: Date.now() } : {}),
          });
          return;
        }
        if (!valid() || gateClosed()) {
          if (answer) await release(answer.rid);
          if (valid()) set({ status: 'idle', available: null });
          return;
        }
        if (held && (!answer || held.rid !== answer.rid)) await release(held.rid);
        held = answer;
        const notes = answer?.body?.trim() || null;
        set({
          status: answer ? 'available' : 'upToDate',
          available: answer ? { version: answer.version, notes } : null,
          lastCheckedAt: Date.now(),
        });
      } finally {
        if (inFlight === marker) inFlight = null;
      }
    })();
    return marker.promise;
  },

  async install() {
    const status = get().status;
    if (gateClosed() || !held || status === 'downloading' || status === 'installing' || anyTurnRunning()) return;
    const record = held;
    const generation = useCloudStore.getState().cloudGeneration;
    const valid = () => useCloudStore.getState().cloudGeneration === generation && !gateClosed();
    set({ status: 'downloading', progress: null, installError: null });
    let total = 0;
    let received = 0;
    try {
      await quamorUpdateInstall(record.rid, (message) => {
        if (!valid()) return;
        const m = message as { event?: string; data?: { contentLength?: number | null; chunkLength?: number } };
        if (m.event === 'Started') {
          total = m.data?.contentLength ?? 0;
        } else if (m.event === 'Progress') {
          received += m.data?.chunkLength ?? 0;
          set({ progress: total > 0 ? Math.min(1, received / total) : null });
        } else if (m.event === 'Finished') {
          set({ status: 'installing', progress: 1 });
        }
      });
      if (valid()) await restartApp();
    } catch (error) {
      if (valid()) set({ status: 'available', installError: errorText(error), progress: null });
    }
  },

  dismiss() {
    const offered = get().available?.version ?? null;
    if (offered) set({ dismissedVersion: offered });
  },
}));

// Whether the notice card shows for this state of the store.
export function noticeVisible(s: Pick<UpdateState, 'status' | 'available' | 'dismissedVersion'>): boolean {
  if (!s.available || s.status === 'upToDate' || s.status === 'error' || s.status === 'idle') return false;
  const busy = s.status === 'downloading' || s.status === 'installing';
  return !(s.dismissedVersion === s.available.version && !busy);
}

export function updateBusy(): boolean {
  const status = useUpdateStore.getState().status;
  return status === 'downloading' || status === 'installing';
}

export async function waitForUpdateCheck(): Promise<void> {
  await inFlight?.promise;
}

// The cloud switch must not change under a running installation, and waits for a running
// check to settle first. The cloud store asks its registered guards, so it needs no
// import of this store (which reads the cloud store's state).
registerCloudSwitchGuard({ busy: updateBusy, settle: waitForUpdateCheck });

// Drops everything when the cloud switch changes generation or goes off.
function resetOnCloudChange(): void {
  let lastGeneration = useCloudStore.getState().cloudGeneration;
  useCloudStore.subscribe((cloud) => {
    const generationChanged = cloud.cloudGeneration !== lastGeneration;
    lastGeneration = cloud.cloudGeneration;
    if (!generationChanged && !(cloud.cloudEnabled === false && !cloud.cloudChanging)) return;
    inFlight = null;
    const record = held;
    held = null;
    if (record) void release(record.rid);
    const s = useUpdateStore.getState();
    if (s.status !== 'idle' || s.available || s.progress !== null || s.error || s.installError) {
      useUpdateStore.setState({ status: 'idle', available: null, progress: null, error: null, installError: null });
    }
  });
}

export function startUpdateChecks(): void {
  if (checksStarted || !updatesSupported) return;
  checksStarted = true;
  resetOnCloudChange();
  setTimeout(() => void useUpdateStore.getState().check(), FIRST_CHECK_DELAY_MS);
  setInterval(() => void useUpdateStore.getState().check(), CHECK_INTERVAL_MS);
}
