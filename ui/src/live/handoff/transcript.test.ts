import { describe, expect, test } from 'vitest';
import { fenced, longBlock, oneLine, safeName, threadToMarkdown, type TranscriptBlock } from './transcript';

const user = (text: string): TranscriptBlock => ({ kind: 'user', text });
const call = (n: number, extra: Partial<Extract<TranscriptBlock, { kind: 'tool-call' }>> = {}): TranscriptBlock => ({
  kind: 'tool-call',
  tool: 'bash',
  verb: 'Ran',
  title: `step ${n}`,
  status: 'success',
  ...extra,
});
const body = (md: string) => md.split('\n').slice(4).join('\n');

describe('threadToMarkdown', () => {
  test('a run of twenty one-line steps keeps the first 4 and the last 7', () => {
    const blocks = [user('go'), ...Array.from({ length: 20 }, (_, i) => call(i + 1)), { kind: 'agent', markdown: 'ok' } as TranscriptBlock];
    const steps = threadToMarkdown('T', 'Quamor', blocks)
      .split('\n')
      .filter((l) => l.startsWith('- '));
    expect(steps).toEqual([
      '- Ran step 1',
      '- Ran step 2',
      '- Ran step 3',
      '- Ran step 4',
      '- … 9 more steps',
      '- Ran step 14',
      '- Ran step 15',
      '- Ran step 16',
      '- Ran step 17',
      '- Ran step 18',
      '- Ran step 19',
      '- Ran step 20',
    ]);
    // Twelve steps stay as they are.
    const twelve = threadToMarkdown('T', 'Q', [user('go'), ...Array.from({ length: 12 }, (_, i) => call(i))]);
    expect(twelve).not.toContain('more steps');
  });

  test('older calls shrink to one line; the last turns and last fifteen calls keep details, in order', () => {
    const withOutput = (n: number) => call(n, { output: `out ${n}` });
    const blocks: TranscriptBlock[] = [
      user('first'),
      ...[1, 2, 3].map(withOutput),
      user('second'),
      ...[4, 5, 6, 7, 8].map(withOutput),
      user('third'),
      ...Array.from({ length: 12 }, (_, i) => withOutput(9 + i)),
    ];
    const md = threadToMarkdown('Fit', 'Claude', blocks);
    expect(md.startsWith('# Fit\n\nConversation held with Claude, saved for another agent to continue it.\n')).toBe(true);
    // Twenty calls: the fifteenth-to-last is step 6, later than the second user block.
    for (const n of [1, 2, 3, 4, 5]) expect(md).toContain(`\n- Ran step ${n}\n`);
    for (const n of [6, 12, 20]) expect(md).toContain(`<details><summary>Ran step ${n}</summary>\n\n\`\`\`\nout ${n}\n\`\`\`\n\n</details>`);
    expect(md).not.toContain('out 5');
    // One-line steps written before the detailed call that follows them.
    expect(md.indexOf('- Ran step 5')).toBeLessThan(md.indexOf('Ran step 6</summary>'));
    expect(md.endsWith('</details>\n')).toBe(true);
  });

  test('details: the command only when it says more than the title, no copied file reads, failures marked', () => {
    const md = body(
      threadToMarkdown('T', 'Q', [
        call(1, { title: 'ls -la', command: 'ls   -la', output: 'x' }),
        call(2, { title: 'make', command: 'cd build && make -j3', output: '' }),
        call(3, { tool: 'read', verb: 'Read', title: 'a.csv', output: 'secret,row' }),
        call(4, { title: 'test', command: 'pytest', output: 'boom', status: 'failed' }),
      ]),
    );
    expect(md).toContain('<summary>Ran ls -la</summary>\n\n```\nx\n```');
    expect(md).toContain('```\n$ cd build && make -j3\n```');
    expect(md).not.toContain('secret');
    expect(md).toContain('- Read a.csv');
    expect(md).toContain('<summary>Ran test (failed)</summary>\n\n```\n$ pytest\nboom\n```');
  });

  test('backticks inside a tool output stay inside one fence', () => {
    const md = threadToMarkdown('T', 'Q', [call(1, { output: 'before\n```\n# not a heading\n```\nafter' })]);
    const fences = md.split('\n').filter((l) => l.startsWith('```'));
    expect(fences).toEqual(['```', '```']);
    expect(md).toContain('ˋˋˋ\n# not a heading\nˋˋˋ');
  });

  test('tables keep twenty rows, figures keep a source that is not data, other blocks', () => {
    const rows = Array.from({ length: 25 }, (_, i) => [`r${i}`, 'a|b\nc']);
    const md = threadToMarkdown(
      'T',
      'Q',
      [
        { kind: 'table', caption: 'Counts', columns: ['gene', 'value'], rows },
        { kind: 'figure', title: 'Volcano\nplot', source: 'plots/v.png' },
        { kind: 'figure', title: 'Inline', source: 'data:image/png;base64,AA' },
        { kind: 'reviewer', findings: [{ level: 'warn', title: 'Check  the\nunits' }] },
        { kind: 'compaction', auto: true, at: 0 },
        { kind: 'user', text: 'hi', agent: 'user/reviewer' },
      ],
      true,
    );
    expect(md).toContain('Counts\n\n| gene | value |\n| --- | --- |\n| r0 | a\\|b c |');
    expect(md).toContain('| r19 |');
    expect(md).not.toContain('| r20 |');
    expect(md).toContain('… (5 more rows)');
    expect(md).toContain('- Figure: Volcano plot (`plots/v.png`)');
    expect(md).toContain('- Figure: Inline\n');
    expect(md).toContain('Review findings:\n- warn: Check the units');
    expect(md).toContain("_Older turns were summarized here to fit the model's context._");
    expect(md).toContain('## You (to reviewer)\n\nhi');
    // Bare: the title and nothing else before the blocks.
    expect(md.startsWith('# T\n\nCounts\n')).toBe(true);
  });
});

describe('shortening helpers', () => {
  test('one line, long block and fence', () => {
    expect(oneLine('  a \n\t b  ', 3)).toBe('a b');
    expect(oneLine('abcdef', 4)).toBe('abc…');
    const text = 'a'.repeat(10) + 'b'.repeat(10);
    expect(longBlock(text, 9)).toBe(`aaa\n… (11 characters skipped)\n${'b'.repeat(6)}`);
    expect(longBlock('short', 9)).toBe('short');
    expect(fenced('x ```` y')).toBe('```\nx ˋˋˋ` y\n```');
  });

  test.each([
    ['notes.md', true],
    ['.', false],
    ['..', false],
    ['a/b', false],
    ['a\\b', false],
    ['bad\nname', false],
    ['', false],
    ['..hidden', true],
  ])('safeName(%j) is %s', (name, ok) => expect(safeName(name)).toBe(ok));
});
