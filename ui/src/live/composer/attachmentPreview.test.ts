// The attachment preview: which form a read file takes, where its lines stop, and how its
// size is written.
import { describe, expect, test } from 'vitest';
import { attachmentPreview, sizeParts } from './attachmentPreview';

const read = (mime: string, encoding: string, data: string, size = data.length) => ({ path: 'x', mime, encoding, data, size });
const lines = (n: number) => Array.from({ length: n }, (_, i) => `row ${i + 1}`).join('\n') + '\n';

describe('the preview of an attached file', () => {
  test.each([
    [
      'a twelve-line table shows its first 8 lines and counts all 12',
      'data.csv',
      read('text/csv', 'utf8', lines(12)),
      { kind: 'text', count: 12, first: 'row 1', last: 'row 8' },
    ],
    [
      'a Markdown file of one line without a final break',
      'notes.md',
      read('text/markdown', 'utf8', '# Title'),
      { kind: 'text', count: 1, first: '# Title', last: '# Title' },
    ],
    ['an empty file', 'empty.txt', read('text/plain', 'utf8', '', 0), { kind: 'empty' }],
    ['a picture', 'fig.png', read('image/png', 'base64', 'iVBORw0KGgo=', 8), { kind: 'image' }],
    ['a binary file', 'model.bin', read('application/octet-stream', 'base64', 'AAEC', 3), { kind: 'none' }],
    ['a file the workspace would not give back', 'gone.txt', null, { kind: 'unreadable' }],
  ] as [string, string, ReturnType<typeof read> | null, { kind: string; count?: number; first?: string; last?: string }][])(
    '%s',
    (_case, name, answer, want) => {
      const got = attachmentPreview(name, answer);
      expect(got.kind).toBe(want.kind);
      if (got.kind === 'text') {
        expect(got.count).toBe(want.count);
        expect(got.lines.length).toBeLessThanOrEqual(8);
        expect(got.lines[0]).toBe(want.first);
        expect(got.lines[got.lines.length - 1]).toBe(want.last);
      }
      if (got.kind === 'image') expect(got.src).toBe('data:image/png;base64,iVBORw0KGgo=');
    },
  );

  test.each([
    [0, 'bytes', '0'],
    [1023, 'bytes', '1023'],
    [1536, 'kilobytes', '1.5'],
    [5 * 1024 * 1024 + 104858, 'megabytes', '5.1'],
  ])('%i bytes are written in %s as %s', (bytes, unit, size) => {
    expect(sizeParts(bytes)).toEqual({ unit, size });
  });
});
