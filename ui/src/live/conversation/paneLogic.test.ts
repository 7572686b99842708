import { describe, expect, test } from 'vitest';
import { closeArtifactIn, NO_SIDE_PANEL, openArtifactIn, setFlagIn, toggleArtifactIn, type PanelArtifact } from '../../agents/conversation/sidePanels';
import type { Block } from '../../agents/conversation/thread';
import {
  CONTINUE_MARKER,
  dismissLevel,
  draftRuntime,
  inChat,
  needsLeavingChat,
  notebookToOpen,
  offersContinue,
  pickWorkflow,
  planBanner,
  planPercent,
  readDismissed,
  shownSidePanel,
  sidePanelPlacement,
  startersFit,
} from './paneLogic';

const doc = (path: string): PanelArtifact => ({ kind: 'artifact', path, filename: path, artifact: 'markdown' });

describe('side panel', () => {
  test.each([
    ['nothing', NO_SIDE_PANEL, null],
    ['an artifact beats every flag', { ...NO_SIDE_PANEL, artifact: doc('a.md'), showFiles: true, showTrajectory: true }, 'artifact'],
    ['files beat runs', { ...NO_SIDE_PANEL, showFiles: true, showRuns: true }, 'files'],
    ['runs beat subagents', { ...NO_SIDE_PANEL, showRuns: true, showAgents: true }, 'runs'],
    ['subagents beat the trajectory', { ...NO_SIDE_PANEL, showAgents: true, showTrajectory: true }, 'agents'],
    ['the trajectory beats the library', { ...NO_SIDE_PANEL, showTrajectory: true, showLibrary: true }, 'trajectory'],
    ['the library last', { ...NO_SIDE_PANEL, showLibrary: true }, 'library'],
  ])('%s', (_name, state, shown) => {
    expect(shownSidePanel(state)).toBe(shown);
  });

  test('turning a panel on closes the document and every other panel; turning one off keeps the rest', () => {
    const withDoc = openArtifactIn(NO_SIDE_PANEL, doc('a.md'));
    const runs = setFlagIn({ ...withDoc, showAgents: true }, 'showRuns', true);
    expect(runs).toEqual({ ...NO_SIDE_PANEL, showRuns: true });
    const both = { ...NO_SIDE_PANEL, showRuns: true, showAgents: true };
    expect(setFlagIn(both, 'showRuns', false)).toEqual({ ...NO_SIDE_PANEL, showAgents: true });
  });

  test('a document replaces the panels, the same one pressed again closes it, closing keeps the flags', () => {
    const opened = toggleArtifactIn({ ...NO_SIDE_PANEL, showTrajectory: true }, doc('a.md'));
    expect(shownSidePanel(opened)).toBe('artifact');
    expect(opened.showTrajectory).toBe(false);
    expect(toggleArtifactIn(opened, doc('b.md')).artifact?.path).toBe('b.md');
    expect(toggleArtifactIn(opened, doc('a.md')).artifact).toBeNull();
    expect(closeArtifactIn({ ...opened, showRuns: true })).toEqual({ ...NO_SIDE_PANEL, showRuns: true });
  });

  test.each([
    [true, false, 'column'],
    [false, false, 'replace'],
    [true, true, 'replace'],
    [false, true, 'replace'],
  ] as const)('alone %s, experiment %s → %s', (alone, experiment, placement) => {
    expect(sidePanelPlacement({ alone, experiment })).toBe(placement);
  });
});

