import type { ViewerInput } from './types';

export default function PhaseViewer(props: ViewerInput) {
  return <div className="viewer-pending">{props.filename}</div>;
}
