// The growing text of a streamed reply, read by the message that shows it. While a reply
// streams, each of its deltas changes nothing in the thread but the text of its last message;
// the pane then keeps giving the thread the blocks it last drew, so the thread, its turns and
// their rows are not drawn again at every delta, and the streamed message reads its latest
// text itself through this context.
import { createContext } from 'react';
import type { Block } from '../../agents/conversation/thread';

type Agent = Extract<Block, { kind: 'agent' }>;

export interface LiveTexts {
  subscribe(listener: () => void): () => void;
  // The latest text of a message drawn from `block`, or the block's own once the thread no
  // longer holds that message where it was drawn.
  markdown(block: Agent): string;
  // Told in the message's layout effect after it drew a new text, before the frame paints it.
  drawn(): void;
}

export const LiveTextContext = createContext<LiveTexts | null>(null);

// The same message, whatever its text: every field but the text is the same.
export function sameButText(a: Block, b: Block): boolean {
  if (a === b) return true;
  if (a.kind !== 'agent' || b.kind !== 'agent') return false;
  const x = a as unknown as Record<string, unknown>;
  const y = b as unknown as Record<string, unknown>;
  const keys = Object.keys(x);
  if (keys.length !== Object.keys(y).length) return false;
  return keys.every((k) => k === 'markdown' || (k in y && Object.is(x[k], y[k])));
}

// Whether `after` holds the blocks of `before`, in the same places, only the text of its last
// block, a message, having changed: the message a turn streams, which alone is drawn again.
export function onlyTextChanged(before: readonly Block[], after: readonly Block[]): boolean {
  if (before === after) return true;
  const last = before.length - 1;
  if (after.length !== before.length || last < 0) return false;
  for (let i = 0; i < last; i += 1) if (before[i] !== after[i]) return false;
  return sameButText(before[last], after[last]);
}
