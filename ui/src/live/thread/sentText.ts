// How a sent message names its connectors: the composer ends it with the line "Use these
// connectors for this request: <label> (MCP server "<id>"), ….", and every "@<label>" in the
// text is drawn as a chip. The current activity of a subagent, for the line under the call
// that started it. Pure, so the tables can test them.
import type { Block } from '../../agents/conversation/thread';
import { SETTLED_CHARS } from '../../markdown/pieces';

const CONNECTORS_LINE = /^Use these connectors for this request: (.+)\.$/m;
const ENTRY = /^(.+) \(MCP server "([^"]*)"\)$/;

export interface NamedConnector {
  label: string;
  server: string;
}

export function connectorsOf(text: string): NamedConnector[] {
  const line = CONNECTORS_LINE.exec(text);
  if (!line) return [];
  const out: NamedConnector[] = [];
  for (const entry of line[1].split(', ')) {
    const m = ENTRY.exec(entry.trim());
    if (m) out.push({ label: m[1], server: m[2] });
  }
  return out;
}

export type SentPart = { kind: 'text'; text: string } | { kind: 'mention'; label: string; server: string };

const WORD_START = /[\s([{"'“‘]/;
const WORD_END = /[\s.,;:!?)\]}"'”’]/;

// The text cut into plain runs and mentions: an "@" at a word start followed by a named
// connector's label and then the end, a space or punctuation. Longer labels win, so
// "@Google Docs" is not read as "@Google".
export function mentionParts(text: string, connectors: readonly NamedConnector[]): SentPart[] {
  if (connectors.length === 0) return [{ kind: 'text', text }];
  const byLength = [...connectors].sort((a, b) => b.label.length - a.label.length);
  const parts: SentPart[] = [];
  let plain = '';
  let i = 0;
  while (i < text.length) {
    if (text[i] === '@' && (i === 0 || WORD_START.test(text[i - 1]))) {
      const hit = byLength.find(
        (c) => text.startsWith(c.label, i + 1) && (i + 1 + c.label.length === text.length || WORD_END.test(text[i + 1 + c.label.length])),
      );
      if (hit) {
        if (plain) parts.push({ kind: 'text', text: plain });
        plain = '';
        parts.push({ kind: 'mention', label: hit.label, server: hit.server });
        i += 1 + hit.label.length;
        continue;
      }
    }
    plain += text[i];
    i += 1;
  }
  if (plain) parts.push({ kind: 'text', text: plain });
  return parts;
}

// A line break this near past a block's length ends the block there rather than at a space,
// so that no line of the message ends early where a block ends.
const LINE_END_REACH = 2048;

// Where the next block of a sent text may end inside `text`, from `from` on: after the first
// line break within reach past it, else after the first space past it; null when neither.
function sentCut(text: string, from: number): number | null {
  const line = text.indexOf('\n', from);
  if (line >= 0 && line < from + LINE_END_REACH) return line + 1;
  const space = text.indexOf(' ', from);
  return space >= 0 ? space + 1 : null;
}

// A long sent message cut into blocks of at least `SETTLED_CHARS` characters (the last one
// aside), so that the browser lays out only the blocks near the visible part of the thread.
// A message of one block is drawn as one run of text. Mentions are never cut.
export function sentBlocks(parts: readonly SentPart[]): SentPart[][] {
  const blocks: SentPart[][] = [];
  let block: SentPart[] = [];
  let size = 0;
  for (const part of parts) {
    if (part.kind === 'mention') {
      block.push(part);
      size += part.label.length + 1;
      continue;
    }
    let rest = part.text;
    for (let cut = sentCut(rest, Math.max(0, SETTLED_CHARS - size)); cut !== null && cut < rest.length; cut = sentCut(rest, SETTLED_CHARS)) {
      block.push({ kind: 'text', text: rest.slice(0, cut) });
      blocks.push(block);
      block = [];
      size = 0;
      rest = rest.slice(cut);
    }
    if (rest) {
      block.push({ kind: 'text', text: rest });
      size += rest.length;
    }
  }
  if (block.length || !blocks.length) blocks.push(block);
  return blocks;
}

// What a subagent is doing now: its latest tool call, else the last line of its latest
// reply, else its latest status line; null before it did anything.
export function childActivity(blocks: readonly Block[] | undefined): string | null {
  for (let i = (blocks?.length ?? 0) - 1; i >= 0; i -= 1) {
    const b = blocks![i];
    if (b.kind === 'tool-call') return [b.verb, b.title].filter(Boolean).join(' ');
    if (b.kind === 'agent') {
      const line = b.markdown
        .split('\n')
        .map((l) => l.trim())
        .filter(Boolean)
        .pop();
      if (line) return line.length > 160 ? `${line.slice(0, 159)}…` : line;
    }
    if (b.kind === 'status-line') return b.text;
  }
  return null;
}
