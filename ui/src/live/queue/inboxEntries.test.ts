// The inbox's stored list and its entries.
import { describe, expect, test } from 'vitest';
import type { PaneNode } from '../layout/tree';
import {
  endedRootTurns,
  inboxEntries,
  INBOX_LIMIT,
  newlyFinished,
  parentMap,
  sanitizeFinished,
  sessionsOnScreen,
  withFinished,
  type ScreenInputs,
} from './inboxEntries';

describe('the finished list', () => {
  test('the 201st finished conversation pushes the oldest out', () => {
    let list: string[] = [];
    for (let i = 1; i <= INBOX_LIMIT + 1; i += 1) list = withFinished(list, [`s${i}`]);
    expect(list).toHaveLength(200);
    expect(list[0]).toBe('s201');
    expect(list).not.toContain('s1');
    expect(list[199]).toBe('s2');
  });

  test('a repeat moves to the front instead of appearing twice', () => {
    expect(withFinished(['a', 'b', 'c'], ['c'])).toEqual(['c', 'a', 'b']);
  });

  test.each([
    [null, []],
    ['a', []],
    [
      ['a', '', 3, 'a', 'b', null],
      ['a', 'b'],
    ],
  ])('sanitising %j gives %j', (stored, list) => {
    expect(sanitizeFinished(stored)).toEqual(list);
  });
});

describe('entries', () => {
  const sessions = [
    { id: 'root', title: 'Root' },
    { id: 'child', title: 'Child', parentID: 'root' },
    { id: 'other', title: 'Other' },
    { id: 'conn', title: 'Connector', connector: true },
  ];
  const parents = parentMap(sessions, { grandchild: 'child' });

  test("a subagent's request shows its root as waiting, once, even when the root also finished", () => {
    const entries = inboxEntries({
      sessions,
      parents,
      waiting: ['grandchild', 'child'],
      queues: {},
      running: new Set(['root']),
      finished: ['root', 'other', 'conn'],
      withRunning: true,
    });
    expect(entries).toEqual([
      { sessionId: 'root', title: 'Root', kind: 'waiting' },
      { sessionId: 'other', title: 'Other', kind: 'finished' },
    ]);
  });

  test('a queue needs attention when idle or holding a failed or uncertain item', () => {
    const entries = inboxEntries({
      sessions,
      parents,
      waiting: [],
      queues: { root: [{ state: 'queued' }], other: [{ state: 'unknown' }] },
      running: new Set(['root', 'other']),
      finished: [],
      withRunning: false,
    });
    expect(entries.map((e) => [e.sessionId, e.kind])).toEqual([['other', 'attention']]);
  });

  test('only root conversations that stopped running count as ended turns', () => {
    expect(endedRootTurns(new Set(['root', 'child', 'other']), new Set(['other']), parents)).toEqual(['root']);
  });
});

describe('conversations on screen', () => {
  // Two conversations side by side over a file editor, an artifact and a draft.
  const tree: PaneNode = {
    kind: 'split',
    id: 's',
    dir: 'row',
    sizes: [0.2, 0.2, 0.2, 0.2, 0.2],
    children: [
      { kind: 'leaf', id: 'a', sessionId: 'ca' },
      { kind: 'leaf', id: 'b', sessionId: 'cb' },
      { kind: 'leaf', id: 'e', sessionId: 'ce', content: { kind: 'editor', path: 'x.py' } },
      { kind: 'leaf', id: 'f', sessionId: 'cf', artifact: { kind: 'artifact', path: '/w/r.html', filename: 'r.html', artifact: 'r' } },
      { kind: 'leaf', id: 'd', sessionId: null },
    ],
  } as PaneNode;
  const base: ScreenInputs = { hidden: false, path: '/live/ca', tree, focusedLeafId: 'a', zoomedLeafId: null, single: false, current: 'new1' };

  test.each<[string, Partial<ScreenInputs>, string[]]>([
    ['every conversation pane of the active screen, not content or artifact panes', {}, ['ca', 'cb']],
    ['the bare "/live" address counts', { path: '/live' }, ['ca', 'cb']],
    ['a focused draft shows the conversation its first message created', { focusedLeafId: 'd' }, ['ca', 'cb', 'new1']],
    ['a maximised pane hides the others', { zoomedLeafId: 'b' }, ['cb']],
    ['one pane at a time shows only the focused one', { single: true, focusedLeafId: 'b' }, ['cb']],
    ['one pane at a time without a focused pane shows none', { single: true, focusedLeafId: null }, []],
    ['a hidden window shows nothing', { hidden: true }, []],
    ['another section shows nothing', { path: '/files' }, []],
    ['an address that only starts like "/live" is another section', { path: '/lively' }, []],
    ['no pane tree shows nothing', { tree: null }, []],
  ])('%s', (_name, change, ids) => {
    expect(sessionsOnScreen({ ...base, ...change }).sort()).toEqual(ids);
  });

  test('ended turns enter the list unless shown, still queued or internal to the client', () => {
    const ended = ['shown', 'queued', 'help', 'away'];
    expect(newlyFinished(ended, new Set(['shown']), { queued: [{}], away: [] }, new Set(['help']))).toEqual(['away']);
  });
});
