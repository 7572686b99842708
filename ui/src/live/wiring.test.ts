import { describe, expect, test } from 'vitest';
import type { HistoryMessage } from '../agents/engine/types';
import { attachmentPathsOf, mayReuseBlankScreen, relativeTo, safeHostName } from './wiring';

describe('live ports', () => {
  test.each([
    ['gpu-box', true],
    ['me@cluster.example.org', true],
    ['-oProxyCommand=x', false],
    ['a;rm -rf ~', false],
    ['host name', false],
    ['', false],
  ])('host %j is typed into a shell only when it is one plain word: %s', (host, ok) => {
    expect(safeHostName(host)).toBe(ok);
  });

  test.each([
    ['/w/results/a.csv', '/w', 'results/a.csv'],
    ['/w/results/a.csv', '/w/', 'results/a.csv'],
    ['/other/a.csv', '/w', null],
    ['/w/../etc/passwd', '/w', null],
    ['notes.md', '/w', 'notes.md'],
    ['../x', '/w', null],
  ])('%s under %s opens as %j', (path, directory, rel) => {
    expect(relativeTo(path, directory)).toBe(rel);
  });

  test.each([
    ['nothing on its way', {}, {}, null, true],
    ['a draft being sent', { 'draft:l2': true }, {}, null, false],
    ["a new conversation's first turn before any pane shows it", { c9: true }, {}, 'c9', false],
    ['a new conversation running before any pane shows it', {}, { c9: true }, 'c9', false],
    ['the current conversation running in its pane', {}, { c1: true }, 'c1', true],
  ])('a hand-off may reuse a blank screen with %s: %s', (_name, sending, running, current, reuse) => {
    expect(mayReuseBlankScreen({ sending, running, current, shown: new Set(['c1']) })).toBe(reuse);
  });

  test("a Chat conversation's attachments are the user's files in its folder, never a path its history leads elsewhere", () => {
    const user = (...names: string[]): HistoryMessage =>
      ({
        role: 'user',
        id: 'm',
        created: 0,
        parts: [{ type: 'text', text: 'hi' }, ...names.map((text) => ({ type: 'file' as const, text }))],
      }) as HistoryMessage;
    const messages = [user('data.csv', 'file:///c/chat/plot%20a.png'), user('data.csv', '../../home/me/.ssh/id_rsa', '/etc/passwd', 'file:///etc/shadow')];
    expect(attachmentPathsOf(messages, '/c/chat/')).toEqual(['/c/chat/data.csv', '/c/chat/plot a.png']);
  });
});
