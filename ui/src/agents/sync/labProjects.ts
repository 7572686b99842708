// The lab's projects, as the cloud lists them for this device: read once in the desktop
// window while cloud use is on, again on demand, and forgotten when the cloud account or
// switch changes; an answer that arrives after such a change is dropped.
import { create } from 'zustand';
import { quamorLabProjects } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { hostCaps } from '../../bridge/host';
import { useCloudStore } from '../cloudStore';
import { debugLog } from '../engineStore';

export interface LabProjectsState {
  status: 'idle' | 'loading' | 'ready' | 'error';
  projects: { id: string; name: string }[];
  activeProjectId: string | null;
  generation: number;
  load(force?: boolean): Promise<void>;
}

const EMPTY = { status: 'idle' as const, projects: [], activeProjectId: null };

export const useLabProjects = create<LabProjectsState>()((set, get) => ({
  ...EMPTY,
  generation: -1,
  async load(force = false) {
    const cloud = useCloudStore.getState();
    if (!hostCaps.desktopWindow || cloud.cloudEnabled !== true) return;
    const generation = cloud.cloudGeneration;
    const state = get();
    if (!force && state.generation === generation && (state.status === 'loading' || state.status === 'ready')) return;
    set({ status: 'loading', generation });
    try {
      const answer = await quamorLabProjects();
      if (useCloudStore.getState().cloudGeneration !== generation || get().generation !== generation) return;
      set({ status: 'ready', projects: Array.isArray(answer?.projects) ? answer.projects : [], activeProjectId: answer?.activeProjectId ?? null });
    } catch (error) {
      if (get().generation !== generation) return;
      debugLog(`lab projects: ${errorText(error)}`);
      set({ status: 'error' });
    }
  },
}));

useCloudStore.subscribe((now, before) => {
  if (now.cloudGeneration !== before.cloudGeneration || now.cloudEnabled !== before.cloudEnabled) {
    useLabProjects.setState({ ...EMPTY, generation: -1 });
  }
});
