// The home sidebar's lists: age groups around midnight, biome order and limits, and which
// conversations count as loose.
import { describe, expect, test } from 'vitest';
import type { SessionSummary } from '../../../agents/engine/types';
import { ageGroup, biomeOrder, listedRows, looseGroups, shownBiomes } from './homeLogic';

const at = (y: number, m: number, d: number, h = 0, min = 0, s = 0) => new Date(y, m - 1, d, h, min, s).getTime();
const session = (id: string, updated: number, extra: Partial<SessionSummary> = {}): SessionSummary => ({
  id,
  title: id,
  directory: '/w',
  created: 1,
  updated,
  archived: 0,
  metadata: {},
  ...extra,
});

describe('age groups', () => {
  const now = new Date(2026, 2, 10, 9, 30);
  test.each([
    [at(2026, 3, 10, 0, 0, 1), 'today'],
    [at(2026, 3, 10, 0, 0, 0), 'today'],
    [at(2026, 3, 9, 23, 59), 'yesterday'],
    [at(2026, 3, 9, 0, 0, 0), 'yesterday'],
    [at(2026, 3, 8, 23, 59), 'week'],
    [at(2026, 3, 3, 0, 0, 0), 'week'],
    [at(2026, 3, 2, 23, 59), 'month'],
    [at(2026, 1, 1), 'older'],
    [0, 'older'],
  ])('%s is %s', (time, group) => {
    expect(ageGroup(time, now)).toBe(group);
  });

  test('the twelve newest loose conversations, in group order, and the count left', () => {
    const sessions = Array.from({ length: 14 }, (_, i) => session(`s${i}`, at(2026, 3, 10, 9) - i * 12 * 3600 * 1000));
    const { groups, more } = looseGroups(listedRows(sessions, []), now);
    expect(groups.map((g) => [g.group, g.rows.length])).toEqual([
      ['today', 1],
      ['yesterday', 2],
      ['week', 9],
    ]);
    expect(more).toBe(2);
  });
});

describe('biomes and conversations', () => {
  test('three pinned and ten others: all pinned, the five most recently active, then +5', () => {
    const projects = [
      ...['p1', 'p2', 'p3'].map((id, i) => ({ id, name: id, path: `/b/${id}`, pinned: true, createdAt: i })),
      ...Array.from({ length: 10 }, (_, i) => ({ id: `o${i}`, name: `o${i}`, path: `/b/o${i}`, createdAt: 100 + i })),
    ];
    // o0 is old but has the newest conversation.
    const rows = listedRows([session('x', 10_000, { directory: '/b/o0/' })], projects);
    const { shown, more } = shownBiomes(biomeOrder(projects, rows));
    expect(shown.map((p) => p.id)).toEqual(['p3', 'p2', 'p1', 'o0', 'o9', 'o8', 'o7', 'o6']);
    expect(more).toBe(5);
  });

  test('a conversation in a biome folder is never loose; children, archived and experiment roots are not listed', () => {
    const rows = listedRows(
      [
        session('in', 5, { directory: '/b/alpha' }),
        session('loose', 4, { directory: '/w/.quamor-chats' }),
        session('work', 4, { directory: '/w/.quamor-chats', metadata: { 'vexa.space': 'work' } }),
        session('child', 3, { parentId: 'in' }),
        session('gone', 3, { archived: 1 }),
        session('root', 3, { metadata: { 'vexa.experimentRoot': true } }),
      ],
      [{ id: 'a', name: 'alpha', path: '/b/alpha' }],
    );
    expect(rows.map((r) => [r.id, r.projectId, r.chat])).toEqual([
      ['in', 'a', false],
      ['loose', null, true],
      ['work', null, false],
    ]);
    expect(looseGroups(rows, new Date()).groups.flatMap((g) => g.rows.map((r) => r.id))).toEqual(['loose', 'work']);
  });
});