describe('Chat', () => {
  test.each([
    ['/w/.quamor-chats', undefined, true],
    ['/w/.quamor-chats/', undefined, true],
    ['/w/.quamor-chats/sub', undefined, false],
    ['/w/project', undefined, false],
    ['/w/project', { vexa: { space: 'chat' } }, true],
    ['/w/.quamor-chats', { vexa: { space: 'work' } }, false],
    [null, undefined, false],
  ])('folder %s with %j → %s', (folder, metadata, chat) => {
    expect(inChat(folder, metadata)).toBe(chat);
  });

  const user = (text: string): Block => ({ kind: 'user', text });
  const agent = (markdown: string, completed?: number): Block => ({ kind: 'agent', markdown, completed });
  test.each([
    ['a complete reply ending with the marker', [user('q'), agent(`I need Work.\n${CONTINUE_MARKER}\n`, 1)], true],
    ['a reply still streaming', [user('q'), agent(`I need Work.\n${CONTINUE_MARKER}`)], false],
    ['a reply without an end stamp once the turn is over', [user('q'), agent(`I need Work.\n${CONTINUE_MARKER}`)], true, false],
    ['the marker not on the last line', [user('q'), agent(`${CONTINUE_MARKER}\nmore`, 1)], false],
    ['the marker inside a line', [user('q'), agent(`see ${CONTINUE_MARKER}`, 1)], false],
    ['a later user message', [user('q'), agent(CONTINUE_MARKER, 1), user('again')], false],
    ['an earlier reply marked, the last not', [user('q'), agent(CONTINUE_MARKER, 1), agent('plain', 2)], false],
    ['no reply', [user('q')], false],
  ])('%s', (_name, blocks, offered, working = true) => {
    expect(offersContinue(blocks as Block[], working as boolean)).toBe(offered);
  });
});

describe('draft runtime', () => {
  const account = 'cli-claude-code~acct-7f3a';
  test.each([
    ['picked engine stays engine', null, account, true, null],
    ['picked agent stays', 'my-agent', null, true, 'my-agent'],
    ['nothing picked: the last account', undefined, account, true, account],
    ['nothing picked: a codex account', undefined, 'cli-codex~acct-1', true, 'cli-codex~acct-1'],
    ['nothing picked: a last agent that is no account', undefined, 'my-agent', true, null],
    ['nothing picked: an id with other characters', undefined, 'cli-codex~acct-1/../x', true, null],
    ['nothing picked, not the desktop', undefined, account, false, null],
    ['nothing picked ever', undefined, null, true, null],
  ])('%s', (_name, chosen, last, desktop, runtime) => {
    expect(draftRuntime(chosen, last, desktop)).toBe(runtime);
  });
});

describe('lab plan banner', () => {
  const at = '2027-01-01T00:00:00Z';
  const usage = (usedPercent: number, capped = true) => ({ capped, usedPercent, resetsAt: at });
  test.each([
    ['not capped', usage(99, false), [], null],
    ['under 80%', usage(79.4), [], null],
    ['79.5% rounds to 80', usage(79.5), [], 'warn80'],
    ['95%', usage(95), [], 'warn95'],
    ['used up', usage(100), [], 'reached'],
    ['above 100 still used up', usage(130), [], 'reached'],
    ['80% closed', usage(85), [`${at}:warn80`], null],
    ['80% closed, now 95%', usage(96), [`${at}:warn80`], 'warn95'],
    ['closed in an earlier period', usage(85), ['2026-12-01T00:00:00Z:warn80'], 'warn80'],
    ['used up cannot be closed', usage(100), [`${at}:reached`, `${at}:warn95`], 'reached'],
  ])('%s', (_name, u, dismissed, level) => {
    expect(planBanner(u, dismissed)).toBe(level);
  });

  test('percentages are rounded and kept between 0 and 100', () => {
    expect([-3, 42.5, 250, Number.NaN].map((usedPercent) => planPercent({ capped: true, usedPercent, resetsAt: at }))).toEqual([0, 43, 100, 0]);
  });

  test('closing a level keeps only the closed levels of the current period', () => {
    const old = ['2026-12-01T00:00:00Z:warn80', `${at}:warn80`];
    expect(dismissLevel(old, at, 'warn95')).toEqual([`${at}:warn80`, `${at}:warn95`]);
    expect(dismissLevel([`${at}:warn80`], at, 'warn80')).toEqual([`${at}:warn80`]);
    expect(readDismissed('{"a":1}')).toEqual([]);
    expect(readDismissed('["x", 3, null]')).toEqual(['x']);
    expect(readDismissed('not json')).toEqual([]);
  });
});

