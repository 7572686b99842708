import { expect, test } from 'vitest';
import type { Block } from '../../agents/conversation/thread';
import { callSteps, placeSteps, stepMatches } from './calls';
import { plainText } from './text';

const blocks: Block[] = [
  { kind: 'user', text: '## Fit **the** [model](http://x)', created: 0 },
  { kind: 'reasoning', text: 'thinking' },
  { kind: 'agent', markdown: 'Running it', created: 0, completed: 1000 },
  { kind: 'tool-call', tool: 'bash', title: 'pytest', command: 'pytest -q', status: 'failed', output: '\n3 failed\nmore', startedAt: 1000, endedAt: 3000 },
  { kind: 'tool-call', tool: 'read', title: 'a.csv', filePath: '/w/a.csv', status: 'success' },
  { kind: 'compaction', auto: true, at: 0 },
  { kind: 'user', text: 'again', created: 4000 },
];

test('steps from blocks: lanes, payloads, first output line, turns; reasoning left out', () => {
  const steps = callSteps(blocks);
  expect(steps.map((s) => [s.label, s.turn])).toEqual([
    ['USER', 1],
    ['ASSISTANT', 1],
    ['TOOL', 1],
    ['TOOL', 1],
    ['SYSTEM', 1],
    ['USER', 2],
  ]);
  expect(steps[0].text).toBe('Fit the model');
  expect(steps[2]).toMatchObject({ tool: 'bash', payload: 'pytest -q', result: '3 failed', failed: true });
  expect(steps[3].payload).toBe('/w/a.csv');
  expect(steps[4].text).toBe('COMPACTED');
  expect(steps.filter((s) => stepMatches(s, 'A.CSV')).map((s) => s.tool)).toEqual(['read']);
});

test('with durations a step without times sits right after the previous one; without, equal slots', () => {
  const steps = callSteps(blocks);
  const placed = placeSteps(steps, true);
  expect(placed[2].left).toBeCloseTo(0.25);
  expect(placed[2].width).toBeCloseTo(0.5);
  expect(placed[3].left).toBeCloseTo(0.75);
  expect(placed[4].left).toBeCloseTo(placed[3].left + placed[3].width);
  expect(placeSteps(steps, false).map((p) => p.left)).toEqual([0, 1 / 6, 2 / 6, 3 / 6, 4 / 6, 5 / 6]);
});

test('markdown reduced to plain text', () => {
  expect(plainText('> - [x] **Done** with `code`\n\n```py\nx=1\n```\n1. _next_ ~~old~~')).toBe('Done with code next old');
});
