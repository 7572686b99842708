import { describe, expect, it, test } from 'vitest';
import type { SessionSummary } from '../agents/engine/types';
import type { ProjectRecord } from '../bridge/commands';
import { activityOf, ageParts, ageText, biomeRows } from './biomesLogic';
import { ageOf, byType, confirmMatches, conversationRows, dangerOf, isLinked, peopleOf, readMembers, typeFilter, type DangerInput } from './pageLogic';

const project = (id: string, name: string, createdAt: number, extra: Partial<ProjectRecord> = {}): ProjectRecord => ({
  id,
  name,
  path: `/w/${id}`,
  createdAt,
  ...extra,
});
const session = (id: string, directory: string, updated: number, parentId?: string): SessionSummary => ({
  id,
  title: id,
  directory,
  parentId,
  created: updated - 1,
  updated,
  archived: 0,
  metadata: {},
});

describe('the Biomes list', () => {
  const now = 10_000_000;
  const projects = [project('a', 'Assays', 1000), project('b', 'Field work', 2000), project('c', 'Cells', 3000)];
  // "a" had a conversation a minute ago; a child conversation and another folder do not count.
  const sessions = [session('s1', '/w/a/', now - 60_000), session('s2', '/w/c', now, 'parent'), session('s3', '/w/other', now)];

  it('sorts by the newest top-level conversation of the folder, else by creation', () => {
    expect(biomeRows(projects, sessions, '').map((r) => r.project.id)).toEqual(['a', 'c', 'b']);
    expect(activityOf(projects[2]!, sessions)).toBe(3000);
  });

  it('filters by the trimmed, lower-cased name', () => {
    expect(biomeRows(projects, sessions, '  FIELD ').map((r) => r.project.id)).toEqual(['b']);
    expect(biomeRows(projects, sessions, 'zzz')).toEqual([]);
  });

  it.each([
    [59_000, null],
    [60_000, { value: 1, unit: 'minute' }],
    [59 * 60_000, { value: 59, unit: 'minute' }],
    [3 * 3600_000, { value: 3, unit: 'hour' }],
    [6 * 86400_000, { value: 6, unit: 'day' }],
    [29 * 86400_000, { value: 4, unit: 'week' }],
    [45 * 86400_000, { value: 1, unit: 'month' }],
    [400 * 86400_000, { value: 1, unit: 'year' }],
  ])('an age of %d ms reads %j', (ms, parts) => {
    expect(ageParts(ms)).toEqual(parts);
  });

  it('writes ages narrow in English and short elsewhere', () => {
    expect(ageText(30_000, 'en', 'now')).toBe('now');
    expect(ageText(3 * 3600_000, 'en', 'now')).toBe('3h');
    expect(ageText(3 * 3600_000, 'de', 'jetzt')).toBe('3 Std.');
  });
});

describe('the danger zone', () => {
  const me = readMembers({ members: [{ userId: 'u1', email: 'a@lab', role: 'admin' }], userId: 'u1', role: 'admin' });
  const stranger = readMembers({ members: [{ user_id: 'u2', email: 'b@lab', role: 'admin' }], userId: 'u1' });
  const cases: [string, DangerInput, string, string | null][] = [
    ['state unknown', { cloud: null, lastError: null, members: me }, 'none', null],
    ['another account', { cloud: { linked: true, reason: 'otherAccount' }, lastError: null, members: me }, 'remove', null],
    ['cloud off', { cloud: { linked: true, reason: 'cloudOff' }, lastError: null, members: me }, 'none', 'cloudOff'],
    ['signed out', { cloud: { linked: true, reason: 'signedOut' }, lastError: null, members: null }, 'none', 'signedOut'],
    ['lab cloud off', { cloud: { linked: true, reason: 'labCloudOff' }, lastError: null, members: null }, 'none', 'labCloudOff'],
    ['gone from the cloud', { cloud: { linked: true, reason: null }, lastError: 'notFound', members: null }, 'remove', null],
    ['a member', { cloud: { linked: true, reason: null }, lastError: null, members: me }, 'delete', null],
    ['not among the members', { cloud: { linked: true, reason: null }, lastError: null, members: stranger }, 'remove', null],
    ['members not loaded', { cloud: { linked: true, reason: null }, lastError: 'boom', members: null }, 'none', null],
    ['local only', { cloud: { linked: false, reason: 'inPlace' }, lastError: null, members: null }, 'delete', null],
  ];
  it.each(cases)('%s', (_name, input, action, note) => {
    expect(dangerOf(input)).toEqual({ action, note });
  });

  it('arms the confirmation only for the name, blanks around it aside', () => {
    expect(confirmMatches('  Assays ', 'Assays')).toBe(true);
    expect(confirmMatches('assays', 'Assays')).toBe(false);
    expect(confirmMatches('Assay', 'Assays')).toBe(false);
  });

  it('counts a biome as linked only with a cloud id and the lab cloud usable', () => {
    const p = { webWorkspaceId: 'w1' };
    expect(isLinked(p, { webClient: false, cloudHistoryEnabled: true, cloudEnabled: true })).toBe(true);
    expect(isLinked(p, { webClient: false, cloudHistoryEnabled: true, cloudEnabled: false })).toBe(false);
    expect(isLinked(p, { webClient: false, cloudHistoryEnabled: false, cloudEnabled: true })).toBe(false);
    expect(isLinked({ webWorkspaceId: null }, { webClient: true, cloudHistoryEnabled: false, cloudEnabled: null })).toBe(false);
  });
});

