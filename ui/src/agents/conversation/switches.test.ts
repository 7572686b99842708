// The rules behind the turn switches: the stall guard's partial changes, the stall lines a
// thread drops, and which conversations keep agents from being changed, with the sentence.
import { describe, expect, test } from 'vitest';
import { DEFAULT_STALL } from './stall';
import { mergeStallGuard, withoutStallLines, writeBlockers, writeBusyMessage, type BlockerInputs } from './switches';
import type { Thread } from './thread';

describe('a partial change of the stall guard', () => {
  test.each([
    ['switches the guard on, the rest kept', { enabled: true }, { ...DEFAULT_STALL, enabled: true }],
    ['rounds the silence', { silenceMinutes: 29.6 }, { ...DEFAULT_STALL, silenceMinutes: 30 }],
    ['clamps a silence below one minute', { silenceMinutes: 0 }, { ...DEFAULT_STALL, silenceMinutes: 1 }],
    ['clamps a silence above a day', { silenceMinutes: 5000 }, { ...DEFAULT_STALL, silenceMinutes: 1440 }],
    ['clamps an infinite silence', { silenceMinutes: Infinity }, { ...DEFAULT_STALL, silenceMinutes: 1440 }],
    ['clamps a threshold of one', { repeatThreshold: 1 }, { ...DEFAULT_STALL, repeatThreshold: 2 }],
    ['clamps a threshold above a hundred', { repeatThreshold: 101 }, { ...DEFAULT_STALL, repeatThreshold: 100 }],
    ['ignores a number that is not one', { repeatThreshold: NaN }, DEFAULT_STALL],
    ['ignores a switch that is not a boolean', { channelBEnabled: 'no' as unknown as boolean }, DEFAULT_STALL],
  ])('%s', (_name, partial, want) => {
    expect(mergeStallGuard(DEFAULT_STALL, partial)).toEqual(want);
  });
});

test('a thread drops one stall line by its key, or every one, and its keyed positions follow', () => {
  const thread: Thread = {
    blocks: [
      { kind: 'user', text: 'go' },
      { kind: 'status-line', text: 'silent', tone: 'error', stall: { key: 'A' } },
      { kind: 'agent', markdown: 'hi' },
      { kind: 'status-line', text: 'loop', tone: 'error', stall: { key: 'B:x' } },
      { kind: 'status-line', text: 'Send failed: no', tone: 'error' },
      { kind: 'reasoning', text: 'hm' },
    ],
    index: { 'text:p1': 2, 'reasoning:r1': 5 },
    loaded: true,
  };
  const one = withoutStallLines(thread, 'A');
  expect(one.blocks.map((b) => b.kind)).toEqual(['user', 'agent', 'status-line', 'status-line', 'reasoning']);
  expect(one.index).toEqual({ 'text:p1': 1, 'reasoning:r1': 4 });
  const all = withoutStallLines(thread);
  expect(all.blocks.map((b) => (b.kind === 'status-line' ? b.text : b.kind))).toEqual(['user', 'agent', 'Send failed: no', 'reasoning']);
  expect(all.index).toEqual({ 'text:p1': 1, 'reasoning:r1': 3 });
  expect(withoutStallLines(all)).toBe(all);
});

describe('work that keeps agents from being changed', () => {
  const base: BlockerInputs = {
    sessions: [
      { id: 'root', title: 'Fit the curve', directory: '/lib/biomes/Yeast/2026-01-01' },
      { id: 'sub', title: 'Subagent', directory: '/lib/biomes/Yeast/2026-01-01', parentId: 'root' },
      { id: 'plain', title: 'Plot it', directory: '/work/elsewhere' },
      { id: 'untitled', title: '', directory: '/work/elsewhere' },
    ],
    parents: { delegated: 'plain' },
    running: {},
    sending: {},
    reviews: {},
    projects: [{ path: '/lib/biomes/Yeast', name: 'Yeast' }],
  };
  const t = (key: string, v?: Record<string, unknown>) => `${key}${v ? JSON.stringify(v) : ''}`;

  test.each([
    ['nothing runs', {}, [], 'pages:agents.editor.busy'],
    [
      'a sub-conversation runs: its top parent is named with its biome',
      { running: { sub: true } },
      [{ id: 'root', title: 'Fit the curve', project: 'Yeast', reply: true }],
      'pages:agents.editor.busyIn{"names":"pages:agents.editor.busyItemInBiome{\\"title\\":\\"Fit the curve\\",\\"biome\\":\\"Yeast\\"}","count":1}',
    ],
    [
      'a delegated child is sent to and a review runs elsewhere: each top conversation once',
      { sending: { delegated: true, 'draft:leaf': true }, reviews: { root: 'running' as const }, running: { plain: true } },
      [
        { id: 'plain', title: 'Plot it', project: null, reply: true },
        { id: 'root', title: 'Fit the curve', project: 'Yeast', reply: false },
      ],
      'pages:agents.editor.busyIn{"names":"pages:agents.editor.busyItem{\\"title\\":\\"Plot it\\"}, pages:agents.editor.busyItemInBiome{\\"title\\":\\"Fit the curve\\",\\"biome\\":\\"Yeast\\"}","count":2}',
    ],
    [
      'only untitled conversations run',
      { running: { untitled: true } },
      [{ id: 'untitled', title: '', project: null, reply: true }],
      'pages:agents.editor.busy',
    ],
  ])('%s', (_name, change, want, sentence) => {
    const blockers = writeBlockers({ ...base, ...change });
    expect(blockers).toEqual(want);
    expect(writeBusyMessage(blockers, t)).toBe(sentence);
  });
});
