// Provenance: snapshots of the workspace.
import { orValue } from '../call';

export const commitWorkspaceSnapshot = (message: string) =>
  orValue<boolean>(() => false, 'commit_workspace_snapshot', { message });
