import { describe, expect, test } from 'vitest';
import { insertReview, reviewOutcome, reviewPrompt } from './review';
import type { Thread } from './thread';

const parent: Thread = {
  loaded: true,
  blocks: [
    { kind: 'user', text: 'make the plot' },
    { kind: 'agent', markdown: 'done', messageID: 'a1' },
    { kind: 'status-line', text: 'Done', tone: 'done' },
    { kind: 'user', text: 'next question' },
    { kind: 'agent', markdown: 'answer', messageID: 'a2' },
  ],
  index: { 'text:a1': 1, 'text:a2': 4 },
};

describe('the background review', () => {
  test('a review without a reviewer block after success goes before the next user message, keys kept in step', () => {
    const block = reviewOutcome({ blocks: [{ kind: 'agent', markdown: 'looked' }], index: {}, loaded: true }, 'success');
    expect(block).toEqual({ kind: 'reviewer', findings: [], note: 'Background review finished without a structured result.' });
    const t = insertReview(parent, block!, 'a1');
    expect(t.blocks.map((b) => b.kind)).toEqual(['user', 'agent', 'status-line', 'reviewer', 'user', 'agent']);
    expect(t.index).toEqual({ 'text:a1': 1, 'text:a2': 5 });
    expect(t.blocks[t.index['text:a2']]).toMatchObject({ markdown: 'answer' });
  });

  test('its own findings are kept; a cancelled review leaves nothing; an unknown checkpoint appends', () => {
    const own = { kind: 'reviewer' as const, findings: [{ level: 'error' as const, title: 'Wrong units' }] };
    expect(reviewOutcome({ blocks: [own], index: {}, loaded: true }, 'failure')).toBe(own);
    expect(reviewOutcome(undefined, 'cancelled')).toBeNull();
    expect(insertReview(parent, own, 'missing').blocks.at(-1)).toBe(own);
  });

  test('the prompt names the checkpoint files', () => {
    expect(reviewPrompt(['a.py']).split('\n').slice(1)).toEqual([
      '',
      'Checkpoint files reported by the completed turn:',
      '- a.py',
      'Review this checkpoint only. Do not treat an absent Git HEAD or baseline as a finding by itself.',
    ]);
  });
});
