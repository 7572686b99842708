// The pane layout: tree operations, the stored form, and the store's screen rules.
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { installWindow, uninstallWindow, type FakeHost } from '../../test/fakeWindow';
import type * as Layout from './layoutStore';

let L: typeof Layout;
let host: FakeHost;

beforeEach(async () => {
  host = installWindow({ desktop: true });
  L = await import('./layoutStore');
});
afterEach(() => uninstallWindow());

const leaf = (id: string, sessionId: string | null = null): Layout.LeafNode => ({ kind: 'leaf', id, sessionId });
const split = (id: string, dir: Layout.SplitDir, children: Layout.PaneNode[], sizes?: number[]): Layout.SplitNode => ({
  kind: 'split',
  id,
  dir,
  children,
  sizes: sizes ?? children.map(() => 1 / children.length),
});
// The tree's shape with ids and sizes rounded, for compact expectations.
const shape = (n: Layout.PaneNode): unknown =>
  n.kind === 'leaf' ? n.id : { [n.dir]: n.children.map(shape), sizes: n.sizes.map((s) => Math.round(s * 1e4) / 1e4) };

describe('tree operations', () => {
  test.each([
    ['left of the only pane', leaf('a'), 'a', 'left', { row: ['n', 'a'], sizes: [0.5, 0.5] }],
    ['below the only pane', leaf('a'), 'a', 'bottom', { col: ['a', 'n'], sizes: [0.5, 0.5] }],
    [
      'right of the middle pane of a row of three',
      split('s', 'row', [leaf('a'), leaf('b'), leaf('c')], [0.2, 0.5, 0.3]),
      'b',
      'right',
      { row: ['a', 'b', 'n', 'c'], sizes: [0.25, 0.25, 0.25, 0.25] },
    ],
    [
      'above a pane of a row wraps it in a column',
      split('s', 'row', [leaf('a'), leaf('b')]),
      'b',
      'top',
      { row: ['a', { col: ['n', 'b'], sizes: [0.5, 0.5] }], sizes: [0.5, 0.5] },
    ],
    ['an absent target changes nothing', leaf('a'), 'zz', 'left', 'a'],
  ] as const)('insertLeaf %s', (_name, tree, target, edge, expected) => {
    expect(shape(L.insertLeaf(tree, target, edge, leaf('n')))).toEqual(expected);
  });

  test('removeLeaf collapses a split of one and flattens a column inside a column', () => {
    const tree = split('r', 'col', [leaf('a'), split('s', 'row', [leaf('b'), split('t', 'col', [leaf('c'), leaf('d')])])]);
    const first = L.removeLeaf(tree, 'b');
    // The row is left with one child (the inner column), which merges into the outer one.
    expect(shape(first.tree)).toEqual({ col: ['a', 'c', 'd'], sizes: [0.5, 0.25, 0.25] });
    expect(first.next).toBe('c');
    expect(L.removeLeaf(first.tree, 'd').next).toBe('c');
    expect(L.removeLeaf(leaf('a'), 'a')).toEqual({ tree: leaf('a'), next: null });
  });

  test.each([
    [
      [0.05, 0.95],
      [0.0952, 0.9048],
    ],
    [
      [0.3, 0.7],
      [0.3, 0.7],
    ],
    [[0.5], [0.5, 0.5]], // wrong count: unchanged
  ])('setSplitSizes %j stores %j', (sizes, expected) => {
    const out = L.setSplitSizes(split('s', 'row', [leaf('a'), leaf('b')]), 's', sizes) as Layout.SplitNode;
    expect(out.sizes.map((s) => Math.round(s * 1e4) / 1e4)).toEqual(expected);
  });

  test('isDockedOn judges the side at the lowest common split', () => {
    const tree = split('r', 'row', [leaf('a'), split('c', 'col', [leaf('b'), leaf('d')])]);
    expect(L.isDockedOn(tree, 'a', 'b', 'right')).toBe(true);
    expect(L.isDockedOn(tree, 'b', 'a', 'left')).toBe(true);
    expect(L.isDockedOn(tree, 'a', 'b', 'left')).toBe(false);
    expect(L.isDockedOn(tree, 'b', 'd', 'bottom')).toBe(true);
    expect(L.isDockedOn(tree, 'b', 'd', 'right')).toBe(false);
    expect(L.adjacentLeafId(tree, 'd', 'next')).toBe('a');
    expect(L.adjacentLeafId(tree, 'a', 'prev')).toBe('d');
    expect(L.adjacentLeafId(tree, 'gone', 'next')).toBe('a');
  });

  test.each([
    [{ kind: 'codex', sessionId: 'abc-1', running: true }, undefined, 'codex resume abc-1'],
    [{ kind: 'claude', sessionId: 'x_2', running: true }, 'make', 'claude --resume x_2'],
    // An id that could carry shell syntax is never typed.
    [{ kind: 'codex', sessionId: 'abc 1; rm -rf ~', running: true }, undefined, null],
    [{ kind: 'codex', sessionId: 'abc 1', running: true }, 'ls', 'ls'],
    [{ kind: 'claude', sessionId: 'x', running: false }, 'ls', 'ls'],
    [undefined, undefined, null],
  ] as const)('terminalStartup with agent %j and command %j types %j', (agent, command, expected) => {
    const content = { kind: 'terminal' as const, ...(agent ? { agent: { ...agent } } : {}), ...(command ? { command } : {}) };
    expect(L.terminalStartup(content as Layout.PaneContent)).toBe(expected);
  });
});

