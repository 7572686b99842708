// Stand-in for the markdown renderer until it lands: the text as it stands, pre-wrapped.
import type { JSX } from 'react';
export function Markdown(props: { text: string; baseDir?: string | null }): JSX.Element {
  return <div style={{ whiteSpace: 'pre-wrap' }}>{props.text}</div>;
}
