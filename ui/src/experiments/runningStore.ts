// How many experiments run in each biome, for the badge of the biome rows in the home
// sidebar. The records are listed again when the biome folders change and when the window
// gains focus, only while the experiments beta is on.
import { useEffect } from 'react';
import { create } from 'zustand';
import { useRuntimeStore } from '../agents/runtimeStore';
import { useUiStore } from '../shell/uiStore';
import { listAllExperiments } from './records';
import { withoutTrailingSlash } from '../base/paths';
import { useEngineStore } from '../agents/engineStore';
import { systemNotify } from '../bridge/commands';
import { hostCaps } from '../bridge/host';
import { toast } from '../base/toastStore';
import { tr } from '../i18n';
import { TimerAlerts } from './timerAlerts';

// A listing waits this long after what asked for it, so that bursts of changes list once.
const LIST_DELAY_MS = 600;

interface RunningState {
  counts: Record<string, number>;
}

export const useRunningStore = create<RunningState>()(() => ({ counts: {} }));

export const runningIn = (counts: Record<string, number>, folder: string) => counts[withoutTrailingSlash(folder)] ?? 0;

function alertsFor(): TimerAlerts {
  return new TimerAlerts({
    storage: localStorage,
    now: () => Date.now(),
    biomeName: (dir) => useRuntimeStore.getState().projects.find((p) => withoutTrailingSlash(p.path) === withoutTrailingSlash(dir))?.name ?? null,
    notice: (text) => toast.success(text),
    notify: (title, body) => {
      if (hostCaps.desktop) void systemNotify(title, body).catch(() => {});
    },
    texts: {
      timeUp: (label) => tr('pages:experimentPanel.timeUp', { label }),
      endedAgo: (where, minutes) => tr('pages:experimentPanel.endedAgo', { where, minutes }),
    },
  });
}

// Lists every biome's experiments for the running counts and the timer alerts: once the
// engine is ready, when the biome folders change, when a conversation stops running and
// when the window gains focus. Mounted once, by the main layout.
export function useRunningExperimentsLoader(): void {
  const on = useUiStore((s) => s.betaExperimentsEnabled);
  const folders = useRuntimeStore((s) =>
    s.projects
      .filter((p) => p.importMode !== 'in-place' && !p.imported)
      .map((p) => p.path)
      .join('\n'),
  );
  useEffect(() => {
    if (!on || !folders) {
      useRunningStore.setState({ counts: {} });
      return;
    }
    let live = true;
    const alerts = alertsFor();
    const list = () =>
      void listAllExperiments(folders.split('\n')).then((listing) => {
        if (!live) return;
        const counts: Record<string, number> = {};
        for (const r of listing.items) if (r.active) counts[withoutTrailingSlash(r.directory)] = (counts[withoutTrailingSlash(r.directory)] ?? 0) + 1;
        useRunningStore.setState({ counts });
        alerts.update(listing.items);
      });
    let pending: ReturnType<typeof setTimeout> | null = null;
    const read = () => {
      if (pending) clearTimeout(pending);
      pending = setTimeout(() => {
        pending = null;
        list();
      }, LIST_DELAY_MS);
    };
    read();
    window.addEventListener('focus', read);
    // A conversation that stops running may have recorded a fact, a timer or a report.
    const stopWatch = useEngineStore.subscribe((s, before) => {
      if (Object.keys(before.runningSessions).some((id) => before.runningSessions[id] && !s.runningSessions[id])) read();
      if (s.status === 'ready' && before.status !== 'ready') read();
    });
    return () => {
      live = false;
      if (pending) clearTimeout(pending);
      stopWatch();
      alerts.stop();
      window.removeEventListener('focus', read);
    };
  }, [on, folders]);
}
