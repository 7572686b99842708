// Downloads of web-app workspaces as biomes: the state of each job, folded from the
// backend's "quamor-web-download" events, and the sentences their errors show.
import { create } from 'zustand';
import { useCloudStore } from '../../../agents/cloudStore';
import { useRuntimeStore } from '../../../agents/runtimeStore';
import { quamorWebDownload, quamorWebDownloadCancel } from '../../../bridge/commands';
import { errorText } from '../../../bridge/errors';
import { onWebDownload } from '../../../bridge/events';
import { tr, type KeysUnder } from '../../../i18n';
import { toast } from '../../../base/toastStore';
export type Job = { status: 'running'; done: number; total: number } | { status: 'done'; missing: number } | { status: 'error'; error: string };

export type Jobs = Record<string, Job>;

const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) && value >= 0 ? Math.floor(value) : 0);

// The jobs after one event, and whether the biome list must be read again. Events for a
// workspace this window did not start are ignored.
export function foldDownloadEvent(jobs: Jobs, payload: unknown): { jobs: Jobs; refresh: boolean } {
  const p = (payload ?? {}) as Record<string, unknown>;
  const id = typeof p.workspaceId === 'string' ? p.workspaceId : '';
  if (!id || !(id in jobs)) return { jobs, refresh: false };
  const rest = { ...jobs };
  delete rest[id];
  if (p.state === 'progress') return { jobs: { ...jobs, [id]: { status: 'running', done: count(p.done), total: count(p.total) } }, refresh: false };
  if (p.state === 'done') return { jobs: { ...jobs, [id]: { status: 'done', missing: count(p.missing) } }, refresh: true };
  const error = typeof p.error === 'string' && p.error ? p.error : 'unknown';
  if (error === 'cancelled') return { jobs: rest, refresh: false };
  if (error === 'already_downloaded') return { jobs: rest, refresh: true };
  return { jobs: { ...jobs, [id]: { status: 'error', error } }, refresh: false };
}

export function downloadErrorText(error: string, t: (key: KeysUnder<'nav:'>, values?: Record<string, unknown>) => string): string {
  if (error === 'signed_out' || error === 'not_found' || error === 'already_running') return t(`webWorkspaces.errors.${error}`);
  return t('webWorkspaces.errors.other', { detail: error });
}

// A biome downloaded from a workspace, whatever the case of the id in its record.
export function localCopyOf<T extends { webWorkspaceId?: unknown }>(projects: readonly T[], workspaceId: string): T | undefined {
  const id = workspaceId.toLowerCase();
  return projects.find((p) => typeof p.webWorkspaceId === 'string' && p.webWorkspaceId.toLowerCase() === id);
}

// The window-wide download jobs. A job belongs to the cloud generation it started in: once
// the cloud switch goes off or its generation changes, its events and its answer change
// nothing. Events are subscribed to once per window (again at the next start when that
// failed). With no workspaces dialog open, a failure is told in a toast.
export interface WebDownloadState {
  jobs: Jobs;
  generations: Record<string, number>;
  names: Record<string, string>;
  dialogs: number;
  start(workspaceId: string, name: string): Promise<void>;
  cancel(workspaceId: string): void;
  dialogOpened(): () => void;
}

let subscribed: Promise<boolean> | null = null;

const current = (id: string) => {
  const cloud = useCloudStore.getState();
  return cloud.cloudEnabled === true && useWebDownloadStore.getState().generations[id] === cloud.cloudGeneration;
};

function onEvent(payload: unknown): void {
  const id = (payload as { workspaceId?: unknown } | null)?.workspaceId;
  if (typeof id !== 'string' || !current(id)) return;
  const store = useWebDownloadStore;
  const { jobs, refresh } = foldDownloadEvent(store.getState().jobs, payload);
  const job = jobs[id];
  if (job?.status === 'done') {
    // The biome appears first, then the job says done, so "Open" finds it.
    void useRuntimeStore
      .getState()
      .refreshProjects()
      .then(() => {
        if (current(id)) store.setState({ jobs: { ...store.getState().jobs, [id]: job } });
      });
    return;
  }
  store.setState({ jobs });
  if (refresh) void useRuntimeStore.getState().refreshProjects();
  if (job?.status === 'error' && store.getState().dialogs === 0) {
    toast.error(
      tr('nav:webWorkspaces.failedToast', { name: store.getState().names[id] || id, reason: downloadErrorText(job.error, (k, v) => tr(`nav:${k}`, v)) }),
    );
  }
}

function subscribe(): Promise<boolean> {
  subscribed ??= onWebDownload(onEvent).then(
    () => true,
    () => {
      subscribed = null;
      return false;
    },
  );
  return subscribed;
}

export const useWebDownloadStore = create<WebDownloadState>()((set, get) => ({
  jobs: {},
  generations: {},
  names: {},
  dialogs: 0,
  async start(id, name) {
    const cloud = useCloudStore.getState();
    if (cloud.cloudEnabled !== true || get().jobs[id]?.status === 'running') return;
    set({
      generations: { ...get().generations, [id]: cloud.cloudGeneration },
      names: { ...get().names, [id]: name },
      jobs: { ...get().jobs, [id]: { status: 'running', done: 0, total: 0 } },
    });
    await subscribe();
    if (!current(id)) return;
    try {
      await quamorWebDownload(id);
    } catch (error) {
      if (current(id)) set({ jobs: { ...get().jobs, [id]: { status: 'error', error: errorText(error) } } });
    }
  },
  cancel(id) {
    void quamorWebDownloadCancel(id);
  },
  dialogOpened() {
    set({ dialogs: get().dialogs + 1 });
    return () => set({ dialogs: Math.max(0, get().dialogs - 1) });
  },
}));
