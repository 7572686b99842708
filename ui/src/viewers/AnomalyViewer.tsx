import type { ViewerInput } from './types';

export default function AnomalyViewer(props: ViewerInput) {
  return <div className="viewer-pending">{props.filename}</div>;
}
