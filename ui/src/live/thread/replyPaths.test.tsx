// The files of an agent reply: which image sources become workspace paths, what the page
// may load, the file names a reply mentions, the one document a turn was asked to make,
// and the existence check behind chips and attachments.
import fc from 'fast-check';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, test } from 'vitest';
import * as math from '../../markdown/math';
import { MarkdownView } from '../../markdown/MarkdownView';
import { existingPaths, finalDocument, imagePath, mentionedFiles, shownSource } from './replyPaths';

describe('image sources', () => {
  test.each([
    ['plots/fig 1.png', '/w/proj', 'plots/fig 1.png'],
    ['./plots/fig%201.png?v=2#top', '/w/proj', 'plots/fig 1.png'],
    ['file:///w/proj/out/a.png', '/w/proj', 'out/a.png'],
    ['/w/proj/out/../a.png', '/w/proj/', 'a.png'],
    ['/elsewhere/a.png', '/w/proj', '/elsewhere/a.png'],
    ['https://example.org/a.png', '/w/proj', null],
    ['blob:http://localhost/1234', '/w/proj', null],
    ['data:image/png;base64,AAAA', '/w/proj', null],
    ['javascript:alert(1)', '/w/proj', null],
    ['', '/w/proj', null],
  ])('%j in %s names %j', (source, folder, path) => {
    expect(imagePath(source, folder)).toBe(path);
  });

  const urls = new Map([['plots/a.png', 'http://127.0.0.1:9/t/1']]);
  const page = (text: string) => renderToStaticMarkup(<MarkdownView text={text} math={math} baseDir="/w/proj" resolveSource={(s) => shownSource(s, urls)} />);

  test('a workspace image shows through its preview address and a missing one not at all', () => {
    expect(page('![fig](plots/a.png)')).toContain('src="http://127.0.0.1:9/t/1"');
    const missing = page('![gone](plots/b.png)');
    expect(missing).not.toContain('<img');
    expect(missing).toContain('gone');
  });

  test('blob, web and data sources stay as written; script addresses never reach the page', () => {
    expect(page('![b](blob:http://localhost/abc)')).toContain('src="blob:http://localhost/abc"');
    expect(page('![w](https://example.org/x.png)')).toContain('src="https://example.org/x.png"');
    const hostile = page('![x](javascript:window.__pwned=1) ![y](vbscript:x)');
    expect(hostile).not.toMatch(/javascript:|vbscript:/);
    expect(hostile).not.toContain('<img');
  });
});

describe('mentioned files', () => {
  test.each([
    ['Saved `results/fig1.png` and report.md.', ['results/fig1.png', 'report.md']],
    ['See (data/table.csv), then data/table.csv again.', ['data/table.csv']],
    ['Open https://example.org/paper.pdf or file:///x/y.pdf', []],
    ['Version 1.2 of numpy, e.g. Fig. 3', []],
    ['The structure is in **1abc.pdb**; the notes in "notes.txt"!', ['1abc.pdb', 'notes.txt']],
  ])('%j', (text, files) => {
    expect(mentionedFiles(text)).toEqual(files);
  });

  test('the paths read word by word are those of the pattern read over the whole text', () => {
    const whole = (text: string) => {
      const re = /(?:^|[\s(`'"[<*_])((?:~|\.{1,2})?[\w./\\~-]*?[\w-]+\.([A-Za-z0-9]{1,8}))(?=$|[\s)`'"\]>*_,;:!?]|\.(?:\s|$))/g;
      const out = new Set<string>();
      for (const m of text.matchAll(re)) {
        const before = text.slice(Math.max(0, m.index - 8), m.index);
        if (!/[a-z]+:\/\/\S*$/i.test(before) && !/^[a-z][a-z0-9+.-]*:/i.test(m[1]) && !m[1].includes('//')) out.add(m[1]);
      }
      return [...out];
    };
    const known = (paths: string[]) => paths.filter((p) => /\.(md|csv|pdf|txt)$/i.test(p));
    const parts = ['a', 'b_c', '.', '..', '~', '/', ' ', '\n', '\t', '`', '(', ')', '"', '*', '_', ',', ':', 'md', 'csv', 'PDF', 'x.txt', 'http://', 'f:'];
    fc.assert(
      fc.property(fc.array(fc.constantFrom(...parts), { maxLength: 24 }), (p) => {
        const text = p.join('');
        expect(mentionedFiles(text)).toEqual(known(whole(text)));
      }),
      { numRuns: 3000 },
    );
  });
});

describe('final document', () => {
  test.each([
    ['Please create a PDF report of the results', 'Done: the report is in out/report.pdf.', true, 'out/report.pdf'],
    ['Génère un document Word', 'Voici summary.docx', true, 'summary.docx'],
    ['Make slides about it', 'Wrote deck.pptx and notes.md', true, 'deck.pptx'],
    // Not asked to make anything, or no format asked for.
    ['What is in report.pdf?', 'It is report.pdf, summarised above.', true, null],
    ['Write a summary', 'See summary.pdf', true, null],
    // The user named the file already.
    ['Convert data.xlsx to PDF', 'Converted data.xlsx into data.pdf', true, 'data.pdf'],
    ['Export notes.pdf again as a PDF', 'Exported notes.pdf', true, null],
    // Two candidates, or a turn that did not finish cleanly.
    ['Create a PDF', 'Made a.pdf and b.pdf', true, null],
    ['Create a PDF', 'Made a.pdf', false, null],
  ])('%j → %j', (user, reply, clean, doc) => {
    expect(finalDocument(user, reply, clean)).toBe(doc);
  });
});

test('existence is read from one listing per folder, and an unreadable folder holds nothing', async () => {
  const asked: string[] = [];
  const list = async (folder: string) => {
    asked.push(folder);
    if (folder === 'locked') throw new Error('permission denied');
    return folder === ''
      ? [
          { name: 'a.png', isDir: false },
          { name: 'out', isDir: true },
        ]
      : [{ name: 'b.csv', isDir: false }];
  };
  const found = await existingPaths(['a.png', 'out', 'gone.md', 'out/b.csv', 'out/c.csv', 'locked/x.txt'], list);
  expect([...found].sort()).toEqual(['a.png', 'out/b.csv']);
  expect(asked.sort()).toEqual(['', 'locked', 'out']);
});
