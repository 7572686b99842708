import { expect, test } from 'vitest';
import { baseName, folderKey, parentPath, withoutTrailingSlash } from './paths';

test.each([
  // path, without its trailing slash, its name, its folder by "/", by either separator, its folder key
  ['/a/b/', '/a/b', 'b', '/a/b', '/a/b', '/a/b'],
  ['/a/b//', '/a/b', 'b', '/a/b/', '/a/b/', '/a/b'],
  ['/a/b.txt', '/a/b.txt', 'b.txt', '/a', '/a', '/a/b.txt'],
  ['C:\\data\\run.csv', 'C:\\data\\run.csv', 'run.csv', '', 'C:\\data', 'C:/data/run.csv'],
  ['C:\\data\\', 'C:\\data\\', 'data', '', 'C:\\data', 'C:/data'],
  ['a/b\\c.md', 'a/b\\c.md', 'c.md', 'a', 'a/b', 'a/b/c.md'],
  ['name', 'name', 'name', '', '', 'name'],
  ['/', '', '/', '', '', ''],
  ['', '', '', '', '', ''],
])('%j: without its trailing slash %j, named %j, in folder %j (%j by either separator), compared as %j', (path, trimmed, name, parent, either, key) => {
  expect(withoutTrailingSlash(path)).toBe(trimmed);
  expect(baseName(path)).toBe(name);
  expect(parentPath(path)).toBe(parent);
  expect(parentPath(path, 'either')).toBe(either);
  expect(folderKey(path)).toBe(key);
});
