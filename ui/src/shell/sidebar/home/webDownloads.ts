// Downloads of web-app workspaces as biomes: the state of each job, folded from the
// backend's "quamor-web-download" events, and the sentences their errors show.
export type Job =
  | { status: 'running'; done: number; total: number }
  | { status: 'done'; missing: number }
  | { status: 'error'; error: string };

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

export function downloadErrorText(error: string, t: (key: string, values?: Record<string, unknown>) => string): string {
  if (error === 'signed_out' || error === 'not_found' || error === 'already_running') return t(`webWorkspaces.errors.${error}`);
  return t('webWorkspaces.errors.other', { detail: error });
}

// A biome downloaded from a workspace, whatever the case of the id in its record.
export function localCopyOf<T extends { webWorkspaceId?: unknown }>(projects: readonly T[], workspaceId: string): T | undefined {
  const id = workspaceId.toLowerCase();
  return projects.find((p) => typeof p.webWorkspaceId === 'string' && p.webWorkspaceId.toLowerCase() === id);
}
