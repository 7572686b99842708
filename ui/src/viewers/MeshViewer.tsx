import type { ViewerInput } from './types';

export default function MeshViewer(props: ViewerInput) {
  return <div className="viewer-pending">{props.filename}</div>;
}
