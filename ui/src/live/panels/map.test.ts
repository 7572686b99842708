import { expect, test } from 'vitest';
import type { Block } from '../../agents/conversation/thread';
import { mapTurns, needsFullDetails, placeOf, toolIcon } from './map';

test.each([
  ['mcp__google-drive__search', 'connector', 'google-drive'],
  ['knowledge-brain_lookup', 'connector', 'knowledge-brain'],
  ['mcp__', 'verb', undefined],
  ['bash', 'terminal', undefined],
  ['run_r', 'terminal', undefined],
  ['read_file', 'file', undefined],
  ['webfetch', 'globe', undefined],
  ['search_brain', 'search', undefined],
  ['ask_user', 'question', undefined],
  ['sleep', 'clock', undefined],
  ['edit', 'verb', undefined],
])('the icon of %s is %s', (tool, icon, server) => {
  expect(toolIcon(tool)).toEqual(server ? { icon, server } : { icon });
});

test.each([
  [['short', undefined], false],
  [['x'.repeat(600)], false],
  [['x'.repeat(601)], true],
  [['1\n2\n3\n4\n5\n6\n7\n8\n9'], false],
  [['1\n2\n3\n4\n5\n6\n7\n8\n9\n10'], true],
])('full details hidden for %j: %s', (texts, hidden) => expect(needsFullDetails(texts)).toBe(hidden));

test('turns carry their calls, reply, other blocks, duration and state', () => {
  const blocks: Block[] = [
    { kind: 'user', text: 'first', agent: 'reviewer', created: 1_000 },
    { kind: 'reasoning', text: 'hidden' },
    { kind: 'tool-call', tool: 'bash', title: 'ls', status: 'success' },
    { kind: 'artifact', path: '/w/a.md', filename: 'a.md', artifact: 'markdown', tool: 'write' },
    { kind: 'agent', markdown: 'done', created: 2_000, completed: 6_000 },
    { kind: 'user', text: 'second', created: 7_000 },
    { kind: 'agent', markdown: 'working on it', created: 8_000 },
  ];
  const [one, two] = mapTurns(blocks, { working: true, waiting: true });
  expect([one.agent, one.calls.length, one.others.map((b) => b.kind), one.reply, one.durationMs, one.state]).toEqual([
    'reviewer',
    1,
    ['artifact'],
    'done',
    5_000,
    'success',
  ]);
  expect([two.index, two.state, two.durationMs]).toEqual([2, 'waiting-approval', null]);
  // At rest an unfinished last reply is not called a success.
  expect(mapTurns(blocks, { working: false, waiting: false })[1].state).toBe('pending');
});

test.each([
  [500, [1_000, 2_000], 0],
  [1_500, [1_000, 2_000], 1],
  [2_500, [1_000, 2_000], 2],
  [1_500, [1_000, null, 3_000], 2],
])('a branch started at %s, with turns starting at %j, sits before turn index %s', (at, starts, want) => expect(placeOf(at, starts)).toBe(want));

test('the stored trajectory width is read only when it is a sensible width', async () => {
  const { readTrajectoryWidth, saveTrajectoryWidth } = await import('./trajectoryWidth');
  const store = (v: string | null) => ({ getItem: () => v });
  expect(['420', '420.6', 'wide', '-5', '1e9', null].map((v) => readTrajectoryWidth(store(v)))).toEqual([420, 421, null, null, null, null]);
  const kept: string[] = [];
  saveTrajectoryWidth({ setItem: (_k, v) => kept.push(v) }, 90);
  expect(kept).toEqual(['240']);
});
