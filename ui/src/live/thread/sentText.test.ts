// Connector mentions in a sent message and a subagent's current activity.
import { describe, expect, test } from 'vitest';
import type { Block } from '../../agents/conversation/thread';
import { childActivity, connectorsOf, mentionParts } from './sentText';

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
