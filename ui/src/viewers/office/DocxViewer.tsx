import type { ViewerInput } from '../types';

export default function DocxViewer(props: ViewerInput) {
  return <div className="viewer-pending">{props.filename}</div>;
}
