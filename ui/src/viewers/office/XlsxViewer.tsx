import type { ViewerInput } from '../types';

export default function XlsxViewer(props: ViewerInput) {
  return <div className="viewer-pending">{props.filename}</div>;
}
