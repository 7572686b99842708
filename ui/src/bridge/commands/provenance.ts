// Provenance: snapshots of the workspace.
import { orThrow, orValue } from '../call';

export const commitWorkspaceSnapshot = (message: string) =>
  orValue<boolean>(() => false, 'commit_workspace_snapshot', { message });

// A file an agent wrote, with what it wrote, for the provenance trail.
export interface ProvenanceInput {
  path: string;
  tool: string;
  content: string | null;
  diff: string | null;
  log: string;
  sessionId: string;
  model: string | null;
  directory: string | null;
}
export const recordProvenance = (record: ProvenanceInput) =>
  orThrow<void>('record_provenance', { ...record }, 'not running in the desktop app');
