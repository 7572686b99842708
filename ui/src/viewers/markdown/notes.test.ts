import { expect, test } from 'vitest';
import {
  assetName,
  collectNotes,
  findNote,
  insertedImageSource,
  isNoteFile,
  matchNotes,
  MAX_IMAGE_BYTES,
  planImage,
  relativeLink,
  walkFolder,
  type ListedEntry,
} from './notes';

test('notes are markdown files whose base name holds no brackets; hidden and tool folders are skipped', () => {
  expect(['a.md', 'B.MARKDOWN', 'x[1].md', 'a.txt'].map(isNoteFile)).toEqual([true, true, false, false]);
  expect(['docs', '.hidden', 'node_modules', '.venv', 'dist', 'src'].map(walkFolder)).toEqual([true, false, false, false, false, true]);
});

test('a query ranks base-name prefixes, then base names, then paths, shorter first, at most 8', () => {
  const paths = ['deep/dir/plan.md', 'plan.md', 'old/replan.md', 'plans/notes.md', 'x/plant-care.md'];
  expect(matchNotes(paths, 'plan')).toEqual(['plan.md', 'x/plant-care.md', 'deep/dir/plan.md', 'old/replan.md', 'plans/notes.md']);
  expect(
    matchNotes(
      Array.from({ length: 20 }, (_, i) => `n${i}.md`),
      'n',
    ),
  ).toHaveLength(8);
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

// A folder tree as the workspace listing shows it: folder path → entries.
function lister(tree: Record<string, string[]>, failing: string[] = []) {
  const seen: string[] = [];
  const list = async (rel: string): Promise<ListedEntry[]> => {
    seen.push(rel);
    if (failing.includes(rel)) throw new Error('permission denied');
    return (tree[rel] ?? []).map((name) => {
      const isDir = name.endsWith('/');
      const bare = isDir ? name.slice(0, -1) : name;
      return { name: bare, path: rel ? `${rel}/${bare}` : bare, isDir };
    });
  };
  return { list, seen };
}

test('note candidates are walked breadth first, three folders deep, skipping tool folders and unreadable ones', async () => {
  const { list, seen } = lister(
    {
      '': ['top.md', 'a/', 'node_modules/', '.git/', 'locked/', 'x.txt'],
      a: ['a.md', 'b/'],
      'a/b': ['b.markdown', 'c/'],
      'a/b/c': ['c.md', 'd/'],
      'a/b/c/d': ['too-deep.md'],
      node_modules: ['pkg.md'],
    },
    ['locked'],
  );
  expect(await collectNotes(list, '')).toEqual(['top.md', 'a/a.md', 'a/b/b.markdown', 'a/b/c/c.md']);
  expect(seen).not.toContain('node_modules');
  expect(seen).not.toContain('a/b/c/d');
});

test('the walk stops at 500 notes and starts from the folder it is given', async () => {
  const many = { '': Array.from({ length: 600 }, (_, i) => `n${i}.md`) };
  expect(await collectNotes(lister(many).list, '')).toHaveLength(500);
  const { list } = lister({ 'notes/lab': ['day1.md'], notes: ['index.md'] });
  expect(await collectNotes(list, 'notes/lab')).toEqual(['notes/lab/day1.md']);
});

test.each([
  ['', 'plan.md', 'plan.md'],
  ['notes', 'notes/plan.md', 'plan.md'],
  ['notes/lab', 'notes/plan.md', '../plan.md'],
  ['notes', 'other/deep/plan.md', '../other/deep/plan.md'],
  ['', 'notes/plan.md', 'notes/plan.md'],
])('a note in "%s" links to %s as %s', (fromDir, to, expected) => {
  expect(relativeLink(fromDir, to)).toBe(expected);
});

const CANDIDATES = ['index.md', 'notes/plan.md', 'notes/lab/day1.md', 'archive/plan.md'];
test.each([
  ['notes/lab/day1.md', '../plan.md', { kind: 'open', path: 'notes/plan.md' }],
  ['index.md', 'notes/lab/day1.md', { kind: 'open', path: 'notes/lab/day1.md' }],
  ['index.md', 'moved/plan.md', { kind: 'open', path: 'notes/plan.md' }],
  ['index.md', 'My%20Ideas.md', { kind: 'missing', name: 'My Ideas' }],
  ['index.md', 'https://example.org/a.md', null],
  ['index.md', '#section', null],
  ['index.md', 'figure.png', null],
])('from %s the link %s finds %j', (notePath, href, expected) => {
  expect(findNote(CANDIDATES, notePath, href)).toEqual(expected);
});

test.each([
  ['lab/notes/day1.md', { name: 'shot.png', type: 'image/png', size: 10 }, { kind: 'write', target: 'lab/notes/assets/shot.png' }],
  ['day1.md', { name: 'Photo 1.JPG', type: 'image/jpeg', size: MAX_IMAGE_BYTES }, { kind: 'write', target: 'assets/Photo-1.jpg' }],
  ['day1.md', { name: 'huge.png', type: 'image/png', size: MAX_IMAGE_BYTES + 1 }, { kind: 'tooLarge', name: 'huge.png' }],
])('an image pasted into %s: %j gives %j', (notePath, file, expected) => {
  expect(planImage(notePath, file)).toEqual(expected);
});

test('the inserted source names the file the backend actually wrote (a taken name gets another)', () => {
  expect(insertedImageSource('lab/assets/shot (1).png')).toBe('assets/shot (1).png');
});
