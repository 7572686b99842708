// Stand-in for the file viewer pane until it lands.
import type { JSX } from 'react';
export function FileViewerPane(props: {
  file: { path: string; filename: string; artifact?: string; language?: string; root?: 'base' | 'home'; content?: string };
  workspaceDir?: string | null;
  onClose?: () => void;
}): JSX.Element {
  return (
    <section aria-label={props.file.filename}>
      <button type="button" onClick={props.onClose}>
        ×
      </button>
      <pre>{props.file.path}</pre>
    </section>
  );
}
