// The interface's mirror of the cloud account and the cloud switch. Every window keeps
// its own and re-reads on "quamor-cloud-changed", so a change in one reaches the others.
import { create } from 'zustand';
import { quamorRefreshAccount, quamorSetCloudEnabled, quamorSignOut, quamorStatus, type QuamorStatus } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { toast } from '../base/toastStore';
import { debugLog, replyInProgress, useEngineStore } from './engineStore';

export const CLOUD_CHANGE_PENDING = 'cloud_change_pending:';

// Work elsewhere in the interface that the cloud switch must respect: while any guard is
// busy the switch is refused, and every guard is settled before the switch goes ahead.
// The stores that own such work register here (the update store does), so this store
// imports none of them and the dependency runs one way.
export interface CloudSwitchGuard {
  busy(): boolean;
  settle(): Promise<void>;
}
const switchGuards = new Set<CloudSwitchGuard>();

export function registerCloudSwitchGuard(guard: CloudSwitchGuard): () => void {
  switchGuards.add(guard);
  return () => switchGuards.delete(guard);
}

const switchGuardBusy = () => [...switchGuards].some((g) => g.busy());
async function settleSwitchGuards(): Promise<void> {
  for (const guard of switchGuards) await guard.settle();
}

export interface CloudState {
  status: 'unknown' | 'signedIn' | 'signedOut';
  signingOut: boolean;
  labName: string | null;
  role: string | null;
  historyOwner: string | null;
  cloudHistoryEnabled: boolean;
  cloudEnabled: boolean | null;
  cloudChanging: boolean;
  cloudError: string | null;
  cloudRecovery: boolean;
  cloudGeneration: number;
  notice: string | null;
  credentialError: string | null;
  refresh(): Promise<void>;
  signedIn(): Promise<void>;
  signOut(notice?: string): Promise<void>;
  setCloudEnabled(enabled: boolean): Promise<void>;
}

const initial = {
  status: 'unknown' as const,
  signingOut: false,
  labName: null,
  role: null,
  historyOwner: null,
  cloudHistoryEnabled: false,
  cloudEnabled: null,
  cloudChanging: false,
  cloudError: null,
  cloudRecovery: false,
  cloudGeneration: 0,
  notice: null,
  credentialError: null,
};

// Orders the asynchronous reads: an answer whose number is not the latest is dropped.
let latestRequest = 0;
const nextRequest = () => ++latestRequest;
const isCurrent = (n: number) => n === latestRequest;

function accountFields(s: QuamorStatus) {
  return {
    status: s.signedIn ? ('signedIn' as const) : ('signedOut' as const),
    labName: s.labName ?? null,
    historyOwner: s.historyOwner ?? null,
    role: s.role ?? null,
    cloudHistoryEnabled: s.cloudHistoryEnabled === true,
  };
}

async function restartSession(): Promise<void> {
  const engine = useEngineStore.getState();
  await engine.bootstrap();
  await engine.loadCatalog();
}

export const useCloudStore = create<CloudState>()((set, get) => {
  const applyStatus = (s: QuamorStatus) =>
    set({
      ...accountFields(s),
      cloudEnabled: s.cloudEnabled !== false,
      credentialError: null,
      cloudRecovery: false,
    });

  return {
    ...initial,

    async refresh() {
      if (get().cloudChanging || get().signingOut) return;
      const n = nextRequest();
      let answer: QuamorStatus | null;
      try {
        answer = await quamorStatus();
      } catch (error) {
        if (!isCurrent(n)) return;
        const message = errorText(error);
        debugLog(`cloud: the status could not be read: ${message}`);
        const wasSignedIn = get().status === 'signedIn';
        set({
          cloudEnabled: null,
          credentialError: message,
          cloudRecovery: message.startsWith(CLOUD_CHANGE_PENDING),
        });
        if (wasSignedIn) toast.error(message);
        return;
      }
      if (!isCurrent(n) || get().cloudChanging || !answer) return;
      applyStatus(answer);
      if (get().status !== 'signedIn' || get().cloudEnabled !== true) return;
      let account: QuamorStatus | null = null;
      try {
        account = await quamorRefreshAccount();
      } catch {
        account = null;
      }
      if (!account || !isCurrent(n) || get().cloudEnabled !== true || get().cloudChanging) return;
      if (account.signedIn && get().status === 'signedIn') set(accountFields(account));
    },

    async signedIn() {
      nextRequest();
      set({ notice: null });
      await get().refresh();
    },

    async signOut(notice) {
      if (get().signingOut) return;
      if (notice !== undefined) {
        // A forced sign-out only stands while the cloud is still on everywhere.
        const generation = get().cloudGeneration;
        if (get().cloudChanging) return;
        let backend: QuamorStatus | null = null;
        try {
          backend = await quamorStatus();
        } catch {
          return;
        }
        if (!backend || backend.cloudEnabled === false || get().cloudGeneration !== generation) return;
      }
      const n = nextRequest();
      set({ signingOut: true });
      try {
        await quamorSignOut();
        if (isCurrent(n)) {
          set({
            status: 'signedOut',
            historyOwner: null,
            labName: null,
            role: null,
            cloudHistoryEnabled: false,
            notice: notice ?? null,
            credentialError: null,
          });
          if (get().cloudEnabled === false) {
            set({ cloudGeneration: get().cloudGeneration + 1 });
            await restartSession();
          }
        }
      } catch (error) {
        const message = errorText(error);
        set({ credentialError: message });
        toast.error(message);
      } finally {
        set({ signingOut: false });
      }
    },

    async setCloudEnabled(enabled) {
      if (get().cloudChanging) return;
      const previous = get().cloudEnabled;
      const switchingOn = enabled && previous === false;
      set({ cloudChanging: true, cloudError: null });
      try {
        if (switchingOn && replyInProgress()) return;
        if (switchGuardBusy()) return;
        await settleSwitchGuards();
        if (switchingOn && replyInProgress()) return;

        nextRequest();
        set({ cloudGeneration: get().cloudGeneration + 1 });
        try {
          applyStatus(await quamorSetCloudEnabled(enabled));
          await useEngineStore.getState().bootstrap();
          const engine = useEngineStore.getState();
          if (engine.status === 'error') {
            throw new Error(engine.error ?? 'Runtime could not reconnect after the Cloud change.');
          }
          await engine.loadCatalog();
        } catch (error) {
          const first = errorText(error);
          set({ cloudEnabled: null, cloudError: first });
          try {
            const status = await quamorStatus();
            if (status) applyStatus(status);
            await restartSession();
          } catch (again) {
            if (errorText(again).startsWith(CLOUD_CHANGE_PENDING)) set({ cloudRecovery: true });
          }
          set({ cloudError: first });
        }
      } finally {
        set({ cloudChanging: false });
      }
    },
  };
});

// The cloud counts as on only while the switch is on and no change is running.
export function cloudUsable(s: Pick<CloudState, 'cloudEnabled' | 'cloudChanging'>): boolean {
  return s.cloudEnabled === true && !s.cloudChanging;
}

export function resetCloudStoreForTests(): void {
  latestRequest = 0;
  useCloudStore.setState({ ...initial });
}
