// The inbox's stored list and its entries.
import { describe, expect, test } from 'vitest';
import { endedRootTurns, inboxEntries, INBOX_LIMIT, parentMap, sanitizeFinished, withFinished } from './inbox';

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
    [['a', '', 3, 'a', 'b', null], ['a', 'b']],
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
