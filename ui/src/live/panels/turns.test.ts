import { expect, test } from 'vitest';
import { currentTurn, turnPreviews } from './turns';

test.each([
  ['near the end: the last turn', [-900, -300, 100], { scrollTop: 1000, clientHeight: 600, scrollHeight: 1640 }, 2],
  ['the last turn above a third of the view', [-900, 150, 400], { scrollTop: 0, clientHeight: 600, scrollHeight: 3000 }, 1],
  ['at the top', [0, 700], { scrollTop: 0, clientHeight: 600, scrollHeight: 3000 }, 0],
])('%s', (_name, tops, view, expected) => expect(currentTurn(tops, view)).toBe(expected));

test('previews: question and last reply as plain text, cut to 240 characters', () => {
  const previews = turnPreviews([
    { kind: 'agent', markdown: 'before any turn' },
    { kind: 'user', text: '**Plot** it' },
    { kind: 'agent', markdown: 'first' },
    { kind: 'agent', markdown: `last ${'x'.repeat(300)}` },
    { kind: 'user', text: 'q2' },
  ]);
  expect(previews).toHaveLength(2);
  expect(previews[0].question).toBe('Plot it');
  expect(previews[0].reply).toHaveLength(240);
  expect(previews[0].reply.endsWith('…')).toBe(true);
  expect(previews[1].reply).toBe('');
});
