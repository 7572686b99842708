import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, test } from 'vitest';
import type { HistoryMessage } from '../../agents/engine/types';
import { baseName } from '../../base/paths';
import type { SessionSummary } from '../../agents/engine/types';
import {
  agentEngine,
  agentRows,
  engineLabel,
  exportRows,
  offersSync,
  otherDeviceRows,
  ownershipRefusal,
  conversationMarkdown,
  dateGroup,
  displayedTitle,
  effectiveFilter,
  exportIndex,
  groupRows,
  hiddenConversations,
  mergeRows,
  projectOf,
} from './historyLogic';

const here = path.dirname(new URL(import.meta.url).pathname);
const LABELS = { conversation: 'New conversation', subtask: 'Subtask', untitled: 'Untitled' };

describe('displayed titles', () => {
  const now = new Date(2026, 2, 14, 18, 0);
  const today = new Date(2026, 2, 14, 9, 5).toISOString();
  const earlier = new Date(2026, 1, 3, 9, 5).toISOString();
  test.each([
    [`New session - ${today}`, 'long', /^New conversation · /],
    [`Child session - ${today}`, 'long', /^Subtask · /],
    [`New session - ${today}`, 'short', /^Untitled · 09:05$/],
    [`New session - ${earlier}`, 'short', /^Untitled · 3 Feb$/],
    ['Cell counts for the March run', 'long', /^Cell counts for the March run$/],
    ['New session - 2026-13-45T99:99:99.000Z', 'long', /^New session - 2026-13-45T99:99:99\.000Z$/],
    ['New session - yesterday', 'short', /^New session - yesterday$/],
  ])('%s (%s)', (title, form, want) => {
    expect(displayedTitle(title, form as 'long' | 'short', LABELS, 'en-GB', now)).toMatch(want);
  });
});

describe('date groups', () => {
  const midnight = new Date(2026, 2, 14).getTime();
  const h = 3_600_000;
  test.each([
    [midnight + h, 'today'],
    [midnight, 'today'],
    [midnight - 1, 'yesterday'],
    [midnight - 24 * h, 'yesterday'],
    [midnight - 24 * h - 1, 'week'],
    [midnight - 7 * 24 * h - 1, 'month'],
    [midnight - 31 * 24 * h, 'older'],
    [0, 'older'],
  ])('%s is %s', (time, want) => {
    expect(dateGroup(time, midnight)).toBe(want);
  });

  test('groups keep their order and leave empty ones out', () => {
    const rows = [{ updated: midnight - 40 * 24 * h }, { updated: midnight + h }, { created: midnight - 2 * h }];
    expect(groupRows(rows, midnight).map((g) => [g.group, g.rows.length])).toEqual([
      ['today', 1],
      ['yesterday', 1],
      ['older', 1],
    ]);
  });
});

test.each([
  ['experiment', false, true, 'classic'],
  ['workflow', true, false, 'classic'],
  ['experiment', true, false, 'experiment'],
  ['all', false, false, 'all'],
])('the filter %s with experiments %s and workflows %s is %s', (chosen, ex, wf, want) => {
  expect(effectiveFilter(chosen as never, ex, wf)).toBe(want);
});

describe('Markdown export', () => {
  const session = {
    id: 'ses_golden',
    title: 'Counting | cells',
    directory: '/data/biome one',
    created: Date.UTC(2026, 2, 1, 8),
    updated: Date.UTC(2026, 2, 2, 9),
    archived: 0,
  };
  const text = (t: string, synthetic = false) => ({ type: 'text' as const, text: t, synthetic });
  const messages: HistoryMessage[] = [
    { role: 'user', id: 'm1', created: 1, parts: [text('  Count the cells in plate 3.  '), text('context the app added', true)] },
    {
      role: 'assistant',
      id: 'm2',
      created: 2,
      parts: [
        text('Running the counter.\n\n\n\nIt takes a moment.'),
        {
          type: 'tool',
          tool: 'bash',
          callID: 'c1',
          state: { status: 'completed', input: { command: 'python count.py plate3' }, output: `${'x'.repeat(2001)}   \n`, title: 'count' } as never,
        },
        { type: 'tool', tool: '', callID: 'c2', state: { status: 'completed', input: {}, output: '' } },
      ],
    },
    { role: 'user', id: 'm3', created: 3, parts: [text('Continue working toward the active goal.')] },
    { role: 'assistant', id: 'm4', created: 4, error: 'The model stopped answering.', parts: [] },
  ];

  test('matches the golden rendering', () => {
    const golden = readFileSync(path.join(here, 'fixtures/conversation.md'), 'utf8');
    expect(conversationMarkdown(session, messages)).toBe(golden);
  });

  test('the index escapes "|" and encodes link targets', () => {
    const index = exportIndex(
      [
        { title: 'Counting | cells', updated: Date.UTC(2026, 2, 2, 9), file: 'Counting cells.md' },
        { title: 'No date', file: 'No date (2).md' },
      ],
      new Date(Date.UTC(2026, 2, 3, 10)),
    );
    expect(index).toBe(
      [
        '# Exported conversations',
        '',
        '2 conversations, exported 2026-03-03T10:00:00.000Z.',
        '',
        '| Updated | Conversation | File |',
        '| --- | --- | --- |',
        '| 2026-03-02 | Counting \\| cells | [Counting cells.md](Counting%20cells.md) |',
        '|  | No date | [No date (2).md](No%20date%20(2).md) |',
        '',
      ].join('\n'),
    );
    expect(baseName('/home/a/out/Counting cells.md')).toBe('Counting cells.md');
  });
});

