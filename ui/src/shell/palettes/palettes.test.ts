// The palettes' lists: what each offers where, and how the jump list is built and filtered.
import { describe, expect, test } from 'vitest';
import type { SessionSummary } from '../../agents/engine/types';
import type { Group } from '../../live/layout/tree';
import { buildJumpItems, commandItems, filterItems, isJumpKey } from './paletteLogic';

const t = (key: string, o?: Record<string, unknown>) => (o ? `${key}(${Object.values(o).join(',')})` : key);
const session = (id: string, updated: number, extra: Partial<SessionSummary> = {}): SessionSummary => ({
  id,
  title: `T ${id}`,
  directory: '/w',
  created: 0,
  updated,
  archived: 0,
  metadata: {},
  ...extra,
});

describe('command palette', () => {
  test('the cloud web client offers only new session, settings and theme', () => {
    expect(commandItems(true).map((c) => c.id)).toEqual(['new', 'settings', 'theme']);
    expect(commandItems(false).map((c) => c.id)).toEqual(['new', 'analyze', 'review', 'notebooks', 'skills', 'settings', 'theme', 'tour']);
  });
});

describe('jump palette', () => {
  test.each([
    [{ key: 'j', ctrlKey: true, shiftKey: true, metaKey: false, altKey: false }, false, true],
    [{ key: 'J', ctrlKey: true, shiftKey: true, metaKey: false, altKey: false }, false, true],
    [{ key: 'j', ctrlKey: true, shiftKey: false, metaKey: false, altKey: false }, false, false],
    [{ key: 'j', ctrlKey: true, shiftKey: true, metaKey: false, altKey: true }, false, false],
    [{ key: 'j', ctrlKey: false, shiftKey: false, metaKey: true, altKey: false }, true, true],
    [{ key: 'j', ctrlKey: false, shiftKey: true, metaKey: true, altKey: false }, true, false],
  ])('%j on macOS=%s opens: %s', (event, mac, opens) => {
    expect(isJumpKey(event, mac)).toBe(opens);
  });

  const groups: Group[] = [
    {
      id: 'g1',
      name: '',
      projectId: '',
      tree: {
        kind: 'split',
        id: 'p3',
        dir: 'row',
        sizes: [0.5, 0.5],
        children: [
          { kind: 'leaf', id: 'p1', sessionId: 's-open' },
          {
            kind: 'leaf',
            id: 'p2',
            sessionId: null,
            content: { kind: 'terminal', name: 'build', cwd: '/w/proj', agent: { kind: 'codex', sessionId: 'x', running: true } },
          },
        ],
      },
      focusedLeafId: 'p1',
      zoomedLeafId: null,
    },
    { id: 'g2', name: 'Paper', projectId: 'b', tree: null, focusedLeafId: null, zoomedLeafId: null },
  ];
  const projects = [
    { id: 'b', name: 'beta', path: '/bio/beta' },
    { id: 'a', name: 'Alpha', path: '/bio/alpha', icon: '🧪' },
  ];

  test('sections, labels and the 100 most recent conversations not already in a pane', () => {
    const sessions = [
      session('s-open', 999),
      session('child', 998, { parentId: 's-open' }),
      session('archived', 997, { archived: 5 }),
      ...Array.from({ length: 150 }, (_, i) => session(`n${i}`, i)),
    ];
    const items = buildJumpItems({ groups, activeGroupId: 'g1', sessions, projects, t });
    const of = (section: string) => items.filter((i) => i.section === section);
    expect(of('actions').map((i) => i.label)).toEqual([
      'nav:jump.actions.newSession(session:group.defaultProject)',
      'nav:jump.actions.newTerminal(session:group.defaultProject)',
      'nav:jump.actions.newScreen(session:group.defaultProject)',
    ]);
    expect(of('projects').map((i) => i.label)).toEqual(['session:group.defaultProject', 'Alpha', 'beta']);
    expect(of('screens').map((i) => [i.label, i.detail])).toEqual([
      ['T s-open', 'session:group.defaultProject'],
      ['Paper', 'beta'],
    ]);
    expect(of('panes').map((i) => i.label)).toEqual(['T s-open', 'build · proj · Codex']);
    // Each row's icon tells its kind; a project shows its own icon when it has one.
    expect(items.filter((i) => i.section !== 'sessions').map((i) => i.icon)).toEqual(['+', '+', '+', '◆', '🧪', '◆', '▦', '▦', '☰', '$']);
    const listed = of('sessions').map((i) => i.target);
    expect(listed).toHaveLength(100);
    expect(listed[0]).toEqual({ kind: 'session', sessionId: 'n149', projectId: '' });
    expect(listed.at(-1)).toMatchObject({ sessionId: 'n50' });
    expect(items.some((i) => i.section === 'sessions' && ['s-open', 'child', 'archived'].includes(i.id.slice(8)))).toBe(false);
  });

  test('filtering searches label and detail together and ranks label starts first', () => {
    const items = buildJumpItems({ groups, activeGroupId: 'g1', sessions: [], projects, t });
    expect(filterItems(items, 'alpha').map((i) => i.id)).toEqual(['project:a']);
    // "bio" only occurs in the projects' folders (their detail).
    expect(filterItems(items, 'bio beta').map((i) => i.id)).toEqual(['project:b']);
    expect(filterItems(items, 'zzz')).toEqual([]);
    expect(filterItems(items, 'paper')[0].id).toBe('screen:g2');
  });
});
