// Stand-in for the file, notebook and editor panes until their owner lands.
import type { JSX } from 'react';
export function ContentPane(props: {
  leafId: string;
  content: { kind: 'files' | 'notebook' | 'editor'; path?: string; root?: string };
}): JSX.Element {
  return <div className="content-pane" data-testid="content-pane" data-leaf={props.leafId} data-kind={props.content.kind} />;
}
