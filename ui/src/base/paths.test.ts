import { expect, test } from 'vitest';
import { baseName, withoutTrailingSlash } from './paths';

test.each([
  ['/a/b/', '/a/b', 'b'],
  ['/a/b//', '/a/b', 'b'],
  ['/a/b.txt', '/a/b.txt', 'b.txt'],
  ['C:\\data\\run.csv', 'C:\\data\\run.csv', 'run.csv'],
  ['name', 'name', 'name'],
  ['/', '', '/'],
  ['', '', ''],
])('%j: without its trailing slash %j, named %j', (path, trimmed, name) => {
  expect(withoutTrailingSlash(path)).toBe(trimmed);
  expect(baseName(path)).toBe(name);
});
