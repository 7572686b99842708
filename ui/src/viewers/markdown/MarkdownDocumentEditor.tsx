import type { EditorInput } from '../types';

export default function MarkdownDocumentEditor(props: EditorInput) {
  return <pre>{props.text}</pre>;
}