describe('outside-agent rows beside the engine rows', () => {
  const b = (title: string, extra: Record<string, unknown> = {}) => ({ agentId: 'cli-codex~a', title, updated: 10, ...extra });
  const bindings = {
    plain: b('Plate count'),
    root: b('Bench run', { experimentRoot: true }),
    child: b('Child', { parentSessionId: 'plain' }),
    helper: b('Assistant', { experimentAssistant: 'exp-1' }),
    old: b('Old one', { archived: 5 }),
    builder: b('Connector builder'),
  };
  const ids = (o: Partial<Parameters<typeof agentRows>[1]>) =>
    agentRows(bindings, { filter: 'classic', experimentsOn: true, showArchived: false, query: '', hidden: new Set(['builder']), ...o }).map((r) => r.id);
  test.each<[string, Partial<Parameters<typeof agentRows>[1]>, string[]]>([
    ['regular conversations', {}, ['plain']],
    ['all, experiments on', { filter: 'all' }, ['plain', 'root']],
    ['all, experiments off', { filter: 'all', experimentsOn: false }, ['plain']],
    ['experiments only', { filter: 'experiment' }, ['root']],
    ['workflows: none', { filter: 'workflow' }, []],
    ['archived shown', { showArchived: true }, ['plain', 'old']],
    ['a query over the title, ignoring case', { query: 'PLATE' }, ['plain']],
  ])('%s', (_, o, want) => {
    expect(ids(o)).toEqual(want);
  });

  test('one row per id (the outside agent’s), project folders left out in loose mode', () => {
    const engine = [
      { id: 'plain', title: 'engine copy', directory: '', created: 1, updated: 1, archived: 0, metadata: {} },
      { id: 'filed', title: 'In a biome', directory: '/w/Plates/', created: 1, updated: 30, archived: 0, metadata: {} },
      { id: 'exp', title: 'Root', directory: '/w/Plates', created: 1, updated: 20, archived: 0, metadata: { vexa: { experimentRoot: true } } },
    ];
    const outside = agentRows({ plain: b('Plate count') }, { filter: 'all', experimentsOn: true, showArchived: false, query: '', hidden: new Set() });
    expect(mergeRows(engine, outside, []).map((r) => [r.id, r.title])).toEqual([
      ['filed', 'In a biome'],
      ['exp', 'Root'],
      ['plain', 'Plate count'],
    ]);
    expect(mergeRows(engine, outside, ['/w/Plates']).map((r) => r.id)).toEqual(['exp', 'plain']);
    expect(projectOf('/w/Plates/', [{ path: '/w/Plates', name: 'Plates' }])?.name).toBe('Plates');
  });

  test('connector-builder conversations are hidden; an unreadable map hides nothing', () => {
    const storage = (v: string | null) => ({ getItem: () => v });
    expect([...hiddenConversations(storage('{"ses_1":"my-tools","ses_2":""}'))]).toEqual(['ses_1', 'ses_2']);
    expect(hiddenConversations(storage('not json')).size).toBe(0);
    expect(hiddenConversations(storage(null)).size).toBe(0);
  });
});

