import { expect, test } from 'vitest';
import { baseName, parentPath, withoutTrailingSlash } from './paths';

test.each([
  ['/a/b/', '/a/b', 'b', '/a/b'],
  ['/a/b//', '/a/b', 'b', '/a/b/'],
  ['/a/b.txt', '/a/b.txt', 'b.txt', '/a'],
  ['C:\\data\\run.csv', 'C:\\data\\run.csv', 'run.csv', ''],
  ['name', 'name', 'name', ''],
  ['/', '', '/', ''],
  ['', '', '', ''],
])('%j: without its trailing slash %j, named %j, in folder %j', (path, trimmed, name, parent) => {
  expect(withoutTrailingSlash(path)).toBe(trimmed);
  expect(baseName(path)).toBe(name);
  expect(parentPath(path)).toBe(parent);
});
