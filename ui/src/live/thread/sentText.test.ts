// Connector mentions in a sent message and a subagent's current activity.
import { describe, expect, test } from 'vitest';
import type { Block } from '../../agents/conversation/thread';
import { SETTLED_CHARS } from '../../markdown/pieces';
import { childActivity, connectorsOf, mentionParts, sentBlocks, type SentPart } from './sentText';

const LINE = 'Use these connectors for this request: Google Docs (MCP server "google-drive"), Google (MCP server "g"), notion (MCP server "quamor-composio").';

describe('connector mentions', () => {
  test('the connectors line names each label with its server', () => {
    expect(connectorsOf(`Summarise @notion\n\n${LINE}`)).toEqual([
      { label: 'Google Docs', server: 'google-drive' },
      { label: 'Google', server: 'g' },
      { label: 'notion', server: 'quamor-composio' },
    ]);
    expect(connectorsOf('No line here @notion')).toEqual([]);
  });

  const shown = (text: string) =>
    mentionParts(text, connectorsOf(`${text}\n\n${LINE}`))
      .filter((p) => p.kind === 'mention')
      .map((p) => (p.kind === 'mention' ? `${p.label}|${p.server}` : ''));
  test.each([
    ['Read @Google Docs and @notion.', ['Google Docs|google-drive', 'notion|quamor-composio']],
    ['Ask @Google, then stop', ['Google|g']],
    ['(@notion) at the end @notion', ['notion|quamor-composio', 'notion|quamor-composio']],
    ['mail me@notion or @notions', []],
    ['@Googlers are not connectors', []],
  ])('%j has mentions %j', (text, mentions) => {
    expect(shown(text)).toEqual(mentions);
  });

  test('the text around mentions is kept as it was', () => {
    const parts = mentionParts('Hi @notion!', [{ label: 'notion', server: 's' }]);
    expect(parts).toEqual([
      { kind: 'text', text: 'Hi ' },
      { kind: 'mention', label: 'notion', server: 's' },
      { kind: 'text', text: '!' },
    ]);
  });
});

describe('the blocks of a long sent message', () => {
  const words = (n: number, sep = ' ') => Array.from({ length: n }, (_, i) => `word${i}`).join(sep);
  const joined = (blocks: SentPart[][]) => blocks.map((b) => b.map((p) => (p.kind === 'text' ? p.text : `@${p.label}`)).join(''));
  const NOTION = [{ label: 'notion', server: 's' }];
  test.each<[string, string, { blocks: number; endsWith?: string }]>([
    ['a short message is one block', words(50), { blocks: 1 }],
    ['one long line is cut after spaces', words(9000), { blocks: Math.floor(words(9000).length / SETTLED_CHARS) + 1, endsWith: ' ' }],
    // A line break near the length ends the block there, so no line ends early.
    ['lines are cut at a line break', words(9000, '\n'), { blocks: Math.floor(words(9000).length / SETTLED_CHARS) + 1, endsWith: '\n' }],
    ['a long run without a space or line break stays whole', 'x'.repeat(3 * SETTLED_CHARS), { blocks: 1 }],
  ])('%s', (_name, text, want) => {
    const blocks = sentBlocks(mentionParts(text, []));
    const texts = joined(blocks);
    expect(texts.join('')).toBe(text);
    expect(blocks).toHaveLength(want.blocks);
    for (const t of texts.slice(0, -1)) {
      expect(t.length).toBeGreaterThanOrEqual(SETTLED_CHARS);
      if (want.endsWith) expect(t.endsWith(want.endsWith)).toBe(true);
    }
  });

  test('mentions stay whole and in order across blocks', () => {
    const text = `${words(3000)} @notion ${words(3000)} @notion end`;
    const blocks = sentBlocks(mentionParts(text, NOTION));
    expect(blocks.length).toBeGreaterThan(1);
    expect(joined(blocks).join('')).toBe(text);
    expect(blocks.flat().filter((p) => p.kind === 'mention')).toHaveLength(2);
  });
});

describe('subagent activity', () => {
  test.each<[string, Block[] | undefined, string | null]>([
    ['nothing yet', undefined, null],
    [
      'a tool call last',
      [
        { kind: 'agent', markdown: 'thinking' },
        { kind: 'tool-call', title: 'pytest -q', tool: 'bash', status: 'running', verb: 'Ran' },
      ],
      'Ran pytest -q',
    ],
    [
      'a reply last',
      [
        { kind: 'tool-call', title: 'x', tool: 'read', status: 'success' },
        { kind: 'agent', markdown: 'First.\n\nNow checking the plots.\n' },
      ],
      'Now checking the plots.',
    ],
    ['a status line last', [{ kind: 'status-line', text: 'Interrupted', tone: 'error' }], 'Interrupted'],
  ])('%s', (_name, blocks, line) => {
    expect(childActivity(blocks)).toBe(line);
  });
});
