import { describe, expect, test } from 'vitest';
import { findInTexts, MAX_MATCHES, stepMatch } from './find';

const literal = { matchCase: false, regex: false };

describe('find in conversation', () => {
  test.each<[string, string[], string, { matchCase: boolean; regex: boolean }, [number, number, number][]]>([
    [
      'case-insensitive by default',
      ['Alpha alpha'],
      'ALPHA',
      literal,
      [
        [0, 0, 5],
        [0, 6, 11],
      ],
    ],
    ['match case', ['Alpha alpha'], 'alpha', { matchCase: true, regex: false }, [[0, 6, 11]]],
    ['literal text with specials', ['cost (usd) $5.00'], '(usd) $5.', literal, [[0, 5, 14]]],
    ['a match never spans two nodes', ['hel', 'lo hello'], 'hello', literal, [[1, 3, 8]]],
    [
      'regular expression',
      ['r1 r22 x'],
      'r\\d+',
      { matchCase: false, regex: true },
      [
        [0, 0, 2],
        [0, 3, 6],
      ],
    ],
    ['invalid expression finds nothing', ['a( b'], 'a(', { matchCase: false, regex: true }, []],
    ['empty matches are skipped', ['abc'], 'x*', { matchCase: false, regex: true }, []],
    ['empty query', ['abc'], '', literal, []],
  ])('%s', (_name, texts, query, options, expected) => {
    expect(findInTexts(texts, query, options).map((m) => [m.node, m.start, m.end])).toEqual(expected);
  });

  test('stops at the match limit', () => {
    expect(findInTexts(['a'.repeat(1500), 'a'.repeat(1500)], 'a', literal)).toHaveLength(MAX_MATCHES);
  });

  test('next and previous wrap round', () => {
    expect([stepMatch(2, 3, false), stepMatch(0, 3, true), stepMatch(-1, 3, false), stepMatch(0, 0, false)]).toEqual([0, 2, 0, -1]);
  });
});
