// Links in terminal lines: which words become candidates, and where they sit in cells.
import { describe, expect, test } from 'vitest';
import { cellRange, findCandidates, lineText, type LineLike } from './links';

// A line as the emulator stores it: a wide character takes its cell and a zero-width one.
function line(text: string): LineLike {
  const cells: { c: string; w: number }[] = [];
  for (const ch of text) {
    const wide = /[\u1100-\u115f\u2e80-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6]/.test(ch);
    cells.push({ c: ch, w: wide ? 2 : 1 });
    if (wide) cells.push({ c: '', w: 0 });
  }
  return { length: cells.length, getCell: (x) => (cells[x] ? { getChars: () => cells[x].c, getWidth: () => cells[x].w } : undefined) };
}

describe('terminal link candidates', () => {
  test.each([
    ['see ./results/out.csv:12:3.', [['path', './results/out.csv']]],
    ['version 1.2.3', []],
    ['open https://example.org/a?b=1). now', [['url', 'https://example.org/a?b=1']]],
    ['HTTPS://x.org is not lower case', []],
    [
      'wrote report.md, then ~/data/x and ../up/dir/',
      [
        ['path', 'report.md'],
        ['path', '~/data/x'],
        ['path', '../up/dir/'],
      ],
    ],
    ['a 3.14 and x and v2', []],
    ['error at src/main.ts:10', [['path', 'src/main.ts']]],
    ['see <https://a.org/x>', [['url', 'https://a.org/x']]],
    ['données/résultat.txt', [['path', 'données/résultat.txt']]],
  ])('%j', (text, expected) => {
    expect(findCandidates(text).map((c) => [c.kind, c.text])).toEqual(expected);
  });

  test('a link after wide characters covers the cells the emulator draws it in', () => {
    const { text, cells } = lineText(line('中文 ./a.csv'));
    expect(text).toBe('中文 ./a.csv');
    const [c] = findCandidates(text);
    // Two wide characters take four cells, then a space: the link starts in cell 5.
    expect(cellRange(cells, c)).toEqual({ first: 5, last: 11 });
  });
});
