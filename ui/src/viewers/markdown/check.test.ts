import fc from 'fast-check';
import { beforeAll, describe, expect, test, vi } from 'vitest';
import { checkDocument, writeBack, type BlockReason } from './check';
import type { MarkdownEngine } from './engine';
import { headlessEngine } from './headless';

let engine: MarkdownEngine;
// The editor's own parser and serialiser are slow to start and, under a loaded machine,
// slow to run over the large cases: the bounds below are generous on purpose.
vi.setConfig({ testTimeout: 60_000 });
beforeAll(async () => {
  engine = await headlessEngine();
}, 60_000);
const check = (text: string) => checkDocument(text, engine.roundTrip);

describe('files the document view refuses', () => {
  test.each<[string, string, BlockReason]>([
    ['over 150,000 characters', 'a'.repeat(150_001), 'tooLarge'],
    ['a replacement character', 'caf\uFFFD\n', 'encoding'],
    ['front matter fenced by ---', '---\ntitle: x\n---\n\nText\n', 'frontMatter'],
    ['front matter fenced by +++', '+++\ntitle = "x"\n+++\nText\n', 'frontMatter'],
    ['front matter closed by ...', '---\ntitle: x\n...\nText\n', 'frontMatter'],
    ['front matter after a byte-order mark, with CRLF', '\uFEFF---\r\ntitle: x\r\n---\r\n\r\nText\r\n', 'frontMatter'],
    ['raw HTML', 'Text\n\n<div>box</div>\n', 'rawHtml'],
    ['inline raw HTML', 'a <span>b</span> c\n', 'rawHtml'],
    ['footnotes', 'Text[^1]\n\n[^1]: note\n', 'footnotes'],
    ['\\( \\) formulas', 'Area \\(\\pi r^2\\).\n', 'latexDelimiters'],
    ['\\[ \\] formulas', '\\[ x^2 \\]\n', 'latexDelimiters'],
    ['reference links the editor inlines', 'See [docs][d].\n\n[d]: https://example.org\n', 'changed'],
  ])('%s', (_, text, reason) => {
    expect(check(text)).toEqual({ usable: false, reason });
  });

  test('a file with exactly 150,000 characters and a lone --- line are not refused for that', () => {
    expect(check('a'.repeat(150_000)).usable).toBe(true);
    expect(check('---\n\nIntro\n').usable).toBe(true);
  }, 120_000);
});

const FIXTURE = [
  '# Notes',
  '',
  'First paragraph with *emphasis*,',
  'a soft line break and `code`.',
  '',
  '- one',
  '- two',
  '',
  '| a | b |',
  '|---|:-:|',
  '| 1 | 2 |',
  '',
  'Second paragraph about $E = mc^2$.',
  '',
  '1) first',
  '2) second',
  '',
  '$$',
  '\\int_0^1 x\\,dx',
  '$$',
  '',
  'Last words.',
].join('\n');

// Applies an edit the way the editor does: change the document, serialise it again.
const edit = (baseline: string, from: string, to: string) => engine.roundTrip(baseline.replace(from, to));

