// What the composer sends: the pasted-text rule, the message with its attachment paragraph,
// the input history, and the slash-command forms. Pure, so the tables can test them.

export const PASTE_CHAR_LIMIT = 2000;
export const PASTE_LINE_LIMIT = 25;
export const PASTED_NAME = 'pasted.txt';
export const HISTORY_KEY = 'vexa.inputHistory';
export const HISTORY_LIMIT = 100;
export const ATTACHMENT_PREFIX = 'Files added to the workspace: ';

// A paste this long would bury the message; it is saved as a file in the conversation's
// folder instead of landing in the text area.
export function pasteBecomesFile(text: string): boolean {
  if (text.length > PASTE_CHAR_LIMIT) return true;
  const lines = text.replace(/\r\n?/g, '\n').replace(/\n$/, '').split('\n').length;
  return lines > PASTE_LINE_LIMIT;
}

// The text, then the attachment paragraph, then the connectors line, each after a blank line.
export function composeMessage(text: string, files: readonly string[], connectors: readonly { label: string; server: string }[] = []): string {
  const parts: string[] = [];
  if (text.trim()) parts.push(text.trim());
  if (files.length) parts.push(ATTACHMENT_PREFIX + files.join(', '));
  if (connectors.length) {
    parts.push(`Use these connectors for this request: ${connectors.map((c) => `${c.label} (MCP server "${c.server}")`).join(', ')}.`);
  }
  return parts.join('\n\n');
}

// Takes the attachment paragraph out of a sent message, for drawing the files as cards.
export function splitAttachments(text: string): { text: string; files: string[] } {
  const paragraphs = text.split(/\n\n/);
  const at = paragraphs.findIndex((p) => p.startsWith(ATTACHMENT_PREFIX) && !p.includes('\n'));
  if (at < 0) return { text, files: [] };
  const files = paragraphs[at]
    .slice(ATTACHMENT_PREFIX.length)
    .split(', ')
    .map((f) => f.trim())
    .filter(Boolean);
  paragraphs.splice(at, 1);
  return { text: paragraphs.join('\n\n').trim(), files };
}

export function readHistory(storage: Pick<Storage, 'getItem'> | null = globalThis.localStorage ?? null): string[] {
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(HISTORY_KEY) ?? '[]');
    return Array.isArray(parsed) ? parsed.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

// Newest last; a repeat of the newest entry is not added again.
export function pushHistory(history: readonly string[], input: string): string[] {
  if (!input.trim() || history[history.length - 1] === input) return [...history];
  return [...history, input].slice(-HISTORY_LIMIT);
}

export function saveHistory(input: string, storage: Storage | null = globalThis.localStorage ?? null): void {
  try {
    storage?.setItem(HISTORY_KEY, JSON.stringify(pushHistory(readHistory(storage), input)));
  } catch {
    // Without storage the history lives only as long as the text area.
  }
}

export interface SlashCommand {
  name: string;
  description: string;
  source: 'local' | 'skill' | 'mcp';
}

// "/" followed by non-space characters only: the list of matching commands, those whose
// name starts with the typed part first.
export function commandSuggestions(text: string, commands: readonly SlashCommand[]): SlashCommand[] | null {
  const m = /^\/(\S*)$/.exec(text);
  if (!m) return null;
  const q = m[1].toLowerCase();
  const hits = commands.filter((c) => c.name.toLowerCase().includes(q));
  return [...hits.filter((c) => c.name.toLowerCase().startsWith(q)), ...hits.filter((c) => !c.name.toLowerCase().startsWith(q))];
}

// "/name args" with a known name: the command and its trimmed arguments.
export function typedCommand(text: string, commands: readonly SlashCommand[]): { name: string; args: string } | null {
  const m = /^\/(\S+)(?:\s([\s\S]*))?$/.exec(text.trim());
  if (!m || !commands.some((c) => c.name === m[1])) return null;
  return { name: m[1], args: (m[2] ?? '').trim() };
}
