import { expect, test } from 'vitest';
import { assetName, isNoteFile, matchNotes, walkFolder } from './notes';

test('notes are markdown files whose base name holds no brackets; hidden and tool folders are skipped', () => {
  expect(['a.md', 'B.MARKDOWN', 'x[1].md', 'a.txt'].map(isNoteFile)).toEqual([true, true, false, false]);
  expect(['docs', '.hidden', 'node_modules', '.venv', 'dist', 'src'].map(walkFolder)).toEqual([true, false, false, false, false, true]);
});

test('a query ranks base-name prefixes, then base names, then paths, shorter first, at most 8', () => {
  const paths = ['deep/dir/plan.md', 'plan.md', 'old/replan.md', 'plans/notes.md', 'x/plant-care.md'];
  expect(matchNotes(paths, 'plan')).toEqual(['plan.md', 'x/plant-care.md', 'deep/dir/plan.md', 'old/replan.md', 'plans/notes.md']);
  expect(matchNotes(Array.from({ length: 20 }, (_, i) => `n${i}.md`), 'n')).toHaveLength(8);
});

test.each([
  ['Screenshot 2024-01-01 at 10.00.png', 'image/png', 'Screenshot-2024-01-01-at-10.00.png'],
  ['Café résumé.jpeg', 'image/jpeg', 'Cafe-resume.jpg'],
  ['../../etc/passwd', 'image/webp', 'etc-passwd.webp'],
  ['....png', 'image/gif', 'image.gif'],
  ['CON.png', 'image/png', 'image-CON.png'],
  ['lpt1.bmp', 'image/bmp', 'image-lpt1.png'],
  ['a'.repeat(100) + '.png', 'image/png', 'a'.repeat(80) + '.png'],
])('%s (%s) is written as %s', (name, mime, expected) => {
  expect(assetName(name, mime)).toBe(expected);
});
