// No two files of the repository may differ only in letter case: on a case-insensitive disk
// they are one file, and the bundler may resolve an import to either of them.
import { fileURLToPath } from 'node:url';
import { describe, expect, test } from 'vitest';
import { caseCollisions, treeFiles } from './test/caseNames';

const REPO = fileURLToPath(new URL('../..', import.meta.url));

describe('case collisions', () => {
  test.each([
    { paths: ['live/queue/inbox.ts', 'live/queue/Inbox.tsx'], found: [['live/queue/Inbox.tsx', 'live/queue/inbox.ts']] },
    { paths: ['docs/Notes.md', 'docs/notes.md'], found: [['docs/Notes.md', 'docs/notes.md']] },
    { paths: ['Bench/a.cpp', 'bench/b.cpp'], found: [['Bench', 'bench']] },
    { paths: ['a/inbox.ts', 'b/Inbox.tsx', 'a/inboxStore.ts'], found: [] },
    { paths: ['x/turns.ts', 'x/turns.test.ts', 'x/Turns.css'], found: [] },
    { paths: ['x/view.ts', 'x/view.tsx'], found: [] },
  ])('$paths', ({ paths, found }) => {
    expect(caseCollisions(paths)).toEqual(found);
  });

  test('the repository has none', () => {
    const files = treeFiles(REPO);
    expect(files).toContain('ui/src/caseNames.test.ts');
    expect(caseCollisions(files)).toEqual([]);
  });
});
