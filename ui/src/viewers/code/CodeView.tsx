export default function CodeView(props: { text: string; language?: string }) {
  return <pre>{props.text}</pre>;
}
