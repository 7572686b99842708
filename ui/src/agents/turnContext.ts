// The interface's own text ahead of a person's words: the context one turn carries (the
// help screen's state, a hand-off). Neither the engine nor an outside agent has a field for
// it, so it travels at the head of the prompt, fenced with its length, and is taken off
// again wherever a history is shown, so the thread holds only what the person wrote.

const OPEN = /^<quamor_turn_context length="(\d+)">\n/;
const CLOSE = '</quamor_turn_context>';

export function turnContextBlock(context: string): string {
  return `<quamor_turn_context length="${context.length}">\n${context}${CLOSE}`;
}

// The prompt text the engine receives: the fenced context, a blank line, the person's text.
export function withTurnContext(text: string, context: string | undefined): string {
  return context ? `${turnContextBlock(context)}\n\n${text}` : text;
}

// The person's text of a prompt that may start with a fenced context. The stated length
// finds the end even when the context itself holds the closing tag.
export function withoutTurnContext(text: string): string {
  const head = OPEN.exec(text);
  if (!head) return text;
  const rest = text.slice(head[0].length);
  const n = Number(head[1]);
  const end = rest.startsWith(CLOSE, n) ? n + CLOSE.length : rest.indexOf(CLOSE) >= 0 ? rest.indexOf(CLOSE) + CLOSE.length : -1;
  return end < 0 ? text : rest.slice(end).replace(/^\s+/, '');
}
