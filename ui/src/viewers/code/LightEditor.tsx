import type { EditorInput } from '../types';

export default function LightEditor(props: EditorInput) {
  return <pre>{props.text}</pre>;
}
