// What the composer sends: the paste rule, the attachment paragraph both ways, the history
// and the slash-command forms.
import { describe, expect, test } from 'vitest';
import { commandSuggestions, composeMessage, pasteBecomesFile, pushHistory, splitAttachments, typedCommand, type SlashCommand } from './message';

const lines = (n: number) => Array.from({ length: n }, (_, i) => `line ${i}`).join('\n');

test.each([
  ['30 lines', lines(30), true],
  ['10 lines', lines(10), false],
  ['25 lines', lines(25), false],
  ['25 lines and a final line break', `${lines(25)}\n`, false],
  ['26 lines', lines(26), true],
  ['26 lines with Windows line ends', lines(26).replace(/\n/g, '\r\n'), true],
  ['2000 characters', 'x'.repeat(2000), false],
  ['2001 characters', 'x'.repeat(2001), true],
])('a paste of %s becomes a file: %s', (_name, text, file) => {
  expect(pasteBecomesFile(text)).toBe(file);
});

describe('the attachment paragraph', () => {
  test('is written after the text and read back out of a sent message', () => {
    const message = composeMessage('Plot it', ['a.csv', 'pasted.txt'], [{ label: 'Drive', server: 'google-drive' }]);
    expect(message).toBe(
      'Plot it\n\nFiles added to the workspace: a.csv, pasted.txt\n\nUse these connectors for this request: Drive (MCP server "google-drive").',
    );
    expect(splitAttachments(message)).toEqual({
      text: 'Plot it\n\nUse these connectors for this request: Drive (MCP server "google-drive").',
      files: ['a.csv', 'pasted.txt'],
    });
  });

  test('a message of only attachments leaves no text for an empty bubble', () => {
    expect(splitAttachments(composeMessage('', ['a.csv']))).toEqual({ text: '', files: ['a.csv'] });
  });

  test('the phrase inside a longer paragraph is just text', () => {
    const text = 'I wrote\nFiles added to the workspace: x';
    expect(splitAttachments(text)).toEqual({ text, files: [] });
  });
});

test('the history keeps 100 inputs and never repeats the newest', () => {
  let h: string[] = [];
  for (let i = 0; i < 105; i += 1) h = pushHistory(h, `m${i}`);
  h = pushHistory(h, 'm104');
  expect(h).toHaveLength(100);
  expect([h[0], h[99]]).toEqual(['m5', 'm104']);
});

describe('slash commands', () => {
  const commands: SlashCommand[] = [
    { name: 'new', description: '', source: 'local' },
    { name: 'renew', description: '', source: 'skill' },
    { name: 'review', description: '', source: 'mcp' },
  ];
  test('names starting with the typed part come first; a space ends the list', () => {
    expect(commandSuggestions('/re', commands)?.map((c) => c.name)).toEqual(['renew', 'review']);
    expect(commandSuggestions('/ne', commands)?.map((c) => c.name)).toEqual(['new', 'renew']);
    expect(commandSuggestions('/new x', commands)).toBeNull();
  });
  test('a typed known command runs with trimmed arguments; an unknown one is a message', () => {
    expect(typedCommand('/review  the report ', commands)).toEqual({ name: 'review', args: 'the report' });
    expect(typedCommand('/nope x', commands)).toBeNull();
  });
});
