// The file viewer's decisions: which viewer and content road a name gets, how markdown
// links resolve, when autosave may write, and the version prompt an agent receives.
import { describe, expect, test } from 'vitest';
import { ADDRESS_KINDS, artifactKind, BYTE_KINDS, defaultLanguage, descriptorFor, isArtifactKind, TEXT_KINDS, viewerKind } from './kinds';
import {
  bytesOfRead,
  codeViewBody,
  diskChanged,
  fenceFor,
  isTooLarge,
  markdownBody,
  noteFolder,
  parseProbe,
  probeRows,
  resolveRelative,
  shouldAutosave,
  versionPrompt,
  waitsForWorkspace,
} from './previewLogic';

describe('viewer kinds', () => {
  test.each([
    ['DOSCAR', 'dos'],
    ['run1/doscar.spin', 'dos'],
    ['data.eigenval', 'bands'],
    ['EIGENVAL', 'bands'],
    ['notes.txt', 'text'],
    ['Makefile', 'text'],
    ['page.HTM', 'html'],
    ['fig.SVG', 'image'],
    ['t.tsv', 'table'],
    ['img.fts', 'fits'],
    ['x.mmcif', 'molecule'],
    ['calls.vcf', 'genome'],
    ['c:\\w\\a.glb', 'mesh'],
    ['.csv', 'text'],
  ])('%s opens as %s', (name, kind) => {
    expect(viewerKind(name)).toBe(kind);
  });

  test('html is read both ways; every kind has exactly one road otherwise', () => {
    expect(ADDRESS_KINDS.has('html') && TEXT_KINDS.has('html')).toBe(true);
    for (const kind of ['pdf', 'table', 'fits', 'docx', 'phase', 'bands'] as const) {
      const roads = [ADDRESS_KINDS, TEXT_KINDS, BYTE_KINDS].filter((s) => s.has(kind)).length;
      expect(roads, kind).toBe(1);
    }
  });

  test.each([
    ['a.fits', 'figure'],
    ['run.R', 'script'],
    ['n.ipynb', 'notebook'],
    ['paper.tex', 'report'],
    ['t.parquet', 'table'],
    ['m.stl', 'model'],
    ['DOSCAR', 'data'],
    ['x.vcf', 'data'],
  ])('%s wears the %s badge', (name, kind) => {
    expect(artifactKind(name)).toBe(kind);
  });

  test('a kind handed in with a file is taken only when the badge has a text for it', () => {
    expect(['figure', 'model', 'data'].filter(isArtifactKind)).toEqual(['figure', 'model', 'data']);
    expect(['movie', '', 'Figure'].filter(isArtifactKind)).toEqual([]);
  });

  test('an agent-written artifact becomes a notebook or a file descriptor', () => {
    expect(descriptorFor('sub/a.ipynb', '{}')).toEqual({ type: 'notebook', path: 'sub/a.ipynb' });
    expect(descriptorFor('sub/fit.py', 'print(1)')).toEqual({
      type: 'file',
      path: 'sub/fit.py',
      filename: 'fit.py',
      artifact: 'script',
      language: 'python',
      content: 'print(1)',
    });
    expect(defaultLanguage('data.csv')).toBe('plaintext');
    expect(defaultLanguage('x.unknown')).toBeUndefined();
  });
});

describe('relative links in markdown', () => {
  test.each([
    ['docs', 'img/a.png', 'docs/img/a.png'],
    ['docs/sub', '../fig%20one.png?x=1#top', 'docs/fig one.png'],
    ['docs', './a/./b.png', 'docs/a/b.png'],
    ['', '../../up.png', 'up.png'],
    ['docs', 'https://x.org/a.png', null],
    ['docs', 'data:image/png;base64,AA', null],
    ['docs', '/etc/passwd', null],
    ['docs', '\\\\server\\share', null],
    ['docs', '#anchor', null],
    ['docs', '%E0%A4%A', null],
  ])('%s + %s → %s', (dir, link, want) => {
    expect(resolveRelative(dir, link)).toBe(want);
  });
});

describe('autosave and the disk check', () => {
  const base = { draft: 'b', text: 'a', saving: false, changedOnDisk: false };
  test.each([
    [base, true],
    [{ ...base, draft: null }, false],
    [{ ...base, draft: 'a' }, false],
    [{ ...base, saving: true }, false],
    [{ ...base, changedOnDisk: true }, false],
  ])('%o → %s', (state, want) => {
    expect(shouldAutosave(state)).toBe(want);
  });

  test('a disk text differing from both the saved draft and the shown text is a foreign write', () => {
    expect(diskChanged('agent', 'mine', 'mine')).toBe(true);
    expect(diskChanged('mine', 'mine', 'older')).toBe(false);
    expect(diskChanged('shown', null, 'shown')).toBe(false);
    expect(diskChanged(null, 'mine', 'mine')).toBe(false);
  });

  test('a pane of another conversation waits for its workspace; base files and detached panes do not', () => {
    const w = { desktop: true, detached: false, owner: '/w/a', active: '/w/b' };
    expect(waitsForWorkspace(w)).toBe(true);
    expect(waitsForWorkspace({ ...w, root: 'base' })).toBe(false);
    expect(waitsForWorkspace({ ...w, detached: true })).toBe(false);
    expect(waitsForWorkspace({ ...w, active: '/w/a' })).toBe(false);
    expect(waitsForWorkspace({ ...w, active: null })).toBe(false);
  });
});

