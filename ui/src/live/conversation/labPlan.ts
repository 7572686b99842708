// The lab's monthly AI plan as engine conversations show it. One copy of the figures serves
// every pane: it is read from the cloud when signed in, at most one request at a time, and
// forgotten when the cloud account or the cloud switch changes.
import { useEffect } from 'react';
import { create } from 'zustand';
import { useCloudStore } from '../../agents/cloudStore';
import { quamorLabUsage } from '../../bridge/commands';
import { hostCaps } from '../../bridge/host';
import { dismissLevel, LAB_CAP_KEY, readDismissed, type LabUsage, type PlanLevel } from './paneLogic';

export const LAB_PLAN_REFRESH_MS = 5 * 60 * 1000;

interface LabPlanState {
  usage: LabUsage | null;
  dismissed: string[];
  refresh(): Promise<void>;
  dismiss(level: PlanLevel): void;
}

let inFlight: Promise<void> | null = null;
let generation = 0;

function readStoredDismissed(): string[] {
  try {
    return readDismissed(localStorage.getItem(LAB_CAP_KEY));
  } catch {
    return [];
  }
}

const signedIn = () => {
  const cloud = useCloudStore.getState();
  return cloud.status === 'signedIn' && cloud.cloudEnabled === true;
};

export const useLabPlanStore = create<LabPlanState>()((set, get) => ({
  usage: null,
  dismissed: readStoredDismissed(),
  refresh() {
    if (!hostCaps.desktop || !signedIn()) return Promise.resolve();
    if (inFlight) return inFlight;
    const mine = generation;
    inFlight = quamorLabUsage()
      .then(
        (usage) => {
          if (mine === generation && usage && typeof usage.resetsAt === 'string') set({ usage });
        },
        // A failed read leaves the last figures; the next refresh tries again.
        () => undefined,
      )
      .finally(() => {
        inFlight = null;
      });
    return inFlight;
  },
  dismiss(level) {
    const usage = get().usage;
    if (!usage || level === 'reached') return;
    const dismissed = dismissLevel(get().dismissed, usage.resetsAt, level);
    set({ dismissed });
    try {
      localStorage.setItem(LAB_CAP_KEY, JSON.stringify(dismissed));
    } catch {
      // The banner then stays closed for this window's life only.
    }
  },
}));

// A change of account or of the cloud switch makes the figures someone else's.
useCloudStore.subscribe((now, before) => {
  if (
    now.historyOwner !== before.historyOwner ||
    now.cloudGeneration !== before.cloudGeneration ||
    now.cloudEnabled !== before.cloudEnabled ||
    now.status !== before.status
  ) {
    generation += 1;
    useLabPlanStore.setState({ usage: null });
    void useLabPlanStore.getState().refresh();
  }
});

// Keeps the figures fresh while a pane shows an engine conversation: every five minutes,
// when the window regains focus, and when a turn of the conversation ends.
export function useLabPlanRefresh(active: boolean, working: boolean): void {
  useEffect(() => {
    if (!active) return;
    void useLabPlanStore.getState().refresh();
    const timer = setInterval(() => void useLabPlanStore.getState().refresh(), LAB_PLAN_REFRESH_MS);
    const onFocus = () => void useLabPlanStore.getState().refresh();
    window.addEventListener('focus', onFocus);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', onFocus);
    };
  }, [active]);
  useEffect(() => {
    if (active && !working) void useLabPlanStore.getState().refresh();
  }, [active, working]);
}
