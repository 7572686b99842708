import type { ViewerInput } from '../types';

export default function MarkdownPage(props: ViewerInput) {
  return <div className="viewer-pending">{props.filename}</div>;
}