describe('the stored layout', () => {
  const stored = (tree: unknown, extra: Record<string, unknown> = {}) =>
    JSON.stringify({ groups: [{ id: 'g4', name: '', tree, focusedLeafId: 'p7', zoomedLeafId: 'p7', ...extra }], activeGroupId: 'g4' });

  test('one malformed split discards the whole layout', () => {
    const bad = { kind: 'split', id: 'p1', dir: 'diagonal', children: [leaf('p2'), leaf('p3')], sizes: [0.5, 0.5] };
    expect(L.parseStoredLayout(stored({ kind: 'split', id: 'p9', dir: 'row', children: [leaf('p7'), bad], sizes: [0.5, 0.5] }))).toBeNull();
    expect(L.parseStoredLayout(stored({ kind: 'split', id: 'p9', dir: 'row', children: [leaf('p7'), leaf('p8')], sizes: [1] }))).toBeNull();
    for (const raw of ['{', '{"groups":[],"activeGroupId":"g1"}', '{"groups":[{"id":"g1","name":""}]}', null]) {
      expect(L.parseStoredLayout(raw)).toBeNull();
    }
  });

  test('malformed content is stripped, the leaf keeps its place; zoom is cleared; a stale active id falls back', () => {
    const content = { kind: 'terminal', agent: { kind: 'bash', sessionId: 's', running: true } };
    const out = L.parseStoredLayout(
      JSON.stringify({
        groups: [{ id: 'g4', name: 'A', projectId: 3, tree: { kind: 'leaf', id: 'p7', sessionId: null, content } }],
        activeGroupId: 'g99',
      }),
    )!;
    expect(out.activeGroupId).toBe('g4');
    expect(out.groups[0]).toEqual({ id: 'g4', name: 'A', tree: leaf('p7'), focusedLeafId: null, zoomedLeafId: null });
  });

  test('a loaded layout raises the id counters past every stored id', async () => {
    installWindow({ desktop: true });
    localStorage.setItem('vexa.layout.v2', stored(leaf('p41', 's1')));
    const { useLayoutStore } = await import('./layoutStore');
    const id = useLayoutStore.getState().split('row', 's2')!;
    expect(Number(id.slice(1))).toBeGreaterThan(41);
    useLayoutStore.getState().addGroup();
    expect(Number(useLayoutStore.getState().activeGroupId.slice(1))).toBeGreaterThan(4);
  });

  test('without a stored layout the conversation in the address gets the first pane', async () => {
    installWindow({ desktop: true, href: 'http://127.0.0.1:4000/live/ses%20one' });
    const { useLayoutStore } = await import('./layoutStore');
    const s = useLayoutStore.getState();
    expect(s.groups).toHaveLength(1);
    expect((s.tree as Layout.LeafNode).sessionId).toBe('ses one');
  });
});

