// The turn navigator's arithmetic: which turn is current for a scroll position, and the
// preview of a turn.
import type { Block } from '../../agents/conversation/thread';
import { cut, plainText } from './text';

export const END_SLACK_PX = 48;
export const PREVIEW_LIMIT = 240;

// `tops` are the turns' tops relative to the top of the visible part.
export function currentTurn(tops: readonly number[], view: { scrollTop: number; clientHeight: number; scrollHeight: number }): number {
  if (tops.length === 0) return -1;
  if (view.scrollHeight - view.scrollTop - view.clientHeight <= END_SLACK_PX) return tops.length - 1;
  let current = 0;
  tops.forEach((top, i) => {
    if (top < view.clientHeight / 3) current = i;
  });
  return current;
}

export interface TurnPreview {
  question: string;
  reply: string;
}

// The turns of a thread with their texts as written: each starts at a user block, and its
// reply is the last agent reply of the turn. Cheap enough for every frame of a streamed
// reply; the plain-text preview is made only for a turn that is shown.
export function turnTexts(blocks: readonly Block[]): TurnPreview[] {
  const turns: TurnPreview[] = [];
  for (const b of blocks) {
    if (b.kind === 'user') turns.push({ question: b.text, reply: '' });
    else if (b.kind === 'agent' && turns.length > 0 && b.markdown.trim()) turns[turns.length - 1].reply = b.markdown;
  }
  return turns;
}

// How many turns a thread has: one per user message.
export function turnCount(blocks: readonly Block[]): number {
  let n = 0;
  for (const b of blocks) if (b.kind === 'user') n += 1;
  return n;
}

// A turn's preview: its question and reply as plain text, cut to the preview's length.
export const previewOf = (turn: TurnPreview): TurnPreview => ({
  question: cut(plainText(turn.question), PREVIEW_LIMIT),
  reply: cut(plainText(turn.reply), PREVIEW_LIMIT),
});

// The previews of every turn of a thread.
export function turnPreviews(blocks: readonly Block[]): TurnPreview[] {
  return turnTexts(blocks).map(previewOf);
}
