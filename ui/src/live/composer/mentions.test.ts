import fc from 'fast-check';
import { describe, expect, test } from 'vitest';
import {
  connectorList,
  highlightPieces,
  filterConnectors,
  filterConversations,
  insertAt,
  mentionAt,
  rankFiles,
  referenceBlock,
  removeConnector,
  selectedConnectors,
  withReferences,
} from './mentions';
import { composeMessage } from './message';
import { scanFolder } from './workspaceScan';

describe('the mention word at the caret', () => {
  test.each([
    ['@', 1, false, { sign: '@', query: '', start: 0 }],
    ['see @rep', 8, false, { sign: '@', query: 'rep', start: 4 }],
    ['see @rep more', 8, false, { sign: '@', query: 'rep', start: 4 }],
    ['mail a@b', 8, false, null],
    ['see @a@b', 8, false, null],
    ['#plan', 5, false, { sign: '#', query: 'plan', start: 0 }],
    ['#plan', 5, true, null],
    ['see @x y', 8, false, null],
    ['line\n@da', 8, false, { sign: '@', query: 'da', start: 5 }],
  ])('%j at %i (chat %s)', (text, caret, chat, want) => {
    const got = mentionAt(text, caret, chat);
    if (want === null) expect(got).toBeNull();
    else expect(got).toMatchObject({ ...want, end: caret });
  });

  test('the word is read back from the caret as a pattern over the text before it reads it', () => {
    const reading = (text: string, caret: number, chat: boolean) => {
      const m = /(^|\s)([@#])([^\s@#]*)$/.exec(text.slice(0, caret));
      if (!m || (m[2] === '#' && chat)) return null;
      return { sign: m[2], query: m[3], start: caret - m[3].length - 1, end: caret };
    };
    const texts = fc.array(fc.constantFrom('a', 'é', ' ', '\n', '\u00a0', '@', '#', 'x.y'), { maxLength: 12 }).map((p) => p.join(''));
    fc.assert(
      // A caret may lie past the end, as once a send emptied the text: it reads as at the end.
      fc.property(texts, fc.nat(), fc.boolean(), (text, at, chat) => {
        const caret = at % (text.length + 4);
        expect(mentionAt(text, caret, chat)).toEqual(reading(text, Math.min(caret, text.length), chat));
      }),
      { numRuns: 2000 },
    );
    const long = `${'word '.repeat(40000)}@rep`;
    expect(mentionAt(long, long.length, false)).toEqual({ sign: '@', query: 'rep', start: long.length - 4, end: long.length });
    expect(mentionAt('', long.length, false)).toBeNull();
  });

  test('a chosen entry replaces the word and is followed by one space', () => {
    expect(insertAt('see @rep now', { start: 4, end: 8 }, '@data/report.csv')).toEqual({ text: 'see @data/report.csv now', caret: 21 });
    expect(insertAt('@an', { start: 0, end: 3 }, '')).toEqual({ text: '', caret: 0 });
  });
});

describe('ranking', () => {
  const paths = ['deep/dir/report.md', 'report.csv', 'notes/old_report.txt', 'reports/a.txt', 'x/y/z.md', 'data/REPORT-final.pdf'];
  test('base name starting with the query, then containing it, then the path; shorter first', () => {
    expect(rankFiles(paths, 'report')).toEqual(['report.csv', 'deep/dir/report.md', 'data/REPORT-final.pdf', 'notes/old_report.txt', 'reports/a.txt']);
  });
  test('at most eight files', () => {
    expect(
      rankFiles(
        Array.from({ length: 20 }, (_, i) => `f${i}.txt`),
        'f',
      ),
    ).toHaveLength(8);
  });

  test('past conversations: top-level, not this one, title match, newest first, at most eight', () => {
    const rows = [
      { id: 'a', title: 'Plan the assay', updated: 1 },
      { id: 'b', title: 'plan B', updated: 5 },
      { id: 'c', title: 'Plan child', parentId: 'a', updated: 9 },
      { id: 'd', title: 'Planning', updated: 3 },
      { id: 'e', title: 'Other', updated: 8 },
    ];
    expect(filterConversations(rows, 'd', 'plan').map((r) => r.id)).toEqual(['b', 'a']);
  });
});

describe('connectors', () => {
  const mcp = { zotero: { type: 'local' }, 'google-drive': {}, 'quamor-composio': {}, off: { enabled: false } };
  test.each([
    ['a status list adds the services and no Google Docs', ['notion'], { configured: true, email: 'a@b.c' }, ['zotero', 'composio:notion']],
    ['an empty list still counts as a list', [], { configured: true, email: 'a@b.c' }, ['zotero']],
    ['no list and a Google account with an address adds Google Docs', null, { configured: true, email: 'a@b.c' }, ['zotero', 'google-docs']],
    ['no list and no address adds nothing', null, { configured: true, email: null }, ['zotero']],
  ])('%s', (_name, connections, google, ids) => {
    expect(connectorList({ toolServers: mcp, connections, google }).map((c) => c.id)).toEqual(ids);
  });

  const list = connectorList({ toolServers: { zotero: {} }, connections: ['notion'], google: { configured: true, email: null } });
  test('mentioned connectors are selected only at a word start, and named in the message', () => {
    expect(selectedConnectors('use @notion and mail@zotero', list).map((c) => c.id)).toEqual(['composio:notion']);
    expect(filterConnectors(list, '', 'use @notion').map((c) => c.id)).toEqual(['zotero']);
    expect(composeMessage('hi @notion', ['a.csv'], selectedConnectors('hi @notion', list))).toBe(
      'hi @notion\n\nFiles added to the workspace: a.csv\n\nUse these connectors for this request: notion (MCP server "quamor-composio").',
    );
    expect(removeConnector('ask @notion, then @zotero', list[1])).toBe('ask , then @zotero');
  });

  test('the chosen mentions are marked in place', () => {
    expect(highlightPieces('@zotero and @notion. x@notion', list)).toEqual([
      { text: '@zotero', mark: true },
      { text: ' and ', mark: false },
      { text: '@notion', mark: true },
      { text: '. x@notion', mark: false },
    ]);
  });
});

describe('references', () => {
  test('the first question and the last answer, cut at 1000 characters, quotes in the title replaced', () => {
    const long = 'x'.repeat(1200);
    const block = referenceBlock('The "big" one', [
      { role: 'user', text: 'First?' },
      { role: 'assistant', text: 'early' },
      { role: 'user', text: 'Second?' },
      { role: 'assistant', text: long },
    ]);
    expect(block).toBe(`<referenced-conversation title="The 'big' one">\nAsked: First?\n\nConcluded: ${'x'.repeat(1000)}…\n</referenced-conversation>`);
    expect(referenceBlock('empty', [])).toBeNull();
    expect(withReferences(['A', 'B'], 'msg')).toBe('A\n\nB\n\nmsg');
  });
});

describe('the workspace scan', () => {
  test('three levels deep, skipping tool and hidden folders, at most the limit', async () => {
    const tree: Record<string, { name: string; isDir: boolean }[]> = {
      '': [
        { name: 'a.txt', isDir: false },
        { name: '.git', isDir: true },
        { name: 'node_modules', isDir: true },
        { name: 'src', isDir: true },
      ],
      src: [
        { name: 'b.py', isDir: false },
        { name: 'deep', isDir: true },
      ],
      'src/deep': [
        { name: 'deeper', isDir: true },
        { name: 'c.py', isDir: false },
      ],
      'src/deep/deeper': [
        { name: 'd.py', isDir: false },
        { name: 'past', isDir: true },
      ],
      'src/deep/deeper/past': [{ name: 'e.py', isDir: false }],
    };
    const list = async (rel: string) => {
      if (!tree[rel]) throw new Error(`listed ${rel}`);
      return tree[rel].map((e) => ({ ...e, path: rel, size: 0, modified: 0 }));
    };
    expect(await scanFolder(list)).toEqual(['a.txt', 'src/b.py', 'src/deep/c.py', 'src/deep/deeper/d.py']);
    expect(await scanFolder(list, 3, 2)).toEqual(['a.txt', 'src/b.py']);
  });
});