describe('the store', () => {
  const store = () => L.createLayoutStore(L.initialLayout());
  const written = () => JSON.parse(localStorage.getItem(L.LAYOUT_KEY)!) as { groups: Layout.Group[]; activeGroupId: string };

  test('glancing at three conversations reuses one screen; renaming it keeps it', () => {
    const s = store();
    for (const id of ['a', 'b', 'c']) s.getState().openSessionEphemeral(id);
    expect(s.getState().groups).toHaveLength(2);
    const glance = s.getState().ephemeralGroupId!;
    expect((s.getState().tree as Layout.LeafNode).sessionId).toBe('c');
    s.getState().renameGroup(glance, 'Kept');
    s.getState().openSessionEphemeral('d');
    expect(s.getState().groups.map((g) => g.name)).toEqual(['', 'Kept', '']);
    // A conversation already on a screen is focused there instead.
    s.getState().openSessionEphemeral('c');
    expect(s.getState().activeGroupId).toBe(glance);
    expect(written().activeGroupId).toBe(glance);
  });

  test('closing the only screen leaves one empty screen; closing the active one activates its neighbour', () => {
    const s = store();
    const first = s.getState().activeGroupId;
    s.getState().closeGroup(first);
    expect(s.getState().groups).toHaveLength(1);
    expect(s.getState().tree).toBeNull();
    const second = s.getState().addGroup({ kind: 'files' });
    const third = s.getState().addGroup();
    s.getState().setActiveGroup(second);
    s.getState().closeGroup(second);
    expect(s.getState().activeGroupId).toBe(third);
  });

  test('recordTerminal keeps a gone agent as not running and writes nothing when nothing changed', () => {
    const s = store();
    const id = s.getState().openContentPane({ kind: 'terminal', cwd: '/a' });
    s.getState().recordTerminal(id, { cwd: '/b', agent: { kind: 'codex', sessionId: 'x1' } });
    const content = () => L.findLeaf(s.getState().tree, id)!.content;
    expect(content()).toEqual({ kind: 'terminal', cwd: '/b', agent: { kind: 'codex', sessionId: 'x1', running: true } });
    s.getState().recordTerminal(id, { cwd: null, agent: null });
    expect(content()).toEqual({ kind: 'terminal', cwd: '/b', agent: { kind: 'codex', sessionId: 'x1', running: false } });
    localStorage.removeItem(L.LAYOUT_KEY);
    s.getState().recordTerminal(id, { cwd: '/b', agent: null });
    expect(localStorage.getItem(L.LAYOUT_KEY)).toBeNull();
  });

  test('moving a pane to the active screen takes it out of its source and focuses it', () => {
    const s = store();
    const source = s.getState().activeGroupId;
    const term = s.getState().openContentPane({ kind: 'terminal' });
    const target = s.getState().addGroup({ kind: 'files' });
    const anchor = L.leaves(s.getState().tree)[0].id;
    s.getState().moveLeafToActiveGroup(term, anchor, 'left');
    expect(L.leaves(s.getState().tree).map((l) => l.id)).toEqual([term, anchor]);
    expect(s.getState().focusedLeafId).toBe(term);
    const src = s.getState().groups.find((g) => g.id === source)!;
    expect(L.leaves(src.tree).map((l) => l.id)).not.toContain(term);
    expect(src.focusedLeafId).toBe(L.leaves(src.tree)[0].id);
    expect(s.getState().activeGroupId).toBe(target);
  });

  test('pruneSessions removes panes of deleted conversations and keeps focus only on survivors', () => {
    const s = store();
    s.getState().reset('a');
    s.getState().split('row', 'b');
    s.getState().split('col', 'c');
    s.getState().toggleZoom();
    s.getState().pruneSessions(new Set(['a', 'b']));
    expect(L.leaves(s.getState().tree).map((l) => l.sessionId)).toEqual(['a', 'b']);
    expect(s.getState().focusedLeafId).toBe(L.leaves(s.getState().tree)[0].id);
    expect(s.getState().zoomedLeafId).toBeNull();
    s.getState().pruneSessions(new Set());
    expect(s.getState().tree).toBeNull();
  });

  test('switching projects returns to the screen last active in each', () => {
    const s = store();
    s.getState().reconcileProjects(new Set(['P']), () => null, false);
    const home2 = s.getState().addGroup();
    s.getState().setActiveProject('P');
    const inP = s.getState().activeGroupId;
    expect(s.getState().tree).toBeNull();
    s.getState().setActiveProject('');
    expect(s.getState().activeGroupId).toBe(home2);
    expect(JSON.parse(localStorage.getItem(L.LAST_SCREEN_KEY)!)).toEqual({ '': home2, P: inP });
  });

  test('presenting an artifact again updates its pane in place; a new screen is named after it', () => {
    const s = store();
    s.getState().reset('a');
    const art = { kind: 'artifact' as const, path: 'r.md', filename: 'r.md', artifact: 'markdown' };
    s.getState().presentArtifact('a', art);
    s.getState().presentArtifact('a', { ...art, presentation: { title: 'Report' } }, 'right');
    const all = L.leaves(s.getState().tree);
    expect(all).toHaveLength(2);
    expect(all[1].artifact?.presentation?.title).toBe('Report');
    s.getState().presentArtifact('a', art, 'bottom', 'new-screen');
    expect(s.getState().groups.at(-1)!.name).toBe('r.md');
    expect(shape(s.getState().tree!)).toMatchObject({ col: [expect.any(String), expect.any(String)] });
  });

  test('a write closes the shells of terminals whose panes left; the start prunes saved environments', async () => {
    expect(host.calls.filter((c) => c.cmd === 'terminal_env_prune')).toEqual([
      { cmd: 'terminal_env_prune', args: { open: L.leaves(L.useLayoutStore.getState().tree).map((l) => l.id) } },
    ]);
    const registry = await import('../terminal/registry');
    const s = store();
    const id = s.getState().openContentPane({ kind: 'terminal' });
    let disposed = 0;
    const entry = { term: { dispose: () => disposed++ }, container: { remove() {} }, dispose: () => disposed++ };
    registry.putTerminal(id, entry as unknown as import('../terminal/registry').TerminalEntry);
    s.getState().split('row', null);
    expect(registry.liveTerminalIds()).toEqual([id]);
    s.getState().closePane(id);
    expect(registry.liveTerminalIds()).toEqual([]);
    expect(disposed).toBe(2);
    await Promise.resolve().then(() => new Promise((r) => setTimeout(r, 0)));
    expect(host.calls.filter((c) => c.cmd === 'terminal_close')).toEqual([{ cmd: 'terminal_close', args: { id } }]);
    expect(L.leaves(written().groups[0].tree).map((l) => l.id)).not.toContain(id);
  });
});