describe('/workflow', () => {
  const list = [
    { id: 'wf-1', name: 'Clean data', runnable: true },
    { id: 'wf-2', name: 'Report', runnable: true },
    { id: 'wf-3', name: 'report', runnable: true },
    { id: 'wf-4', name: 'Draft', runnable: false },
  ];
  test.each([
    ['', { kind: 'none-given' }],
    ['   ', { kind: 'none-given' }],
    ['wf-2', { kind: 'run', workflow: list[1] }],
    ['clean DATA', { kind: 'run', workflow: list[0] }],
    ['Report', { kind: 'ambiguous', name: 'Report' }],
    ['Nothing', { kind: 'missing', name: 'Nothing' }],
    ['draft', { kind: 'not-runnable', name: 'Draft' }],
  ])('%j', (arg, pick) => {
    expect(pickWorkflow(arg, list)).toEqual(pick);
  });
});

describe('picking an agent while in Chat', () => {
  const allow = (permission: string, pattern = '*') => ({ permission, pattern, action: 'allow' as const });
  const deny = (permission: string, pattern = '*') => ({ permission, pattern, action: 'deny' as const });
  test.each([
    ['an agent that allows everything stays in Chat', 'build', [allow('*')], false],
    ['a later catch-all allow overrides an earlier denial', 'build', [deny('bash'), allow('*')], false],
    ['a denial after the catch-all narrows it', 'reviewer', [allow('*'), deny('edit')], true],
    ['a catch-all that asks is not allowing', 'experiment', [{ permission: '*', pattern: '*', action: 'ask' as const }], true],
    ['a pattern-limited allow is not a catch-all', 'knowledge', [allow('*', 'src/**')], true],
    ['an agent with no rules asks for everything', 'builder', [], true],
    ['an agent the catalog does not describe', 'help', undefined, true],
    ["the person's own agent stays, whatever its rules", 'user/stats', [allow('*'), deny('bash')], false],
  ])('%s', (_name, id, rules, leaves) => {
    expect(needsLeavingChat({ id, rules })).toBe(leaves);
  });
});

describe('room for the starters', () => {
  test.each([
    [480, 1, true],
    [479, 1, false],
    [600, 1.25, true],
    [599, 1.25, false],
    [240, 0.5, true],
  ])('%s px above the dock at zoom %s → %s', (room, zoom, shown) => {
    expect(startersFit(room, zoom)).toBe(shown);
  });
});

describe('the first kernel notebook', () => {
  const artifact = (path: string, tool: string): Block => ({
    kind: 'artifact',
    path,
    filename: path,
    artifact: path.endsWith('.ipynb') ? 'notebook' : 'script',
    tool,
  });
  const user: Block = { kind: 'user', text: 'go', messageID: 'u1' } as Block;

  test('only a notebook a kernel tool wrote opens, the first one, once per conversation', () => {
    const opened = new Set<string>();
    const blocks = [
      user,
      artifact('a.ipynb', 'write'),
      artifact('run.py', 'jupyter_execute'),
      artifact('first.ipynb', 'mcp__Jupyter__run'),
      artifact('second.ipynb', 'jupyter'),
    ];
    expect(notebookToOpen(blocks.slice(0, 3), 's1', opened)).toBeNull();
    expect(notebookToOpen(blocks, 's1', opened)?.path).toBe('first.ipynb');
    // Closed by the person or followed by others, it does not open again.
    expect(notebookToOpen(blocks, 's1', opened)).toBeNull();
    expect(notebookToOpen([artifact('other.ipynb', 'jupyter')], 's2', opened)?.path).toBe('other.ipynb');
  });
});
