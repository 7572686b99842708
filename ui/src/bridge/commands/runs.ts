// Run records: workflow definitions and their runs. The lists keep only entries that parse
// as what they claim to be, so one damaged file never empties a gallery.
import { call, orThrow, orValue } from '../call';
import { gatewayGet } from '../gateway';
import { isWebClient } from '../host';
import { list, nul } from './shared';

interface WorkflowLike {
  name?: unknown;
  id?: unknown;
  nodes?: unknown;
}
export async function listWorkflowFiles(): Promise<string[]> {
  const texts = await orThrow<'workflows_list', string[]>('workflows_list');
  const parsed: { text: string; name: string }[] = [];
  for (const text of texts) {
    try {
      const value = JSON.parse(text) as WorkflowLike | null;
      if (!value || typeof value !== 'object' || typeof value.id !== 'string' || typeof value.name !== 'string') {
        continue;
      }
      // A definition holds its boxes under `nodes`; the full check is the interface's own.
      if (!Array.isArray(value.nodes)) continue;
      parsed.push({ text, name: value.name });
    } catch {
      // A definition that does not parse is skipped, not fatal to the gallery.
    }
  }
  parsed.sort((a, b) => a.name.localeCompare(b.name));
  return parsed.map((p) => p.text);
}
export async function readWorkflowFile(id: string): Promise<string> {
  const text = await orThrow<'workflow_read', string>('workflow_read', { id });
  let readId: unknown;
  try {
    readId = (JSON.parse(text) as WorkflowLike | null)?.id;
  } catch {
    readId = undefined;
  }
  if (readId !== id) throw new Error(`${id}: not a workflow of this folder`);
  return text;
}
export const saveWorkflowFile = (id: string, json: string) => orThrow<'workflow_save', void>('workflow_save', { id, json });
export const deleteWorkflowFolder = (id: string) => orThrow<'workflow_delete', void>('workflow_delete', { id });
export const workflowAgentsFolder = (id: string) => orThrow<'workflow_dir', string>('workflow_dir', { id });
export async function listWorkflowRunFiles(id: string, limit = 20): Promise<string[]> {
  const texts = await orThrow<'workflow_runs', string[]>('workflow_runs', { id, limit });
  return texts.filter((text) => {
    try {
      const run = JSON.parse(text) as Record<string, unknown> | null;
      return (
        !!run &&
        run.version === 1 &&
        typeof run.id === 'string' &&
        typeof run.workflowId === 'string' &&
        typeof run.status === 'string' &&
        Array.isArray(run.steps)
      );
    } catch {
      return false;
    }
  });
}
export const readWorkflowRunFile = (id: string, runId: string) => orValue<'workflow_run', string | null>(nul, 'workflow_run', { id, runId });
export const conversationWorkflowRunFiles = (sessionId: string) =>
  orValue<'workflow_conversation_runs', string[]>(list(), 'workflow_conversation_runs', { sessionId });
export const saveWorkflowRunFile = (id: string, runId: string, json: string) => orThrow<'workflow_save_run', void>('workflow_save_run', { id, runId, json });
export const pickWorkflowInput = (id: string, runId: string) => orThrow<'workflow_pick_input', string | null>('workflow_pick_input', { id, runId });
export const workflowFromNotebook = (path: string) => call<'workflow_from_notebook', string>('workflow_from_notebook', { path });

// A run the agent started from a conversation, recorded once its call has finished.
export interface RunRecordInput {
  command: string;
  log: string;
  startedAt: number;
  endedAt: number;
  status: 'ok' | 'failed';
  surface: string;
  sessionId: string;
  model: string | null;
  directory: string | null;
}
export const recordRun = (run: RunRecordInput) => orThrow<'record_run', void>('record_run', { ...run });

