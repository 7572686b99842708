// A content leaf of the Live screen's pane layout: a file browser in picker mode, a
// notebook, or a file opened straight into its editor with autosave.
import { useState, type JSX } from 'react';
import { NotebookEditor } from '../notebooks/NotebookEditor';
import { FileBrowser } from './FileBrowser';
import { FileViewerPane } from './FileViewerPane';
import { isNotebook } from './kinds';
import { baseName } from '../base/paths';

type Content = { kind: 'files' | 'notebook' | 'editor'; path?: string; root?: string };

export function ContentPane(props: { leafId: string; content: Content }): JSX.Element {
  // A file chosen in the picker opens in this same leaf; closing it returns to the picker.
  const [chosen, setChosen] = useState<Content | null>(null);
  const content = chosen ?? props.content;
  const back = chosen ? () => setChosen(null) : undefined;
  if (content.kind === 'files' || !content.path) {
    return (
      <div className="content-pane" data-leaf={props.leafId}>
        <FileBrowser onOpenFile={(path) => setChosen({ kind: isNotebook(path) ? 'notebook' : 'editor', path, root: 'base' })} />
      </div>
    );
  }
  const root = content.root === 'home' ? 'home' : content.root === 'base' ? 'base' : undefined;
  if (content.kind === 'notebook') {
    return (
      <div className="content-pane" data-leaf={props.leafId}>
        <NotebookEditor path={content.path} root={root ?? 'workspace'} onClose={back} compactHeader />
      </div>
    );
  }
  return (
    <div className="content-pane" data-leaf={props.leafId}>
      <FileViewerPane file={{ path: content.path, filename: baseName(content.path), artifact: 'report', root }} compactHeader startEditing onClose={back} />
    </div>
  );
}
