import type { ViewerInput } from './types';

export default function DosViewer(props: ViewerInput) {
  return <div className="viewer-pending">{props.filename}</div>;
}
