// The runs index and saved-result reads as every host reaches them: the desktop window
// through its commands, the gateway web client through the gateway's "/v1" paths, and any
// other page not at all. Failures read as "nothing there", never as an error: the screens
// show an empty page or "(log unavailable)".
import {
  artifactEnvLockfileCmd,
  artifactHistoryCmd,
  emptyRunPage,
  listRuns,
  queryRunsCmd,
  readRunLog,
  type RunPage,
  type RunRecord,
  type RunQuery,
} from './commands';
import { gatewayGet } from './gateway';
import { isDesktopShell, isWebClient } from './host';

export function runsQueryPath(query: RunQuery): string {
  return `/v1/runs/query?q=${encodeURIComponent(JSON.stringify(query))}`;
}

export function runLogPath(hash: string): string {
  return `/v1/runs/log?hash=${encodeURIComponent(hash)}`;
}

function isRunPage(value: unknown): value is RunPage {
  const page = value as RunPage | null;
  return !!page && typeof page === 'object' && Array.isArray(page.rows) && !!page.facets;
}

export async function queryRuns(query: RunQuery): Promise<RunPage> {
  try {
    let page: unknown = null;
    if (isWebClient) page = await gatewayGet<RunPage>(runsQueryPath(query));
    else if (isDesktopShell) page = await queryRunsCmd(query);
    if (!isRunPage(page)) return emptyRunPage();
    return {
      rows: page.rows,
      total: page.total ?? page.rows.length,
      facets: { status: page.facets.status ?? [], surface: page.facets.surface ?? [] },
      ...(page.next ? { next: page.next } : {}),
    };
  } catch {
    return emptyRunPage();
  }
}

export async function readLog(hash: string): Promise<string | null> {
  try {
    if (isWebClient) {
      const text = await gatewayGet<string>(runLogPath(hash));
      return typeof text === 'string' ? text : null;
    }
    if (isDesktopShell) return await readRunLog(hash);
  } catch {
    // An unreadable log is shown as unavailable.
  }
  return null;
}

export async function artifactHistory(workspace: string, path: string): Promise<unknown[]> {
  if (isWebClient) {
    const q = new URLSearchParams({ workspace, path });
    return (await gatewayGet<unknown[]>(`/v1/artifacts/history?${q.toString()}`)) ?? [];
  }
  return artifactHistoryCmd(workspace, path);
}

export async function artifactEnvLockfile(workspace: string, hash: string): Promise<string> {
  if (isWebClient) {
    const q = new URLSearchParams({ workspace, hash });
    return (await gatewayGet<string>(`/v1/artifacts/env-lockfile?${q.toString()}`)) ?? '';
  }
  return artifactEnvLockfileCmd(workspace, hash);
}

// One run by its id: the runs index first, and when it has no such row (an index that is
// not built yet, or a command this build lacks) the desktop's plain list of recorded runs,
// which knows the command at least.
export async function findRun(runId: string): Promise<RunRecord | null> {
  const page = await queryRuns({ runId, search: '', limit: 1 });
  const row = page.rows.find((r) => r.runId === runId);
  if (row) return row;
  if (!isDesktopShell || isWebClient) return null;
  try {
    const listed = (await listRuns()).find((r) => r.runId === runId);
    return listed ? { ts: 0, status: 'ok', ...listed } : null;
  } catch {
    return null;
  }
}
