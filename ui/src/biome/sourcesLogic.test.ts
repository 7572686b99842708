import { describe, expect, test, vi } from 'vitest';
import type { BiomeSource, SourceEntry } from '../bridge/commands';
import {
  addedSource,
  applyFilters,
  canMoveInto,
  checkName,
  filterOptions,
  forgetUnder,
  LISTING_CAP,
  listFolder,
  NOT_FILLED,
  readItems,
  sourceKey,
} from './sourcesLogic';

const mail: BiomeSource = { kind: 'service', service: 'gmail', name: 'Mail' };
const entry = (id: string, more: Partial<SourceEntry> = {}): SourceEntry => ({
  id,
  name: `Entry ${id}`,
  folder: false,
  size: null,
  link: null,
  readable: true,
  ...more,
});

describe('listing a source folder', () => {
  test('follows next tokens and asks for the same folder each time', async () => {
    const browse = vi
      .fn()
      .mockResolvedValueOnce({ entries: [entry('a')], next: 'p2' })
      .mockResolvedValueOnce({ entries: [entry('b')], next: null });
    const listed = await listFolder(browse, mail, 'inbox');
    expect(listed).toEqual({ entries: [entry('a'), entry('b')], capped: false });
    expect(browse.mock.calls).toEqual([
      [mail, 'inbox', null],
      [mail, 'inbox', 'p2'],
    ]);
  });

  test('stops at the cap, and on a token it was already given', async () => {
    let n = 0;
    const endless = vi.fn(async () => ({ entries: Array.from({ length: 1000 }, () => entry(String(n++))), next: `p${n}` }));
    const capped = await listFolder(endless, mail, null);
    expect(capped.capped).toBe(true);
    expect(capped.entries).toHaveLength(LISTING_CAP);
    expect(endless).toHaveBeenCalledTimes(LISTING_CAP / 1000);

    const looping = vi.fn(async () => ({ entries: [entry('x')], next: 'same' }));
    expect(await listFolder(looping, mail, null)).toEqual({ entries: [entry('x'), entry('x')], capped: false });
  });

  test('a failing page fails the listing', async () => {
    const browse = vi
      .fn()
      .mockResolvedValueOnce({ entries: [entry('a')], next: 'p2' })
      .mockRejectedValueOnce(new Error('Not a page of this folder.'));
    await expect(listFolder(browse, mail, null)).rejects.toThrow('Not a page of this folder.');
  });
});

test('sources compare by kind and identity, never by name', () => {
  expect(sourceKey({ ...mail, name: 'Other' })).toBe(sourceKey(mail));
  expect(sourceKey({ ...mail, service: 'outlook' })).not.toBe(sourceKey(mail));
  const notion: BiomeSource = { kind: 'notion-brain', workspace: 'w1', name: 'Notes' };
  expect(addedSource([mail], [{ ...mail, name: 'Renamed' }, notion])).toEqual(notion);
  expect(addedSource([mail], [mail])).toBeNull();
});

test('read items: readable documents and whole folders, never unreadable files', () => {
  const items = readItems(mail, [entry('d1'), entry('f1', { folder: true, readable: false }), entry('x', { readable: false })]);
  expect(items).toEqual([
    { source: mail, entry: 'd1', name: 'Entry d1' },
    { source: mail, entry: 'f1', name: 'Entry f1', folder: true },
  ]);
});

describe('the Files tree', () => {
  test.each([
    ['a/b', 'x', { kind: 'refused' }],
    ['a\\b', 'x', { kind: 'refused' }],
    ['  ', 'x', { kind: 'unchanged' }],
    ['x', 'x', { kind: 'unchanged' }],
    [' data ', null, { kind: 'ok', name: 'data' }],
  ])('the name %j for %j', (given, current, expected) => {
    expect(checkName(given, current)).toEqual(expected);
  });

  test.each([
    ['raw', 'raw', false],
    ['raw', 'raw/2024', false],
    ['raw', 'raws', true],
    ['raw/a.csv', 'raw', false],
    ['raw/a.csv', '', true],
    ['a.csv', '', false],
    ['a.csv', 'raw', true],
  ])('moving %j into %j is allowed: %j', (path, target, allowed) => {
    expect(canMoveInto(path, target)).toBe(allowed);
  });

  test('a move forgets the unfolded folders beneath the moved one only', () => {
    expect([...forgetUnder(new Set(['raw', 'raw/2024', 'raws', 'notes']), 'raw')]).toEqual(['raws', 'notes']);
  });
});

describe('filters of a listing', () => {
  const doc = (id: string, team: string | null, tags: string[] = []) => entry(id, { labels: { team, owner: null, category: null, tags } });
  const docs = [doc('1', 'Ocean', ['ctd']), doc('2', 'Ocean'), doc('3', 'Ice', ['ctd', 'ctd']), doc('4', null), entry('f', { folder: true })];

  test('offers the filled fields, counted and ordered, "not filled in" last', () => {
    expect(filterOptions(docs, {})).toEqual([
      {
        key: 'team',
        options: [
          { value: 'Ocean', count: 2 },
          { value: 'Ice', count: 1 },
          { value: NOT_FILLED, count: 1 },
        ],
      },
      {
        key: 'tags',
        options: [
          { value: 'ctd', count: 2 },
          { value: NOT_FILLED, count: 2 },
        ],
      },
    ]);
  });

  test('counts under the other filters, and keeps a chosen value that matches nothing', () => {
    const choice = { team: 'Ice', tags: NOT_FILLED };
    expect(applyFilters(docs, choice).map((e) => e.id)).toEqual(['f']);
    const [team, tags] = filterOptions(docs, choice);
    expect(team?.options).toEqual([
      { value: 'Ocean', count: 1 },
      { value: 'Ice', count: 0 },
      { value: NOT_FILLED, count: 1 },
    ]);
    expect(tags?.options).toEqual([
      { value: 'ctd', count: 1 },
      { value: NOT_FILLED, count: 0 },
    ]);
    expect(applyFilters(docs, { team: NOT_FILLED }).map((e) => e.id)).toEqual(['4', 'f']);
  });
});
