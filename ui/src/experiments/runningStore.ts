// How many experiments run in each biome, for the badge of the biome rows in the home
// sidebar. The records are listed again when the biome folders change and when the window
// gains focus, only while the experiments beta is on.
import { useEffect } from 'react';
import { create } from 'zustand';
import { useRuntimeStore } from '../agents/runtimeStore';
import { useUiStore } from '../shell/uiStore';
import { listAllExperiments } from './records';
import { withoutTrailingSlash } from '../base/paths';

interface RunningState {
  counts: Record<string, number>;
}

export const useRunningStore = create<RunningState>()(() => ({ counts: {} }));

export const runningIn = (counts: Record<string, number>, folder: string) => counts[withoutTrailingSlash(folder)] ?? 0;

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
    const read = () =>
      void listAllExperiments(folders.split('\n')).then((listing) => {
        if (!live) return;
        const counts: Record<string, number> = {};
        for (const r of listing.items) if (r.active) counts[withoutTrailingSlash(r.directory)] = (counts[withoutTrailingSlash(r.directory)] ?? 0) + 1;
        useRunningStore.setState({ counts });
      });
    read();
    window.addEventListener('focus', read);
    return () => {
      live = false;
      window.removeEventListener('focus', read);
    };
  }, [on, folders]);
}
