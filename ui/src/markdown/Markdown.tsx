// Stand-in for the markdown renderer of the Live screen until it lands on this branch: the
// text is shown as it is, as text, so nothing in it is ever parsed as markup.
import type { JSX } from 'react';

export function Markdown(props: {
  text: string;
  baseDir?: string | null;
  resolveImage?: (path: string) => string;
  onOpenFile?: (path: string) => void;
  variant?: 'chat' | 'document';
}): JSX.Element {
  return <div className="markdown" style={{ whiteSpace: 'pre-wrap' }}>{props.text}</div>;
}
