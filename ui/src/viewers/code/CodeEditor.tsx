import type { EditorInput } from '../types';

export default function CodeEditor(props: EditorInput) {
  return <pre>{props.text}</pre>;
}
