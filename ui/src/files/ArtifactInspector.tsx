// The inspector: what an agent presented or wrote, shown beside its conversation. A
// notebook opens in the notebook editor; any other file in the file viewer pane, with the
// text the agent wrote when its tool call carried it, so nothing is read twice.
import type { JSX } from 'react';
import { NotebookEditor } from '../notebooks/NotebookEditor';
import { FileViewerPane } from './FileViewerPane';
import { descriptorFor } from './kinds';

export function ArtifactInspector(props: { path: string; content?: string; workspaceDir: string | null; onClose: () => void }): JSX.Element {
  const descriptor = descriptorFor(props.path, props.content);
  if (descriptor.type === 'notebook') {
    return <NotebookEditor path={descriptor.path} root="workspace" onClose={props.onClose} compactHeader />;
  }
  const { type: _type, ...file } = descriptor;
  return <FileViewerPane file={file} workspaceDir={props.workspaceDir} embedded onClose={props.onClose} />;
}
