import type { ViewerInput } from './types';

export default function MoleculeViewer(props: ViewerInput) {
  return <div className="viewer-pending">{props.filename}</div>;
}
