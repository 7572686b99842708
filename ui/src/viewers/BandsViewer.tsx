import type { ViewerInput } from './types';

export default function BandsViewer(props: ViewerInput) {
  return <div className="viewer-pending">{props.filename}</div>;
}
