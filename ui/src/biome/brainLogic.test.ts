import { describe, expect, it, test } from 'vitest';
import {
  canSwitch,
  chooseFile,
  folderSwitch,
  readDocuments,
  readOverview,
  saveRequests,
  searchHits,
  statusOf,
  chooseSource,
  sourceSaveRequests,
  teamsQuestion,
  type SourceChoice,
} from './brainLogic';

const file = (path: string, inBrain: boolean, state = inBrain ? 'ready' : 'not_added') =>
  readDocuments([{ origin: 'biome', id: path, path, inBrain, state }])[0]!;

describe('file choices', () => {
  test('saving 250 additions sends 100, 100 and 50 paths, then the removals', () => {
    let choices = {};
    for (let i = 0; i < 250; i++) choices = chooseFile(choices, `f${i}.md`, true, false);
    choices = chooseFile(choices, 'old.md', false, true);
    const sent = saveRequests(choices);
    expect(sent.map((r) => [r.action, r.paths.length])).toEqual([
      ['brainAdd', 100],
      ['brainAdd', 100],
      ['brainAdd', 50],
      ['brainRemove', 1],
    ]);
    expect(sent[2]!.paths.at(-1)).toBe('f249.md');
  });

  test('switching back to the present value drops the choice', () => {
    const chosen = chooseFile({}, 'a.md', true, false);
    expect(chooseFile(chosen, 'a.md', false, false)).toEqual({});
  });

  test.each([
    ['editor, brain on, outside', file('a', false), 'editor', true, true],
    ['editor, brain off, outside', file('a', false), 'editor', false, false],
    ['editor, brain off, inside', file('a', true), 'editor', false, true],
    ['viewer', file('a', true), 'viewer', true, false],
    ['a failed read', file('a', false, 'failed'), 'admin', true, false],
  ])('%s can be switched: %j', (_name, doc, role, on, allowed) => {
    expect(canSwitch(doc, role, on)).toBe(allowed);
  });

  test('a folder switch is on, off or mixed over its files', () => {
    const wanted = (p: string) => p !== 'b';
    expect([folderSwitch(['a'], wanted), folderSwitch(['b'], wanted), folderSwitch(['a', 'b'], wanted), folderSwitch([], wanted)]).toEqual([
      'on',
      'off',
      'mixed',
      null,
    ]);
  });

  test('row status texts follow origin and state', () => {
    const docs = readDocuments([
      { origin: 'web', id: 'w', addedBy: 'Ana', addedAt: '3 May' },
      { origin: 'biome', id: 'r', path: 'r', state: 'reading' },
      { origin: 'biome', id: 'u', path: 'u', state: 'unreadable', reason: 'size' },
    ]);
    expect(docs.map((d) => statusOf(d, false).key)).toEqual(['webByOn', 'waitingOff', 'tooBig']);
  });
});

describe('the overview', () => {
  test('numbers a source once, in the order of its first citation, skipping unknown ones', () => {
    const overview = readOverview({
      state: 'ready',
      overview: [[{ text: 'CTD casts', refs: ['b', 'zz'] }], [{ text: 'Salinity', refs: ['a', 'b'] }]],
      sources: { a: { title: 'Cruise plan' }, b: { path: 'raw/log.md' } },
      themes: [{ title: 'Water', documents: 2, paragraphs: [[{ text: 'T', refs: ['a'] }]] }],
    })!;
    expect(overview.body.paragraphs.map((p) => p.map((r) => r.refs))).toEqual([[[1]], [[2, 1]]]);
    expect(overview.body.sources.map((s) => [s.n, s.id])).toEqual([
      [1, 'b'],
      [2, 'a'],
    ]);
    // A theme numbers its own sources from one.
    expect(overview.themes[0]!.body.sources.map((s) => [s.n, s.id])).toEqual([[1, 'a']]);
  });
});

test('search hits: passages then documents, one per id, ten at most', () => {
  const passages = Array.from({ length: 8 }, (_, i) => ({ paperId: `p${i % 4}`, paperTitle: `P${i}`, content: 'x', page: 2 }));
  const documents = Array.from({ length: 9 }, (_, i) => ({ id: `d${i}`, title: `D${i}`, content: 'y' }));
  const hits = searchHits({ passages, documents });
  expect(hits.map((h) => h.id)).toEqual(['p0', 'p1', 'p2', 'p3', 'd0', 'd1', 'd2', 'd3', 'd4', 'd5']);
  expect(hits[0]).toMatchObject({ title: 'P0', page: 2 });
});

describe('documents of linked sources', () => {
  const drive = { kind: 'drive', folderId: 'f' };
  const doc = (id: string, on: boolean, folder = false): SourceChoice => ({
    kind: 'drive',
    sourceId: id,
    name: id,
    on,
    ...(on ? { add: { source: drive, entry: id, name: id, ...(folder ? { folder: true as const } : {}) } } : {}),
  });

  it('drops a choice that goes back to what the brain holds, but keeps a whole folder', () => {
    let choices = chooseSource({}, doc('a', true), false);
    expect(Object.keys(choices)).toEqual(['drive:a']);
    choices = chooseSource(choices, doc('a', false), false);
    expect(choices).toEqual({});
    // A folder checked whole reads what is new in it, even when it already shows as in.
    expect(Object.keys(chooseSource({}, doc('dir', true, true), true))).toEqual(['drive:dir']);
  });

  it('removes per kind in batches of 100 and reads in batches of 10,000', () => {
    const choices: Record<string, SourceChoice> = {};
    for (let i = 0; i < 250; i++) choices[`drive:off${i}`] = doc(`off${i}`, false);
    choices['notion:n1'] = { kind: 'notion', sourceId: 'n1', name: 'n1', on: false };
    for (let i = 0; i < 10001; i++) choices[`drive:on${i}`] = doc(`on${i}`, true);
    const sent = sourceSaveRequests(choices).map((r) =>
      r.action === 'brainSourceRemove' ? `${r.action} ${r.source} ${r.ids.length}` : `${r.action} ${r.items.length}`,
    );
    expect(sent).toEqual([
      'brainSourceRemove drive 100',
      'brainSourceRemove drive 100',
      'brainSourceRemove drive 50',
      'brainSourceRemove notion 1',
      'brainSourceRead 10000',
      'brainSourceRead 1',
    ]);
  });

  it.each<[string, (string | null)[], ReturnType<typeof teamsQuestion>]>([
    ['one team asks nothing', ['A', 'A', null], null],
    [
      'two teams ask, most documents first',
      ['B', 'A', 'A', null],
      {
        count: 4,
        teams: 2,
        shown: [
          { value: 'A', n: 2 },
          { value: 'B', n: 1 },
        ],
        more: 0,
      },
    ],
    [
      'past five teams the rest is counted',
      ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'g'],
      {
        count: 8,
        teams: 7,
        shown: [
          { value: 'g', n: 2 },
          { value: 'a', n: 1 },
          { value: 'b', n: 1 },
          { value: 'c', n: 1 },
          { value: 'd', n: 1 },
        ],
        more: 2,
      },
    ],
  ])('several teams: %s', (_name, teams, expected) => {
    expect(teamsQuestion(teams)).toEqual(expected);
  });
});