describe('writing an edited document back', () => {
  const variants: [string, string][] = [
    ['LF with a final line break', FIXTURE + '\n'],
    ['LF without a final line break', FIXTURE],
    ['CRLF with a final line break', FIXTURE.replace(/\n/g, '\r\n') + '\r\n'],
    ['CRLF without a final line break', FIXTURE.replace(/\n/g, '\r\n')],
    ['a byte-order mark', '\uFEFF' + FIXTURE + '\n'],
    ['a byte-order mark and CRLF', '\uFEFF' + FIXTURE.replace(/\n/g, '\r\n') + '\r\n'],
  ];

  test.each(variants)('%s: opening and undoing every change leaves the file byte-identical', (_, loaded) => {
    const result = check(loaded);
    if (!result.usable) throw new Error(`refused: ${result.reason}`);
    expect(writeBack(loaded, result.markdown, result.markdown)).toBe(loaded);
    // An edit undone serialises to the first markdown again.
    const undone = edit(edit(result.markdown, 'Second paragraph', 'Changed paragraph'), 'Changed paragraph', 'Second paragraph');
    expect(writeBack(loaded, result.markdown, undone)).toBe(loaded);
  });

  test.each(variants)('%s: one edit in one paragraph changes only its lines', (_, loaded) => {
    const result = check(loaded);
    if (!result.usable) throw new Error(`refused: ${result.reason}`);
    const written = writeBack(loaded, result.markdown, edit(result.markdown, 'about', 'concerning'));
    const eol = loaded.includes('\r\n') ? '\r\n' : '\n';
    const before = loaded.split(eol);
    const after = written.split(eol);
    expect(after.length).toBe(before.length);
    const changed = before.map((line, i) => (line === after[i] ? null : i)).filter((i) => i !== null);
    expect(changed).toEqual([12]);
    expect(after[12]).toBe('Second paragraph concerning $E = mc^2$.');
    expect(written.startsWith('\uFEFF')).toBe(loaded.startsWith('\uFEFF'));
    expect(written.endsWith(eol)).toBe(loaded.endsWith(eol));
    if (eol === '\r\n') expect(written.replace(/\r\n/g, '')).not.toContain('\n');
  });

  test('a leading --- is written back as ***', () => {
    const loaded = '---\n\nIntro\n\nMore text.\n';
    const result = check(loaded);
    if (!result.usable) throw new Error(`refused: ${result.reason}`);
    expect(writeBack(loaded, result.markdown, edit(result.markdown, 'More text', 'Other text'))).toBe('***\n\nIntro\n\nOther text.\n');
  });

  test('added and removed blocks keep the blank lines between blocks', () => {
    const loaded = 'A\n\nB\n\nC\n';
    const { markdown } = check(loaded) as { markdown: string };
    expect(writeBack(loaded, markdown, edit(markdown, 'B\n\n', ''))).toBe('A\n\nC\n');
    expect(writeBack(loaded, markdown, edit(markdown, 'C\n', 'C\n\nD\n'))).toBe('A\n\nB\n\nC\n\nD\n');
    expect(writeBack('', '', 'New\n')).toBe('New\n');
  });
});

// Markdown inside the subset the document view supports: headings, paragraphs with
// emphasis, strong text, inline code and inline math, lists, quotes, fences and rules.
const word = fc.stringMatching(/^[a-z]{1,8}$/);
const inline = fc.oneof(
  word,
  word.map((w) => `*${w}*`),
  word.map((w) => `**${w}**`),
  word.map((w) => `\`${w}\``),
  word.map((w) => `~~${w}~~`),
  word.map((w) => `$${w}$`),
  word.map((w) => `[${w}](https://example.org/${w})`),
);
const line = fc.array(inline, { minLength: 1, maxLength: 6 }).map((ws) => ws.join(' '));
const block = fc.oneof(
  line,
  fc.tuple(fc.integer({ min: 1, max: 3 }), line).map(([n, l]) => `${'#'.repeat(n)} ${l}`),
  fc.array(line, { minLength: 1, maxLength: 3 }).map((ls) => ls.map((l) => `- ${l}`).join('\n')),
  fc.array(line, { minLength: 1, maxLength: 3 }).map((ls) => ls.map((l, i) => `${i + 1}. ${l}`).join('\n')),
  fc.array(fc.boolean(), { minLength: 1, maxLength: 3 }).map((bs) => bs.map((b, i) => `- [${b ? 'x' : ' '}] task ${i}`).join('\n')),
  line.map((l) => `> ${l}`),
  fc.array(word, { minLength: 1, maxLength: 3 }).map((ws) => '```\n' + ws.join('\n') + '\n```'),
  word.map((w) => `$$\n${w}^2\n$$`),
  fc.constant('***'),
);
const documentText = fc.array(block, { minLength: 1, maxLength: 6 }).map((bs) => bs.join('\n\n') + '\n');

describe('the supported subset', () => {
  test('passes the check, and the editor reads its own markdown back unchanged', () => {
    fc.assert(
      fc.property(documentText, (text) => {
        const result = check(text);
        expect(result).toMatchObject({ usable: true });
        const markdown = (result as { markdown: string }).markdown;
        // What the editor shows after loading the file serialises to the check's markdown.
        expect(engine.roundTrip(markdown)).toBe(markdown);
        expect(writeBack(text, markdown, markdown)).toBe(text);
      }),
      { numRuns: 150 },
    );
  }, 300_000);
});
