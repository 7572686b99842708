import type { ViewerInput } from './types';

export default function TableViewer(props: ViewerInput) {
  return <div className="viewer-pending">{props.filename}</div>;
}
