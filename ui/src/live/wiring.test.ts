import { describe, expect, test } from 'vitest';
import { relativeTo, safeHostName } from './wiring';

describe('live ports', () => {
  test.each([
    ['gpu-box', true],
    ['me@cluster.example.org', true],
    ['-oProxyCommand=x', false],
    ['a;rm -rf ~', false],
    ['host name', false],
    ['', false],
  ])('host %j is typed into a shell only when it is one plain word: %s', (host, ok) => {
    expect(safeHostName(host)).toBe(ok);
  });

  test.each([
    ['/w/results/a.csv', '/w', 'results/a.csv'],
    ['/w/results/a.csv', '/w/', 'results/a.csv'],
    ['/other/a.csv', '/w', null],
    ['/w/../etc/passwd', '/w', null],
    ['notes.md', '/w', 'notes.md'],
    ['../x', '/w', null],
  ])('%s under %s opens as %j', (path, directory, rel) => {
    expect(relativeTo(path, directory)).toBe(rel);
  });
});
