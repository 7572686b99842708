// Mentions in the composer: the "@" or "#" word at the caret, the ranked lists it offers
// (agents, connectors, workspace files, past conversations), inserting a choice, the
// connectors a message names, and the quoted blocks of referenced conversations. Pure, so
// the tables can test it.
import { baseName } from '../../base/paths';

export const MENTION_FILE_LIMIT = 8;
export const MENTION_CONVERSATION_LIMIT = 8;
export const REFERENCE_CHAR_LIMIT = 1000;

export interface MentionWord {
  sign: '@' | '#';
  query: string;
  // The word's span in the text: from the sign to the caret.
  start: number;
  end: number;
}

// The word before the caret when it starts with "@" (or "#" outside Chat) at the start of
// the text or after white space, and holds no white space, "@" or "#" after its sign.
export function mentionAt(text: string, caret: number, chat: boolean): MentionWord | null {
  // Read back from the caret over the word only: the composer asks at every keystroke, and
  // its text may be long. A caret past the end (the text was emptied by a send before the
  // field told its new caret) stands at the end: read from there, the walk would go over
  // every place of the old text, one at a time.
  const end = Math.min(caret, text.length);
  let start = end;
  while (start > 0 && !WORD_END.test(text[start - 1])) start -= 1;
  const sign = text[start - 1];
  if (sign !== '@' && sign !== '#') return null;
  if (start > 1 && !SPACE.test(text[start - 2])) return null;
  if (sign === '#' && chat) return null;
  return { sign, query: text.slice(start, end), start: start - 1, end };
}
const WORD_END = /[\s@#]/;
const SPACE = /\s/;

// Replaces the mention word with the inserted text and a space; the caret lands after it.
export function insertAt(text: string, word: Pick<MentionWord, 'start' | 'end'>, insert: string): { text: string; caret: number } {
  const head = text.slice(0, word.start) + (insert ? `${insert} ` : '');
  const tail = text.slice(word.end).replace(/^ /, '');
  return { text: head + tail, caret: head.length };
}

// Files whose base name starts with the query first, then whose base name contains it, then
// whose path contains it; shorter paths first within each group. Case is ignored.
export function rankFiles(paths: readonly string[], query: string, limit = MENTION_FILE_LIMIT): string[] {
  const q = query.toLowerCase();
  const tier = (p: string) => {
    const b = baseName(p).toLowerCase();
    if (b.startsWith(q)) return 0;
    if (b.includes(q)) return 1;
    if (p.toLowerCase().includes(q)) return 2;
    return -1;
  };
  return paths
    .map((p) => ({ p, t: tier(p) }))
    .filter((x) => x.t >= 0)
    .sort((a, b) => a.t - b.t || a.p.length - b.p.length || a.p.localeCompare(b.p))
    .slice(0, limit)
    .map((x) => x.p);
}

export interface AgentOption {
  id: string;
  label: string;
  description: string;
}

export function filterAgents(options: readonly AgentOption[], query: string): AgentOption[] {
  const q = query.toLowerCase();
  return options.filter((o) => o.label.toLowerCase().includes(q) || o.description.toLowerCase().includes(q));
}

export interface Connector {
  id: string;
  label: string;
  // The tool server the agent is told to use.
  server: string;
}

export const GOOGLE_DRIVE_SERVER = 'google-drive';
export const COMPOSIO_SERVER = 'quamor-composio';

// The connectors a message can name: the engine's enabled tool servers (but the Drive and
// connected-services servers themselves), one per connected service, and Google Docs when
// the connected-services status gave no list at all and a Google account is configured.
export function connectorList(input: {
  toolServers: Record<string, unknown>;
  connections: readonly string[] | null;
  google: { configured: boolean; email: string | null } | null;
}): Connector[] {
  const out: Connector[] = [];
  for (const [name, raw] of Object.entries(input.toolServers)) {
    if (name === GOOGLE_DRIVE_SERVER || name === COMPOSIO_SERVER) continue;
    if (raw && typeof raw === 'object' && (raw as Record<string, unknown>).enabled === false) continue;
    out.push({ id: name, label: name, server: name });
  }
  for (const service of input.connections ?? []) {
    out.push({ id: `composio:${service}`, label: service, server: COMPOSIO_SERVER });
  }
  if (input.connections === null && input.google?.configured && input.google.email) {
    out.push({ id: 'google-docs', label: 'Google Docs', server: GOOGLE_DRIVE_SERVER });
  }
  return out;
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const mentionPattern = (label: string) => new RegExp(`(^|\\s)@${escape(label)}(?=$|[\\s.,;:!?)])`, 'g');

// A connector counts as chosen when "@" and its label stand at a word start in the text.
export function selectedConnectors(text: string, connectors: readonly Connector[]): Connector[] {
  return connectors.filter((c) => mentionPattern(c.label).test(text));
}

export function removeConnector(text: string, connector: Connector): string {
  return text.replace(mentionPattern(connector.label), '$1').replace(/ {2,}/g, ' ');
}

export function filterConnectors(connectors: readonly Connector[], query: string, text: string): Connector[] {
  const q = query.toLowerCase();
  const chosen = new Set(selectedConnectors(text, connectors).map((c) => c.id));
  return connectors.filter((c) => !chosen.has(c.id) && (c.label.toLowerCase().includes(q) || c.id.toLowerCase().includes(q)));
}

export interface ConversationRow {
  id: string;
  title: string;
  parentId?: string;
  updated: number;
}

// Top-level conversations other than this one whose title contains the query, most
// recently updated first.
export function filterConversations(
  rows: readonly ConversationRow[],
  currentId: string | null,
  query: string,
  limit = MENTION_CONVERSATION_LIMIT,
): ConversationRow[] {
  const q = query.toLowerCase();
  return rows
    .filter((r) => !r.parentId && r.id !== currentId && r.title.toLowerCase().includes(q))
    .sort((a, b) => b.updated - a.updated)
    .slice(0, limit);
}

const cut = (s: string) => (s.length > REFERENCE_CHAR_LIMIT ? `${s.slice(0, REFERENCE_CHAR_LIMIT)}…` : s);

// The quoted block of a referenced conversation: its first question and its last answer.
// Null when neither is there to quote.
export function referenceBlock(title: string, messages: readonly { role: string; text: string }[]): string | null {
  const asked = messages.find((m) => m.role === 'user' && m.text.trim())?.text.trim();
  const concluded = [...messages]
    .reverse()
    .find((m) => m.role === 'assistant' && m.text.trim())
    ?.text.trim();
  if (!asked && !concluded) return null;
  const lines = [asked ? `Asked: ${cut(asked)}` : null, concluded ? `Concluded: ${cut(concluded)}` : null].filter(Boolean).join('\n\n');
  return `<referenced-conversation title="${title.replace(/"/g, "'")}">\n${lines}\n</referenced-conversation>`;
}

// The reference blocks, joined by blank lines, before the message after a blank line.
export function withReferences(blocks: readonly string[], message: string): string {
  return [...blocks, message].filter((s) => s !== '').join('\n\n');
}

// The text cut into plain and marked pieces, the marks on the chosen connectors' mentions,
// for the overlay that highlights them in place.
export function highlightPieces(text: string, connectors: readonly Connector[]): { text: string; mark: boolean }[] {
  const spans: [number, number][] = [];
  for (const c of connectors) {
    for (const m of text.matchAll(mentionPattern(c.label))) {
      const start = (m.index ?? 0) + m[1].length;
      spans.push([start, start + 1 + c.label.length]);
    }
  }
  spans.sort((a, b) => a[0] - b[0]);
  const out: { text: string; mark: boolean }[] = [];
  let at = 0;
  for (const [s, e] of spans) {
    if (s < at) continue;
    if (s > at) out.push({ text: text.slice(at, s), mark: false });
    out.push({ text: text.slice(s, e), mark: true });
    at = e;
  }
  if (at < text.length) out.push({ text: text.slice(at), mark: false });
  return out;
}