describe('the biome conversations', () => {
  const p = project('a', 'Assays', 0);
  const sessions = [session('mine', '/w/a', 5000), session('shared', '/w/a', 1000), session('child', '/w/a', 9000, 'mine')];
  const threads = [
    { sessionId: 'shared', title: 'Plate reader', author: 'Zoe', mine: false, updatedAt: new Date(8000).toISOString() },
    { sessionId: 'own', title: 'Mine online', author: 'Me', mine: true, updatedAt: new Date(2000).toISOString() },
    { sessionId: 'other', title: 'By Adam', author: 'Adam', mine: false, updatedAt: new Date(100).toISOString() },
  ];

  it('merges local and shared conversations once each, newest first', () => {
    const rows = conversationRows(p, sessions, threads, { writable: true });
    expect(rows.map((r) => [r.id, r.person, r.openLocal])).toEqual([
      ['shared', 'by:Zoe', false],
      ['mine', 'you', true],
      ['own', 'you', false],
      ['other', 'by:Adam', false],
    ]);
    expect(rows[0]!.title).toBe('Plate reader');
  });

  it('offers "you" first and the others by name', () => {
    expect(peopleOf(conversationRows(p, sessions, threads, { writable: true }))).toEqual(['you', 'by:Adam', 'by:Zoe']);
  });
});

describe('the conversation type filter', () => {
  const p = { path: '/b' };
  const session = (id: string, metadata: Record<string, unknown>) =>
    ({ id, title: id, directory: '/b', created: 1, updated: 1, metadata }) as unknown as Parameters<typeof conversationRows>[1][number];
  const sessions = [session('plain', {}), session('marked', { vexa: { experimentRoot: true } }), session('listed', {})];

  test('marks experiment conversations by metadata and by the records, and filters them', () => {
    const rows = conversationRows(p, sessions, [], { writable: true, experimentIds: new Set(['listed']) });
    expect(
      rows
        .filter((r) => r.experiment)
        .map((r) => r.id)
        .sort(),
    ).toEqual(['listed', 'marked']);
    expect(typeFilter(rows, new Set(['marked']), true)).toEqual({ offered: true, hideExperiments: false });
    expect(byType(rows, 'conversations', false).map((r) => r.id)).toEqual(['plain']);
    // With experiments off there is no filter and the experiment conversations are hidden.
    expect(typeFilter(rows, new Set(['marked']), false)).toEqual({ offered: false, hideExperiments: true });
    expect(byType(rows, 'all', true).map((r) => r.id)).toEqual(['plain']);
  });

  test('only record-listed experiments offer the filter when others are present too', () => {
    const only = conversationRows(p, [session('listed', {})], [], { writable: true, experimentIds: new Set(['listed']) });
    expect(typeFilter(only, new Set(), true).offered).toBe(false);
  });
});

test.each([
  [30e3, 'now', 0],
  [59 * 60e3, 'minutes', 59],
  [23 * 3600e3, 'hours', 23],
  [6 * 86400e3, 'days', 6],
  [29 * 86400e3, 'weeks', 4],
  [359 * 86400e3, 'months', 11],
  [364 * 86400e3, 'years', 1],
  [365 * 86400e3, 'years', 1],
])('a row %d ms old reads as %s %d', (age, unit, n) => {
  expect(ageOf(1e12 - age, 1e12)).toEqual({ unit, n });
});
