import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, test } from 'vitest';
import * as math from './math';
import { MarkdownView } from './MarkdownView';
import { isDataFileSource, resolveRelative, rewriteMathDelimiters, usesMath } from './text';
import { HEAD_TAIL_CHARS, markdownPieces, SETTLED_CHARS, settledCuts, textRuns, TEXT_RUN_CHARS, type Piece } from './pieces';

const html = (text: string, extra: Partial<Parameters<typeof MarkdownView>[0]> = {}) =>
  renderToStaticMarkup(<MarkdownView text={text} math={math} {...extra} />);

const SVG_WITH_SCRIPT = `data:image/svg+xml;base64,${Buffer.from(
  '<svg xmlns="http://www.w3.org/2000/svg"><script>window.__pwned=1</script><circle r="4"/></svg>',
).toString('base64')}`;

describe('untrusted replies', () => {
  // Each case renders both with and without math enabled, since math switches the pipeline.
  const hostile: [string, string, RegExp][] = [
    ['script element', '<script>window.__pwned = 1</script>', /<script/i],
    ['image with an error handler', '<img src="x" onerror="window.__pwned=1">', /<img[^>]*onerror/i],
    ['frame', '<iframe src="https://example.org"></iframe>', /<iframe/i],
    ['script link', '[click](javascript:window.__pwned=1)', /href="javascript/i],
    ['data link', '[click](data:text/html;base64,PHNjcmlwdD4=)', /href="data/i],
    ['math link', '$\\href{javascript:window.__pwned=1}{x}$', /href=/i],
    ['math url', '$\\url{https://example.org}$', /href=/i],
    ['math class', '$\\htmlClass{evil}{x}$', /class="evil"/],
    ['inline svg figure', `![fig](${SVG_WITH_SCRIPT})`, /<svg|<script/i],
  ];
  test.each(hostile)('%s is never live markup', (_name, text, forbidden) => {
    expect(html(text)).not.toMatch(forbidden);
    expect(html(`${text}\n\nand $x$`)).not.toMatch(forbidden);
  });

  test('raw HTML other than a line break stays visible as text', () => {
    expect(html('a <b>bold</b> c')).toContain('&lt;b&gt;bold&lt;/b&gt;');
    expect(html('one<br>two<br/>three')).toMatch(/one<br\/>\s*two<br\/>\s*three/);
  });

  test('an SVG figure given as a data address is shown as an image', () => {
    expect(html(`![fig](${SVG_WITH_SCRIPT})`)).toContain(`<img src="${SVG_WITH_SCRIPT}" alt="fig"`);
  });

  test('web links keep their address; other links have none', () => {
    expect(html('[w](https://example.org/a)')).toContain('href="https://example.org/a"');
    expect(html('[f](file:///etc/passwd) [m](mailto:a@b.c) [r](results/out.csv)')).not.toContain('href=');
  });
});

describe('page rules', () => {
  test('LaTeX delimiters become dollar math, rendered by the typesetter', () => {
    expect(rewriteMathDelimiters('a \\(x^2\\) b \\[y\\]')).toBe('a $x^2$ b $$y$$');
    expect(rewriteMathDelimiters('costs $5')).toBe('costs $5');
    expect(html('area \\(\\pi r^2\\)')).toContain('class="katex"');
    expect(html('broken $\\frac{$ still renders')).toContain('katex-error');
  });

  test('without a dollar sign only the extended syntax is read', () => {
    expect(usesMath('no math here')).toBe(false);
    const out = html('| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n\n~~old~~', { math: null });
    expect(out).toMatch(/<div class="md-scroll"><table>/);
    expect(out).toContain('type="checkbox"');
    expect(out).toContain('<del>old</del>');
  });

  test('code blocks scroll inside the page', () => {
    expect(html('```\nlong line\n```')).toMatch(/<div class="md-scroll"><pre><code>long line/);
  });

  test('an image naming a data file is shown as a link with its name', () => {
    const out = html('![](results/table.csv) ![Report](out/report.pdf?x=1)');
    expect(out).not.toContain('<img');
    expect(out).toContain('>table.csv</a>');
    expect(out).toContain('>Report</a>');
    expect(isDataFileSource('fig.png')).toBe(false);
  });

  test('relative images resolve against the folder only when shown for a file', () => {
    const out = html('![p](./plots/a%20b.png)', { baseDir: '/w/notes', resolveImage: (p) => `preview:${p}` });
    expect(out).toContain('src="preview:/w/notes/plots/a b.png"');
    expect(html('![p](plots/a.png)')).toContain('src="plots/a.png"');
  });

  test.each([
    ['plots/a.png', '/w/n/plots/a.png'],
    ['./a/../b.png?raw=1#x', '/w/n/b.png'],
    ['../../../../x.png', '/w/n/x.png'],
    ['/abs/x.png', null],
    ['\\share\\x.png', null],
    ['#anchor', null],
    ['https://example.org/x.png', null],
    ['data:image/png;base64,AA', null],
    ['bad%zzescape.png', null],
  ])('resolveRelative(%s)', (src, expected) => {
    expect(resolveRelative('/w/n/', src)).toBe(expected);
  });
});

describe('long texts read in pieces', () => {
  // Plain paragraphs around the cases make each text long enough to be cut, and an unused
  // link definition put before a text makes it read whole without changing what it shows:
  // both readings must give the same page.
  const filler = Array.from({ length: 30 }, (_, i) => `Plain words of paragraph ${i} go on for a while here`).join('\n\n');
  const whole = (text: string) => html(`[never-used]: https://example.org/unused\n\n${text}`);
  const cases: [string, string][] = [
    ['emphasis, code and links between plain lines', '*em* and `code`\n\nplain line\n\n[a link](https://example.org) **bold**'],
    ['a fence holding blank and plain-looking lines', '```\ncode\n\nlooks plain\n\n```\n\nafter the fence'],
    ['a tilde fence closed only by tildes', '~~~python\nx = 1\n```\n\nstill code\n~~~\n\nafter'],
    ['an unclosed fence runs to the end', 'before\n\n```\ncode\n\nnot a paragraph'],
    ['lists around a plain line, loose items', '- one\n\n- two\n\n  indented part of two\n\nplain between lists\n\n1. first\n2) other'],
    ['a quote, indented code and a setext heading', '> quoted\n\nplain\n\n    indented code\n\nplain again\nTitle\n=====\n\nlast'],
    ['a table, a rule and a heading', '| a | b |\n|---|---|\n| 1 | 2 |\n\nplain\n\n---\n\n# Heading\n\nplain'],
    ['inline math beside plain lines', 'costs $x^2$ here\n\nplain\n\n\\(y\\) too'],
    ['lines that look like blocks or autolinks', '+ plus item\n\nsee www.example.org\n\nmail a@b.org\n\n12. twelve\n\nplain:// no'],
  ];
  test.each(cases)('%s', (_name, body) => {
    const text = `${filler}\n\n${body}\n\n${filler}`;
    expect(markdownPieces(text).length).toBeGreaterThan(1);
    expect(html(text)).toBe(whole(text));
  });

  // Markdown with no plain line in it, long enough to be cut: a few paragraphs of emphasis.
  const marked = Array.from({ length: 40 }, (_, i) => `Some **marked** words of paragraph ${i}, with \`code\``).join('\n\n');
  const blocks: [string, string][] = [
    ['headings, quotes and rules between paragraphs', '# Title\n\n> a quote\n> going on\n\n> another quote\n\n---\n\n## Sub *title*'],
    ['a fence holding blank lines and headings', '```md\n# not a heading\n\n*not emphasis*\n```\n\n*after*'],
    ['indented code with blank lines in it', '    code one\n\n    code two\n\n*after*'],
    ['a loose list whose items hold paragraphs and code', '- one *a*\n\n- two *b*\n\n  more of *two*\n\n      code in two\n\n- three\n\n*after the list*'],
    ['a list that starts again with another number', '1. one *a*\n\n*between*\n\n3. three *c*\n4. four'],
    ['a nested list across blank lines', '- outer *a*\n\n  - inner *b*\n\n  - inner *c*\n\n    deeper *d*\n\n- outer *e*'],
    ['a table after a heading, then a star at a line start', '### Table\n\n| a | *b* |\n|---|---|\n| 1 | 2 |\n\n*em* first\n\n** not a list'],
    ['lines that look like list items', '2023. *was* a year\n\n+ plus *item*\n\n* star *item*\n\n-dash *word*'],
  ];
  test.each(blocks)('markdown cut where a new block starts: %s', (_name, body) => {
    const text = `${marked}\n\n${body}\n\n${marked}`;
    // Each paragraph of emphasis is a piece; the body is cut where it starts a new block.
    expect(markdownPieces(text).length).toBeGreaterThanOrEqual(80);
    expect(html(text)).toBe(whole(text));
  });

  test('a streamed markdown reply reads again only its last block', () => {
    const reply = `${marked}\n\n# Steps\n\n1. *first* step\n\n2. *second* step\n\n   \`\`\`py\n   x = 1\n\n   y = 2\n   \`\`\`\n\n> **Note** it *works*\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nThe *end*.`;
    let before: Piece[] = [];
    for (let n = 2000; n <= reply.length; n += 7) {
      const text = reply.slice(0, n);
      const pieces = markdownPieces(text);
      // Every piece but the last stays as it was; the last one only grows.
      const settled = Math.max(0, before.length - 1);
      expect(pieces.slice(0, settled)).toEqual(before.slice(0, settled));
      expect(pieces.length).toBeGreaterThanOrEqual(before.length);
      before = pieces;
      if (n % 5 === 0) expect(html(text)).toBe(whole(text));
    }
    expect(before.length).toBeGreaterThan(40);
  });

  test.each([
    ['plain words', 'the first words of a reply ', [{ kind: 'plain', text: 'the first words of a reply' }]],
    ['plain words after blank lines', '\n\nwords', [{ kind: 'plain', text: 'words' }]],
    ['emphasis', 'some *words*', [{ kind: 'markdown', text: 'some *words*' }]],
    ['two lines', 'one\ntwo', [{ kind: 'markdown', text: 'one\ntwo' }]],
    ['indented words', '    code', [{ kind: 'markdown', text: '    code' }]],
    ['a heading', '# Title', [{ kind: 'markdown', text: '# Title' }]],
  ])('a short text: %s', (_name, text, pieces) => {
    expect(markdownPieces(text)).toEqual(pieces);
    expect(html(text)).toBe(whole(text));
  });

  test('a streamed reply of plain words is one paragraph drawn as it stands', () => {
    const reply = Array.from({ length: 900 }, (_, i) => `w${i}xxxxxxxx`).join(' ');
    expect(markdownPieces(`${reply}  `)).toEqual([{ kind: 'plain', text: reply }]);
    expect(html(reply)).toBe(whole(reply));
    // A definition, a math block or a carriage return may tie the pieces: such a text is whole.
    for (const tie of ['[d]: https://example.org', '$$\nx\n$$', 'a\r\nb', '<!--\n\nhidden plain\n\n-->'])
      expect(markdownPieces(`${filler}\n\n${tie}`)).toHaveLength(1);
  });

  // A long line of plain words after a markdown start (an agent's notice in code marks):
  // the start is read alone and the words are drawn as they stand, as the whole line reads.
  const words = (n: number) => Array.from({ length: n }, (_, i) => `w${i}xxxxxxxx`).join(' ');
  test.each([
    ['code marks', 'Model metadata for `fake-model` not found.'],
    ['emphasis left open', 'A **bold start and'],
    ['a web address and a mail address', 'see https://example.org/a/b and a@b.org'],
    ['an underscore inside a word', 'snake_case_name'],
    ['a backslash and an entity', 'a \\ and &amp; then'],
    ['inline math', 'costs $x^2$ here'],
  ])('a plain paragraph after a start with %s', (_name, start) => {
    // A short text of that one line, as a streamed reply starts: past a few hundred plain
    // characters only the start is read, and the page is the same.
    const short = `${start} ${words(30)}`;
    expect(markdownPieces(short)).toHaveLength(1);
    expect(markdownPieces(short)[0]).toMatchObject({ kind: 'plain', head: expect.any(String) });
    expect(html(short).replace(/<!-- -->/g, '')).toBe(whole(short).replace(/<!-- -->/g, ''));
    expect(markdownPieces(`${start} ${words(5)}`)).toEqual([{ kind: 'markdown', text: `${start} ${words(5)}` }]);
    for (const n of [300, 3000]) {
      const text = `intro\n\n${start}${n === 300 ? ' ' : ''}${words(n)}\n\nend`;
      const piece = markdownPieces(text).find((p) => p.kind === 'plain' && p.head !== undefined);
      expect(piece).toBeDefined();
      const out = html(text).replace(/<!-- -->/g, '');
      if (n === 300) expect(out).toBe(whole(text).replace(/<!-- -->/g, ''));
      // Past the settled length the words are cut into blocks; the text stays the same.
      else expect(out.replace(/<[^>]+>/g, '')).toBe(whole(text).replace(/<[^>]+>/g, ''));
    }
  });

  test('a streamed line that starts with markdown is read whole only until its plain words are a few hundred characters long', () => {
    const start = 'Model metadata for `fake-model` not found.';
    const read: number[] = [];
    for (let text = start; text.length < 2600; text += ` s${text.length}.125`) {
      const pieces = markdownPieces(text);
      if (pieces.length !== 1 || pieces[0].kind !== 'plain') read.push(text.length);
    }
    expect(Math.max(...read)).toBeLessThan(HEAD_TAIL_CHARS + start.length + 20);
    // Past the size of a long text with fewer plain characters than that: the same page.
    let text = start;
    while (text.length < 2200) text += ` s${text.length}.125`;
    expect(markdownPieces(text)[0]).toMatchObject({ kind: 'plain', head: expect.any(String) });
    expect(html(text).replace(/<!-- -->/g, '')).toBe(whole(text).replace(/<!-- -->/g, ''));
  });

  test.each([
    ['a list item', '* item '],
    ['a rule start', '___ '],
    ['specials near the end', ''],
  ])('a line that is no plain paragraph keeps one reading: %s', (_name, start) => {
    const text = start ? `${start}${words(300)}` : `${words(300)} **end**`;
    expect(markdownPieces(`intro\n\n${text}`).every((p) => p.kind !== 'plain' || p.head === undefined)).toBe(true);
  });

  test('a growing paragraph is held in runs of text, all but the last one left as they were', () => {
    const words = Array.from({ length: 400 }, (_, i) => `w${i}${'x'.repeat(i % 13)}`);
    let before: string[] = [];
    for (let n = 1; n <= words.length; n += 9) {
      const text = words.slice(0, n).join(' ');
      const runs = textRuns(text);
      expect(runs.join('')).toBe(text);
      expect(runs.slice(0, -1).every((run) => run.endsWith(' ') && run.length > TEXT_RUN_CHARS)).toBe(true);
      const settled = Math.max(0, before.length - 1);
      expect(runs.slice(0, settled)).toEqual(before.slice(0, settled));
      before = runs;
    }
    expect(before.length).toBeGreaterThan(5);
  });

  test('a long paragraph is drawn as blocks whose cuts and markup stay put as it grows', () => {
    const words = Array.from({ length: 6000 }, (_, i) => `w${i}xxxxxxxx`);
    const grown = [1600, 3800, 6000].map((n) => words.slice(0, n).join(' '));
    let before: number[] = [];
    let shown = '';
    for (const text of grown) {
      const cuts = settledCuts(text);
      // A cut never moves as the text grows, and each one falls after a space past the length.
      expect(cuts.slice(0, before.length)).toEqual(before);
      cuts.forEach((cut, i) => {
        expect(text[cut - 1]).toBe(' ');
        expect(cut - (cuts[i - 1] ?? 0)).toBeGreaterThan(SETTLED_CHARS);
      });
      const out = html(text);
      expect(out.match(/class="md-block"/g)).toHaveLength(cuts.length + 1);
      expect(out.replace(/<[^>]+>/g, '')).toBe(text);
      // The blocks already settled are drawn as they were: only the last one changed.
      if (before.length) {
        const settled = shown.slice(0, shown.lastIndexOf('<span class="md-block">'));
        expect(out.startsWith(settled)).toBe(true);
      }
      before = cuts;
      shown = out;
    }
    expect(before.length).toBeGreaterThan(2);
    // Only a paragraph past the length is cut; markdown pieces are read as before.
    const tails: [string, string][] = [
      ['short tail', '<p>short tail</p>'],
      ['- a list', '<li>a list</li>'],
    ];
    for (const [tail, drawn] of tails) {
      const out = html(`${grown[2]}\n\n${tail}`);
      expect(out).toContain(drawn);
      expect(out.match(/class="md-block"/g)).toHaveLength(settledCuts(grown[2]).length + 1);
    }
  });
});