describe('the address and the panes', () => {
  const groups = (): Layout.Group[] => [
    { id: 'g1', name: '', tree: split('s', 'row', [leaf('a', 'x'), leaf('b', 'y')]), focusedLeafId: 'a', zoomedLeafId: null },
    { id: 'g2', name: '', tree: leaf('c', 'z'), focusedLeafId: 'c', zoomedLeafId: null },
    { id: 'g3', name: '', tree: null, focusedLeafId: null, zoomedLeafId: null },
  ];
  test.each([
    ['no conversation in the address', 'g1', null, { kind: 'none' }],
    ['the focused pane already shows it', 'g1', 'x', { kind: 'none' }],
    ['another pane of the active screen shows it', 'g1', 'y', { kind: 'focus', leafId: 'b' }],
    ['a pane of another screen shows it', 'g1', 'z', { kind: 'activate', groupId: 'g2', leafId: 'c' }],
    ['nobody shows it, the active screen is empty', 'g3', 'new', { kind: 'reset', sessionId: 'new' }],
    ['nobody shows it', 'g1', 'new', { kind: 'bind', leafId: 'a', sessionId: 'new' }],
  ])('%s', async (_name, active, session, step) => {
    const { addressToPanes } = await import('./address');
    expect(addressToPanes({ groups: groups(), activeGroupId: active }, session)).toEqual(step);
  });

  test('the focused conversation asks for its address only when it differs', async () => {
    const { panesToAddress } = await import('./address');
    expect(panesToAddress('a b', null)).toBe('/live/a%20b');
    expect(panesToAddress('x', 'x')).toBeNull();
    expect(panesToAddress(null, 'x')).toBeNull();
  });
});

