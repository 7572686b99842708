import type { ViewerInput } from '../types';

export default function PptxViewer(props: ViewerInput) {
  return <div className="viewer-pending">{props.filename}</div>;
}
