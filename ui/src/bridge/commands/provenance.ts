// Provenance: snapshots of the workspace.
import { orThrow, orValue } from '../call';

export const commitWorkspaceSnapshot = (message: string) =>
  orValue<'commit_workspace_snapshot', boolean>(() => false, 'commit_workspace_snapshot', { message });

// A file an agent wrote, with what it wrote, for the provenance trail.
export interface ProvenanceInput {
  path: string;
  tool: string;
  content: string | null;
  diff: string | null;
  log: string;
  sessionId: string | null;
  model: string | null;
  directory: string | null;
}
export const recordProvenance = (record: ProvenanceInput) =>
  orThrow<'record_provenance', void>('record_provenance', { ...record }, 'not running in the desktop app');

// The recorded versions of one file, oldest first.
export interface ProvenanceRecord {
  version: number;
  tool: string;
  ts: number;
  model?: string | null;
  env?: {
    python?: string | null;
    platform?: string | null;
    app?: string | null;
    packages?: { hash: string; count: number } | null;
  } | null;
  log?: string | null;
  content?: string | null;
  diff?: string | null;
  runId?: string | null;
  sessionId?: string | null;
}
export const listProvenance = (path: string) => orThrow<'list_provenance', ProvenanceRecord[]>('list_provenance', { path });
export const readEnvLockfile = (hash: string) => orThrow<'read_env_lockfile', string>('read_env_lockfile', { hash });
