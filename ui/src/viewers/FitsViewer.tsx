import type { ViewerInput } from './types';

export default function FitsViewer(props: ViewerInput) {
  return <div className="viewer-pending">{props.filename}</div>;
}