describe('pane keys and text zoom', () => {
  const key = (code: string, mods: { ctrl?: boolean; meta?: boolean; shift?: boolean; alt?: boolean }) => ({
    key: '',
    code,
    ctrlKey: !!mods.ctrl,
    metaKey: !!mods.meta,
    shiftKey: !!mods.shift,
    altKey: !!mods.alt,
  });
  test.each([
    ['BracketRight', { ctrl: true, shift: true }, false, 'next'],
    ['BracketLeft', { ctrl: true, shift: true }, false, 'prev'],
    ['Enter', { ctrl: true, shift: true }, false, 'zoom'],
    ['KeyW', { ctrl: true, shift: true }, false, 'close'],
    ['KeyW', { meta: true, shift: true }, true, 'close'],
    // Without Shift, with Alt or with the other platform's modifier nothing happens.
    ['KeyW', { ctrl: true }, false, null],
    ['BracketRight', { ctrl: true, shift: true, alt: true }, false, null],
    ['BracketRight', { ctrl: true, shift: true }, true, null],
    ['BracketRight', { meta: true, shift: true }, false, null],
  ] as const)('%s with %o (mac %s) is %s', async (code, mods, mac, want) => {
    const { paneShortcut } = await import('./paneKeys');
    expect(paneShortcut(key(code, mods), mac)).toBe(want);
  });

  test('zoom steps from any value to the neighbouring step and holds at the ends', async () => {
    const { stepZoom } = await import('./paneKeys');
    expect([stepZoom(1, 1), stepZoom(1, -1), stepZoom(0.9, 1), stepZoom(0.85, -1), stepZoom(2, 1), stepZoom(0.5, -1)]).toEqual([1.1, 0.9, 1, 0.8, 2, 0.5]);
  });

  test('renaming a screen to an empty name gives it back its automatic label; a pane keeps its own zoom', () => {
    const s = L.useLayoutStore.getState();
    const id = s.activeGroupId;
    s.renameGroup(id, 'Analysis');
    expect(L.useLayoutStore.getState().groups.find((g) => g.id === id)?.name).toBe('Analysis');
    L.useLayoutStore.getState().renameGroup(id, '');
    expect(L.useLayoutStore.getState().groups.find((g) => g.id === id)?.name).toBe('');
    const leafId = L.useLayoutStore.getState().focusedLeafId as string;
    L.useLayoutStore.getState().setLeafZoom(leafId, 1.25);
    L.useLayoutStore.getState().setLeafZoom(leafId, Number.NaN);
    expect(JSON.parse(localStorage.getItem(L.LAYOUT_KEY) ?? '{}').groups[0].tree.zoom).toBe(1.25);
  });
});
