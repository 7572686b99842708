// The home sidebar's lists: age groups around midnight, biome order and limits, and which
// conversations count as loose.
import { describe, expect, test } from 'vitest';
import type { SessionSummary } from '../../../agents/engine/types';
import {
  accountRuntimes,
  ageGroup,
  biomeActions,
  biomeOrder,
  listedRows,
  looseGroups,
  moveTargets,
  newBiomeEntries,
  sessionActions,
  shownBiomes,
  type Host,
} from './homeLogic';
import { downloadErrorText, foldDownloadEvent, localCopyOf } from './webDownloads';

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

const desktop: Host = { desktop: true, web: false, cloudWeb: false, readOnly: false };
const gateway: Host = { desktop: false, web: true, cloudWeb: false, readOnly: false };
const readOnly: Host = { ...gateway, readOnly: true };
const cloudWeb: Host = { desktop: false, web: true, cloudWeb: true, readOnly: false };

describe('what each host may do', () => {
  test.each([
    ['desktop, copied biome', desktop, {}, 'newSession rename export pin'],
    ['desktop, in-place import, pinned', desktop, { importMode: 'in-place', pinned: true }, 'newSession rename openFolder unpin'],
    ['gateway web client', gateway, {}, 'newSession pin'],
    ['read-only token', readOnly, {}, '(newSession) (pin)'],
  ])('biome menu: %s', (_, host, project, expected) => {
    const shown = biomeActions(project, host).map((a) => (a.disabled ? `(${a.id})` : a.id));
    expect(shown.join(' ')).toBe(expected);
  });

  test.each([
    ['desktop with the cloud usable and its history off', desktop, { usable: true, history: false }, ['scratch', 'existing', 'web']],
    ['desktop with cloud history on', desktop, { usable: true, history: true }, ['scratch', 'existing']],
    ['desktop with the cloud off', desktop, { usable: false, history: false }, ['scratch', 'existing']],
    ['web client', gateway, { usable: true, history: false }, []],
  ])('new biome menu: %s', (_, host, cloud, expected) => {
    expect(newBiomeEntries(host, cloud)).toEqual(expected);
  });

  test.each([
    ['engine conversation on the desktop', 'ses_1', true, desktop, { fromDesktop: false, rename: true, moveTo: true, archive: true, remove: true }],
    ['outside agent conversation', 'acp-1', false, desktop, { fromDesktop: false, rename: true, moveTo: false, archive: true, remove: true }],
    ['read-only token', 'ses_1', true, readOnly, { fromDesktop: false, rename: false, moveTo: false, archive: false, remove: false }],
    ['cloud web client, from the desktop', 'ses_1', true, cloudWeb, { fromDesktop: true, rename: false, moveTo: false, archive: false, remove: false }],
    ['cloud web client, its own', 'web-1', true, cloudWeb, { fromDesktop: false, rename: true, moveTo: false, archive: false, remove: true }],
  ])('conversation row: %s', (_, id, engine, host, expected) => {
    expect(sessionActions(id, engine, host)).toEqual(expected);
  });

  test('"Add to biome" lists every biome by name with the one it is in disabled', () => {
    const projects = [
      { id: 'b', name: 'Beta', path: '/b' },
      { id: 'a', name: 'alpha', path: '/a' },
    ];
    expect(moveTargets(projects, { projectId: 'b' }).map((m) => [m.project.id, m.disabled])).toEqual([
      ['a', false],
      ['b', true],
    ]);
  });

  test('"Run an agent" offers only the personal accounts of outside agents', () => {
    const agents = [
      { id: 'cli-claude-code~u1', name: 'me@example.org' },
      { id: 'cli-codex~x_2', name: 'work@example.org' },
      { id: 'my-agent', name: 'Local agent' },
      { id: 'cli-codex~', name: 'broken' },
    ];
    expect(accountRuntimes(agents).map((a) => a.name)).toEqual(['me@example.org', 'work@example.org']);
  });
});

describe('web-app workspace downloads', () => {
  const running = { w1: { status: 'running' as const, done: 0, total: 0 } };
  test.each([
    ['progress', { workspaceId: 'w1', state: 'progress', done: 3, total: 10 }, { w1: { status: 'running', done: 3, total: 10 } }, false],
    ['done', { workspaceId: 'w1', state: 'done', missing: 2 }, { w1: { status: 'done', missing: 2 } }, true],
    ['cancelled', { workspaceId: 'w1', state: 'error', error: 'cancelled' }, {}, false],
    ['already downloaded', { workspaceId: 'w1', state: 'error', error: 'already_downloaded' }, {}, true],
    ['signed out', { workspaceId: 'w1', state: 'error', error: 'signed_out' }, { w1: { status: 'error', error: 'signed_out' } }, false],
    ['another window', { workspaceId: 'w9', state: 'done' }, running, false],
    ['garbage', 'not an object', running, false],
  ])('%s', (_, payload, jobs, refresh) => {
    expect(foldDownloadEvent(running, payload)).toEqual({ jobs, refresh });
  });

  test('error sentences and the local copy found whatever the case of its id', () => {
    const t = (key: string, v?: Record<string, unknown>) => `${key}${v ? JSON.stringify(v) : ''}`;
    expect(downloadErrorText('not_found', t)).toBe('webWorkspaces.errors.not_found');
    expect(downloadErrorText('disk full', t)).toBe('webWorkspaces.errors.other{"detail":"disk full"}');
    expect(localCopyOf([{ id: 'p', webWorkspaceId: 'AbC' }], 'abc')?.id).toBe('p');
  });
});
