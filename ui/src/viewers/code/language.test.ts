import { describe, expect, test } from 'vitest';
import { editorLanguage, isDark, linePrefix, themeColours, wrap, THEME_DEFAULTS } from './language';

test.each([
  [undefined, 'a/b.py', 'python'],
  ['markdown', 'x.txt', 'markdown'],
  [undefined, 'n.ipynb', 'json'],
  [undefined, 'c.TSX', 'typescript'],
  [undefined, 'm.mjs', 'javascript'],
  [undefined, 's.zsh', 'shell'],
  [undefined, 'c.toml', 'ini'],
  [undefined, 'Dockerfile', 'dockerfile'],
  ['klingon', 'notes.txt', 'plaintext'],
])('language %s for %s is %s', (language, path, expected) => {
  expect(editorLanguage(language, path)).toBe(expected);
});

test('theme colours fall back when a variable is not a six-digit colour, and darkness follows the surface', () => {
  const vars: Record<string, string> = { '--surface': ' #1E1E1E ', '--text': 'red', '--hl-keyword': '#abc' };
  const colours = themeColours((n) => vars[n] ?? '');
  expect(colours['--surface']).toBe('#1e1e1e');
  expect(colours['--text']).toBe(THEME_DEFAULTS['--text']);
  expect(colours['--hl-keyword']).toBe(THEME_DEFAULTS['--hl-keyword']);
  expect([isDark('#1e1e1e'), isDark('#ffffff'), isDark('#828282')]).toEqual([true, false, false]);
});

describe('formatting toggles', () => {
  test('wrapping and unwrapping the selection keeps the inner text selected', () => {
    const wrapped = wrap({ text: 'a bold b', from: 2, to: 6 }, '**', '**');
    expect(wrapped).toEqual({ text: 'a **bold** b', from: 4, to: 8 });
    expect(wrap({ ...wrapped, from: 2, to: 10 }, '**', '**')).toEqual({ text: 'a bold b', from: 2, to: 6 });
    // Too short to hold both markers: wrapped again rather than cut.
    expect(wrap({ text: '**', from: 0, to: 2 }, '**', '**').text).toBe('******');
  });

  test.each([
    ['sets a heading over an old prefix', 'x\n- one\n  > two\ny', 3, 12, '## ', 'x\n## one\n  ## two\ny'],
    ['removes the prefix every line already has', '# a\n# b', 0, 7, '# ', 'a\nb'],
    ['numbers lines one by one', 'a\nb\nc', 0, 5, '1. ', '1. a\n2. b\n3. c'],
    ['any numbering counts as numbered', '3. a\n7. b', 0, 9, '1. ', 'a\nb'],
    ['checked and unchecked tasks count as the checklist', '- [x] a\n- [ ] b', 0, 13, '- [ ] ', 'a\nb'],
    ['widens a caret to its whole line', 'one\ntwo', 5, 5, '> ', 'one\n> two'],
    ['the paragraph entry removes any prefix', '## a', 0, 4, '', 'a'],
  ])('%s', (_, text, from, to, prefix, expected) => {
    expect(linePrefix({ text, from, to }, prefix).text).toBe(expected);
  });
});