// The runs index: one page of recorded runs, newest first, with the facet counts.
export interface RunFile {
  path: string;
  size: number;
}
export interface RunRecord {
  runId: string;
  ts: number;
  status: string;
  surface?: string | null;
  command: string;
  wallMs?: number | null;
  sessionId?: string | null;
  env?: {
    python?: string | null;
    platform?: string | null;
    app?: string | null;
    hardware?: { gpu?: string[] | null; cpu?: string | null; accelerator?: string | null } | null;
    packages?: { count: number; hash: string } | null;
  } | null;
  remoteHardware?: string | null;
  host?: string | null;
  jobId?: string | null;
  logHash?: string | null;
  code?: RunFile[];
  inputs?: RunFile[];
  outputs?: RunFile[];
}
export interface FacetCount {
  value: string;
  count: number;
}
export interface RunPage {
  rows: RunRecord[];
  total: number;
  facets: { status: FacetCount[]; surface: FacetCount[] };
  next?: { ts: number; rowid: number } | null;
}
export interface RunQuery {
  sessionId?: string;
  runId?: string;
  search: string;
  status?: string;
  surface?: string;
  sinceTs?: number;
  beforeTs?: number;
  beforeRowid?: number;
  limit: number;
}
export const emptyRunPage = (): RunPage => ({ rows: [], total: 0, facets: { status: [], surface: [] } });
export const queryRunsCmd = (query: RunQuery) => orThrow<'query_runs_cmd', RunPage>('query_runs_cmd', { query });
export const listRuns = () => orValue<'list_runs', { runId: string; command: string }[]>(list(), 'list_runs');
export const readRunLog = (hash: string) => orValue<'read_run_log', string | null>(nul, 'read_run_log', { hash });

// Saved results: every recorded version of the files agents produced.
export interface ArtifactRow {
  workspace: string;
  path: string;
  version: number;
  baseRel?: string | null;
  sessionId?: string | null;
}
export interface ArtifactVersion {
  version: number;
  snapshot?: { size: number } | null;
  runId?: string | null;
  sessionId?: string | null;
  ts: number;
}
// The saved-result reads go through the gateway's "/v1/artifacts" paths in the web client.
function artifactsPath(word: string, keys: Record<string, string | number>): string {
  const query = new URLSearchParams();
  for (const [key, value] of Object.entries(keys)) query.set(key, String(value));
  return `/v1/artifacts/${word}?${query.toString()}`;
}
export interface ArtifactQuery {
  search: string;
  offset: number;
  limit: number;
  scope?: string;
}
export async function queryArtifactsCmd(query: ArtifactQuery): Promise<{ rows: ArtifactRow[]; total: number }> {
  if (isWebClient) {
    const page = await gatewayGet<{ rows?: ArtifactRow[]; total?: number }>(artifactsPath('query', { q: JSON.stringify(query) }));
    const rows = Array.isArray(page?.rows) ? page.rows : [];
    return { rows, total: typeof page?.total === 'number' ? page.total : rows.length };
  }
  return orThrow<'query_artifacts_cmd', { rows: ArtifactRow[]; total: number }>('query_artifacts_cmd', { query });
}
export async function artifactVersionsCmd(workspace: string, path: string): Promise<ArtifactVersion[]> {
  if (isWebClient) {
    const versions = await gatewayGet<ArtifactVersion[]>(artifactsPath('versions', { workspace, path }));
    return Array.isArray(versions) ? versions : [];
  }
  return orThrow<'artifact_versions_cmd', ArtifactVersion[]>('artifact_versions_cmd', { workspace, path });
}
export async function artifactSnapshotPathCmd(workspace: string, path: string, version: number): Promise<string> {
  if (isWebClient) {
    const snapshot = await gatewayGet<string>(artifactsPath('snapshot', { workspace, path, version }));
    if (typeof snapshot !== 'string' || !snapshot) throw new Error('saved version unavailable');
    return snapshot;
  }
  return orThrow<'artifact_snapshot_path_cmd', string>('artifact_snapshot_path_cmd', { workspace, path, version });
}
export async function artifactCompareCmd(workspace: string, path: string, version: number): Promise<boolean> {
  if (isWebClient) return (await gatewayGet<boolean>(artifactsPath('compare', { workspace, path, version }))) === true;
  return orThrow<'artifact_compare_cmd', boolean>('artifact_compare_cmd', { workspace, path, version });
}
export const artifactHistoryCmd = (workspace: string, path: string) => orThrow<'artifact_history_cmd', unknown[]>('artifact_history_cmd', { workspace, path });
export const artifactEnvLockfileCmd = (workspace: string, hash: string) =>
  orThrow<'artifact_env_lockfile_cmd', string>('artifact_env_lockfile_cmd', { workspace, hash });