describe('the bytes a byte viewer gets', () => {
  // A DOSCAR has no extension and holds plain text, so the backend answers it as text;
  // its viewer must still get the file's exact bytes, non-ASCII ones included.
  test.each([
    ['base64', { encoding: 'base64', data: Buffer.from([0, 255, 1, 128]).toString('base64') }, [0, 255, 1, 128]],
    ['text', { encoding: 'utf8', data: ' Ef = 5.1 µ\n' }, [...Buffer.from(' Ef = 5.1 µ\n', 'utf8')]],
    ['unknown encoding', { encoding: 'latin1', data: 'x' }, null],
    ['no answer', null, null],
  ])('%s', (_, read, expected) => {
    const bytes = bytesOfRead(read);
    expect(bytes === null ? null : [...bytes]).toEqual(expected);
  });
});

describe('the too-large panel', () => {
  test('recognises the backend sentence in any case and lists the probe in panel order', () => {
    expect(isTooLarge('file too large to preview (>25 MB)')).toBe(true);
    expect(isTooLarge('File Too Large')).toBe(true);
    expect(isTooLarge('file not found')).toBe(false);
    const probe = parseProbe(
      JSON.stringify({
        format: 'csv',
        size: '30 MB',
        gzipped: true,
        approx_rows: 1234567,
        n_columns: 3,
        read_length: { min: 50, max: 150, mean: 100 },
        samples: ['a', 'b'],
      }),
    );
    const rows = probeRows(
      probe,
      (k) => k,
      (n) => n.toLocaleString('en'),
      '(gzipped)',
    );
    expect(rows).toEqual([
      ['format', 'csv'],
      ['size', '30 MB (gzipped)'],
      ['approxRows', '1,234,567'],
      ['columns', '3'],
      ['readLength', '50–150 (mean 100)'],
      ['samples', 'a, b'],
    ]);
    expect(() => parseProbe('[1]')).toThrow(/not a description/);
  });
});

describe('the version prompt', () => {
  test('names the environment, the lockfile, the truncation and fences the code safely', () => {
    const prompt = versionPrompt('out/fig.py', {
      version: 3,
      tool: 'write',
      ts: 0,
      env: { python: '3.11.2', platform: 'Linux', packages: { hash: 'abc', count: 41 } },
      content: 'x = "```"\n[truncated]',
    });
    expect(prompt).toBe(
      'Reproduce `out/fig.py` (provenance v3). It was produced with Python 3.11.2 on Linux. The environment had 41 ' +
        'installed Python packages, listed in `.tepwork/env/abc.txt` — if the regenerated result differs, install ' +
        'matching versions from that lockfile and re-run. Re-run its recorded generating code below, then compare the ' +
        'regenerated file with the current `out/fig.py` and report whether they match — and what changed if not. ' +
        "NOTE: the recorded code below is truncated at the store's size cap — read the full record for `out/fig.py` " +
        'from `.tepwork/provenance.jsonl` before re-running.\n\n````\nx = "```"\n[truncated]\n````',
    );
    expect(fenceFor('plain')).toBe('```');
  });
});

describe('markdown body and note folders', () => {
  test.each([
    [{ view: 'code', desktop: true, hasText: true }, 'sourceEditor'],
    [{ view: 'code', desktop: false, hasText: true }, 'sourceEditor'],
    [{ view: 'code', desktop: true, hasText: false }, 'sourceMissing'],
    [{ view: 'preview', desktop: true, hasText: true }, 'documentEditor'],
    [{ view: 'preview', desktop: true, hasText: false }, 'page'],
    [{ view: 'preview', desktop: false, hasText: true }, 'page'],
  ] as const)('%o shows %s', (state, body) => {
    expect(markdownBody(state)).toBe(body);
  });

  test.each([
    [{ detachedDir: '/d', root: 'base', owner: '/w', active: '/a' }, { folder: '/d' }],
    [{ detachedDir: null, root: 'base', owner: '/w', active: '/a' }, { root: 'base' }],
    [{ detachedDir: null, root: 'home', owner: null, active: null }, { root: 'home' }],
    [{ detachedDir: null, root: undefined, owner: '/w', active: '/a' }, { folder: '/w' }],
    [{ detachedDir: null, root: undefined, owner: null, active: '/a' }, { folder: '/a' }],
    [{ detachedDir: null, root: undefined, owner: null, active: null }, null],
  ] as const)('a note linked from %o opens from %o', (state, place) => {
    expect(noteFolder(state)).toEqual(place);
  });
});

describe('the code view of each kind', () => {
  // The desktop pane of an open conversation with the file's text loaded: the one place
  // where the code view may be the editor.
  const desk = { desktop: true, detached: false, archived: false, hasText: true, historyShown: false };
  test.each([
    ['page.html', desk, 'editor'],
    ['old/page.HTM', desk, 'editor'],
    ['1crn.pdb', desk, 'editor'],
    ['calls.vcf', desk, 'editor'],
    // Plain text waits for "Edit this file".
    ['notes.txt', desk, 'codeView'],
    ['page.html', { ...desk, detached: true }, 'codeView'],
    ['ligand.cif', { ...desk, archived: true }, 'codeView'],
    ['1crn.pdb', { ...desk, historyShown: true }, 'codeView'],
    ['peaks.bed', { ...desk, desktop: false }, 'codeView'],
    ['peaks.bed', { ...desk, desktop: false, hasText: false }, 'sourceMissing'],
    ['water.xyz', { ...desk, hasText: false }, 'sourceMissing'],
    ['page.html', { ...desk, desktop: false, hasText: false }, 'codeView'],
  ] as const)('%s in %o shows %s', (name, context, body) => {
    expect(codeViewBody(viewerKind(name), context)).toBe(body);
  });
});