describe('outside agents on other devices', () => {
  const projects = [
    { path: '/w/lab', webWorkspaceId: 'ws-1' },
    { path: '/w/plain', webWorkspaceId: null },
  ];
  const base = { agentId: 'cli-codex~acct-1', title: 'Peaks', directory: '/w/notes' };
  test.each([
    ['a codex conversation with a folder', base, 'lab:u', true, true],
    ['no history owner', base, null, true, false],
    ['projects not loaded yet', base, 'lab:u', false, false],
    ['already owned', { ...base, historyOwner: 'lab:u' }, 'lab:u', true, false],
    ['a child conversation', { ...base, parentSessionId: 'p' }, 'lab:u', true, false],
    ['no folder', { ...base, directory: undefined }, 'lab:u', true, false],
    ['an unknown engine', { ...base, agentId: 'custom-agent' }, 'lab:u', true, false],
    ['inside a web-linked project', { ...base, directory: '/w/lab/sub' }, 'lab:u', true, false],
    ['a sibling of a web-linked project', { ...base, directory: '/w/lab2' }, 'lab:u', true, true],
    ['inside a project not linked to the web', { ...base, agentId: 'cli-claude-code~a', directory: '/w/plain' }, 'lab:u', true, true],
  ])('"Sync to my devices" for %s', (_, binding, owner, loaded, want) => {
    expect(offersSync(binding, owner, projects, loaded)).toBe(want);
  });

  test('a read is refused when the conversation changes account or folder meanwhile', () => {
    expect(ownershipRefusal(undefined, undefined)).toBe("The conversation's account ownership is unavailable.");
    expect(ownershipRefusal(base, base)).toBeNull();
    expect(ownershipRefusal(base, { ...base, agentId: 'cli-codex~acct-2' })).toBe("The conversation's account ownership changed.");
    expect(ownershipRefusal(base, { ...base, directory: '/w/other' })).toBe("The conversation's account ownership changed.");
    expect(ownershipRefusal(base, undefined)).toBe("The conversation's account ownership changed.");
  });

  test('the list leaves out this device’s own conversations, filters by title and checks the scope', () => {
    const answer = {
      scope: 'lab:u',
      transcripts: [
        { sessionId: 'mine', engine: 'codex', title: 'Mine', revision: 'r1' },
        { sessionId: 'mine', engine: 'claude-code', title: 'Same id, other engine' },
        { sessionId: 'theirs', engine: 'codex', title: 'Spectra notes' },
        { sessionId: 'given', engine: 'codex', title: 'Owned by another scope here' },
        { sessionId: 'untitled', engine: 'codex', title: '' },
        { engine: 'codex', title: 'no id' },
      ],
    };
    const bindings = {
      mine: { agentId: 'cli-codex~a', title: 'Mine', historyOwner: 'lab:u' },
      given: { agentId: 'cli-codex~a', title: 'x', historyOwner: 'lab:other' },
    };
    const ids = (q: string) => otherDeviceRows(answer, 'lab:u', true, bindings, q).rows.map((r) => `${r.engine}:${r.sessionId}:${r.title}`);
    expect(ids('')).toEqual([
      'claude-code:mine:Same id, other engine',
      'codex:theirs:Spectra notes',
      'codex:given:Owned by another scope here',
      'codex:untitled:untitled',
    ]);
    expect(ids('SPECTRA')).toEqual(['codex:theirs:Spectra notes']);
    expect(() => otherDeviceRows({ ...answer, scope: 'lab:v' }, 'lab:u', true, bindings, '')).toThrow('Account changed');
    expect(() => otherDeviceRows({ transcripts: [] }, 'lab:u', true, {}, '')).toThrow('Account changed');
    // The gateway's web client lists its own desktop's scope, whatever it is called here.
    expect(otherDeviceRows({ ...answer, scope: 'lab:v' }, 'gateway', false, {}, 'spectra').rows).toHaveLength(1);
  });

  test('the export merges outside-agent rows into the first page, once each, without hidden or child rows', () => {
    const row = (id: string, updated: number, extra: Partial<SessionSummary> = {}): SessionSummary => ({
      id,
      title: id,
      directory: '/w',
      created: updated,
      updated,
      archived: 0,
      metadata: {},
      ...extra,
    });
    const engine = [row('a', 3), row('shared', 2), row('child', 9, { parentId: 'a' }), row('hidden', 8), row('filed', 7, { directory: '/w/p' })];
    const outside = [row('shared', 5, { title: 'outside copy' }), row('o', 1)];
    const out = exportRows(engine, outside, ['/w/p'], new Set(['hidden']), () => true);
    expect(out.map((s) => `${s.id}:${s.title}`)).toEqual(['shared:outside copy', 'a:a', 'o:o']);
    expect(exportRows(engine, outside, [], new Set(), (s) => s.id !== 'a').map((s) => s.id)).toEqual(['hidden', 'filed', 'shared', 'o']);
    expect([agentEngine('cli-codex~x'), agentEngine('cli-claude-code'), agentEngine('cli-codexx~y'), agentEngine(undefined)]).toEqual([
      'codex',
      'claude-code',
      null,
      null,
    ]);
    expect([engineLabel('codex'), engineLabel('claude-code'), engineLabel(null)]).toEqual(['Codex', 'Claude Code', 'Claude Code']);
  });
});
