// The file browser's stored folders are read from a storage any page of the origin can
// write, so hostile values must land at the root; and a file's history source decides
// whose provenance the viewer shows.
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { MemoryStorage } from '../test/fakeWindow';
import {
  breadcrumbs,
  formatBytes,
  historySource,
  LOCATIONS_KEY,
  OPEN_FOLDERS_KEY,
  projectRoots,
  readLocation,
  readOpenFolders,
  sanitizeFolder,
  searchScope,
  toggleOpenFolder,
  writeLocation,
} from './browserLogic';

const g = globalThis as { localStorage?: Storage };

describe('stored folders', () => {
  beforeEach(() => {
    g.localStorage = new MemoryStorage() as unknown as Storage;
  });
  afterEach(() => {
    delete g.localStorage;
  });

  test.each([
    ['projects/a', 'projects/a'],
    ['a/../../etc', ''],
    ['..', ''],
    ['/etc', ''],
    ['a\\b', ''],
    [42, ''],
    [null, ''],
  ])('%o is read as %o', (value, want) => {
    expect(sanitizeFolder(value)).toBe(want);
  });

  test('an unreadable store reads as empty and a written folder comes back sanitised', () => {
    g.localStorage!.setItem(LOCATIONS_KEY, '{not json');
    expect(readLocation('base')).toBe('');
    writeLocation('session:s1', 'sessions/s1/out');
    writeLocation('base', '../up');
    expect(readLocation('session:s1')).toBe('sessions/s1/out');
    expect(readLocation('base')).toBe('');
    g.localStorage!.setItem(LOCATIONS_KEY, JSON.stringify({ base: '/root' }));
    expect(readLocation('base')).toBe('');
  });

  test('expanding a folder twice collapses it and the stored list follows', () => {
    g.localStorage!.setItem(OPEN_FOLDERS_KEY, JSON.stringify(['a', '../x', '', 'a', 7]));
    let open = readOpenFolders();
    expect(open).toEqual(['a']);
    open = toggleOpenFolder(open, 'b');
    open = toggleOpenFolder(open, 'b');
    expect(open).toEqual(['a']);
    expect(readOpenFolders()).toEqual(['a']);
  });
});

describe('history source, search scope and breadcrumbs', () => {
  test.each([
    ['top.csv', { workspace: '/b', path: 'top.csv' }],
    ['projects/p1/out/a.csv', { workspace: '/b/projects/p1', path: 'out/a.csv' }],
    ['sessions/s1/a.csv', { workspace: '/b/sessions/s1', path: 'a.csv' }],
    ['projects/a.csv', null],
    ['other/x/a.csv', null],
  ])('%s', (path, want) => {
    expect(historySource('/b', path)).toEqual(want);
  });

  test('the search is scoped inside a project or conversation folder only', () => {
    expect(searchScope('projects/p1/out')).toEqual({ scope: 'projects/p1', name: 'p1' });
    expect(searchScope('projects')).toBeNull();
    expect(searchScope('misc/a')).toBeNull();
  });

  test('crumbs start at the deepest known root', () => {
    const roots = [
      { path: 'sessions', label: 'Conversations' },
      { path: 'projects/p1', label: 'Cells' },
      { path: 'projects/p1/sub', label: 'Sub project' },
    ];
    expect(breadcrumbs('projects/p1/sub/x', roots)).toEqual([
      { label: 'Sub project', path: 'projects/p1/sub' },
      { label: 'x', path: 'projects/p1/sub/x' },
    ]);
    expect(breadcrumbs('sessions/s1', roots).map((c) => c.label)).toEqual(['Conversations', 's1']);
    expect(breadcrumbs('projects/p10', roots).map((c) => c.label)).toEqual(['projects', 'p10']);
    // Only registered projects under the base become roots, named by their project name.
    expect(
      projectRoots('/b/', [
        { name: 'Cells', path: '/b/projects/p1' },
        { name: 'Elsewhere', path: '/other/p2' },
        { name: 'Base itself', path: '/b' },
        { name: 'Look-alike', path: '/bb/projects/p3' },
      ]),
    ).toEqual([{ label: 'Cells', path: 'projects/p1' }]);
  });

  test.each([
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
  ])('%d bytes read %s', (n, want) => {
    expect(formatBytes(n)).toBe(want);
  });
});
