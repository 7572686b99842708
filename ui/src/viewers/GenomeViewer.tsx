import type { ViewerInput } from './types';

export default function GenomeViewer(props: ViewerInput) {
  return <div className="viewer-pending">{props.filename}</div>;
}
