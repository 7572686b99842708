import type { ViewerInput } from './types';

export default function QcodeViewer(props: ViewerInput) {
  return <div className="viewer-pending">{props.filename}</div>;
}
