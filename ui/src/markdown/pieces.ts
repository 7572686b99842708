// A long text cut into pieces that render exactly as the whole would, so a streamed reply
// re-reads only the piece that grew instead of all of its text at every frame, and a
// paragraph of plain words is drawn as it stands without being read as markdown at all.
//
// A piece boundary is placed only around a "plain paragraph": a single line at the start of
// a line, between blank lines (or the text's ends), outside any fence, holding no character
// that markdown gives a meaning inside a paragraph and not starting like a block. Such a line
// is a paragraph whatever comes before or after it (a blank line ends every open block but
// fences, math and the raw HTML kinds that run to an end marker, which are refused below),
// and it reads as its own text. Texts that could tie pieces together (link definitions,
// math blocks, raw HTML blocks, carriage returns) are left whole.
//
// The markdown between plain paragraphs is cut too, at each blank line (outside a fence)
// followed by a line that can only start a new block: one at the start of the line that is
// no list item. A blank line closes every block but a fence, a list item or indented code,
// and such a line continues neither of the last two, so what comes before it reads the same
// alone. A streamed reply thus reads again only its last block at each frame.
//
// A long paragraph line whose markdown is all near its start (an agent's notice in code
// marks, then a long reply of plain words in the same line) is a plain paragraph with a
// `head`: the line up to the first space after its last special character, read as markdown
// and drawn inline at the paragraph's start. Nothing after the cut can close or continue what
// the head opened (it holds no special character, and the cut is at a space, where links and
// emphasis runs end anyway), so the two read as the whole line would.

export type Piece = { kind: 'markdown'; text: string } | { kind: 'plain'; text: string; head?: string };

// Below this size a text is read whole, as one piece (the cut would save little), unless it
// is one plain paragraph, which is drawn as it stands.
export const PIECES_FROM_CHARS = 2000;
// A short line is read as a markdown start and plain words only once the plain words after
// its last special character are this long: a reply with markdown all through it stays one
// reading instead of changing its kind of piece at every word.
export const HEAD_TAIL_CHARS = 256;

// Characters with a meaning inside a paragraph: emphasis, code, strikethrough, links and
// images, raw HTML, escapes, entities, math, table cells and mail autolinks.
const SPECIAL = /[`*_~[\]<>\\&$@|]|:\/\/|www\./i;
// Lines that open a block instead of a paragraph: headings, lists, rules, setext underlines,
// quotes and indented code (any leading white space).
const BLOCK_START = /^(?:[#>\-+=\s]|\d{1,9}[.)])/;
const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const TIES = /^ {0,3}\[[^\]]+\]:|^ {0,3}<|\$\$|\r/m;
// A line that may go on a list: a list item's marker, or an indented line.
const LIST_GOES_ON = /^(?:\s|[-+*](?:\s|$)|\d{1,9}[.)](?:\s|$))/;

export function isPlainLine(line: string): boolean {
  return line.trim() !== '' && !BLOCK_START.test(line) && !SPECIAL.test(line);
}

const SPECIALS = new RegExp(SPECIAL.source, 'gi');
// Characters that start a block (a list item, a rule, a fence, a table row) where a line
// begins, besides those of `BLOCK_START`.
const SPECIAL_START = /^[*_~`|]/;

// Where the plain part of a paragraph line starts (at a space), or null when the line is
// plain, is not a paragraph line, or has special characters too near its end.
export function plainTailAt(line: string): number | null {
  if (line.includes('\n') || BLOCK_START.test(line) || SPECIAL_START.test(line)) return null;
  let end = -1;
  SPECIALS.lastIndex = 0;
  for (let m = SPECIALS.exec(line); m; m = SPECIALS.exec(line)) end = m.index + m[0].length;
  if (end < 0) return null;
  const cut = line.indexOf(' ', end);
  return cut > 0 && line.slice(cut).trim() !== '' ? cut : null;
}

export function markdownPieces(text: string): Piece[] {
  if (text.length < PIECES_FROM_CHARS) {
    // The first words of a streamed reply, and most short answers: one line of plain words.
    const line = text.trimEnd().replace(/^(?:[ \t]*\n)+/, '');
    if (line.includes('\n')) return [{ kind: 'markdown', text }];
    if (isPlainLine(line)) return [{ kind: 'plain', text: line }];
    // One line whose markdown is all near its start (an agent's notice, then the streamed
    // reply): only the start is read, once, while the words after it grow.
    const cut = line.length >= HEAD_TAIL_CHARS ? plainTailAt(line) : null;
    if (cut !== null && line.length - cut >= HEAD_TAIL_CHARS) return [{ kind: 'plain', head: line.slice(0, cut), text: line.slice(cut) }];
    return [{ kind: 'markdown', text }];
  }
  if (TIES.test(text)) return [{ kind: 'markdown', text }];
  const lines = text.split('\n');
  const pieces: Piece[] = [];
  let held: string[] = [];
  const hold = () => {
    // The blank lines around a plain paragraph stay out of the pieces beside it.
    while (held.length && held[held.length - 1].trim() === '') held.pop();
    let first = 0;
    while (first < held.length && held[first].trim() === '') first += 1;
    if (first < held.length) pieces.push({ kind: 'markdown', text: held.slice(first).join('\n') });
    held = [];
  };
  let fence: string | null = null;
  lines.forEach((line, i) => {
    const open = FENCE.exec(line);
    if (fence !== null) {
      // A fence closes on a line of its own character, at least as long, and nothing else.
      if (open && open[1][0] === fence[0] && open[1].length >= fence.length && line.trim() === open[1]) fence = null;
      held.push(line);
      return;
    }
    if (open) {
      fence = open[1];
      held.push(line);
      return;
    }
    const before = i === 0 || lines[i - 1].trim() === '';
    const after = i === lines.length - 1 || lines[i + 1].trim() === '';
    if (before && after && isPlainLine(line)) {
      hold();
      pieces.push({ kind: 'plain', text: line.trimEnd() });
      return;
    }
    const cut = before && after && line.length >= PIECES_FROM_CHARS ? plainTailAt(line) : null;
    // The same plain length as for a short text, so a streamed line that passes the size of a
    // long text is not read whole again until its plain words are as long as that size.
    if (cut !== null && line.length - cut >= HEAD_TAIL_CHARS) {
      hold();
      pieces.push({ kind: 'plain', head: line.slice(0, cut), text: line.slice(cut).trimEnd() });
      return;
    }
    // A new block after a blank line: what is held so far is a piece of its own.
    if (before && i > 0 && line.trim() !== '' && !LIST_GOES_ON.test(line)) hold();
    held.push(line);
  });
  hold();
  return pieces.length ? pieces : [{ kind: 'markdown', text }];
}

// The browser lays a paragraph out whole whenever its text changes, so a streamed paragraph
// of 200 KB would cost a hundred milliseconds at every frame. A plain paragraph longer than
// `SETTLED_CHARS` is therefore drawn as blocks: settled blocks of about that length, each cut
// after the first space past it, so that a cut never moves as text is appended and a settled
// block's text stays the same, and a last block holding the rest. While the paragraph grows
// only the last block is laid out again. A finished reply is drawn the same way, so the end of
// a stream changes nothing on the page (and lays nothing out again); the only difference from
// one paragraph is that a line may end early where a block ends. A long sent message is drawn
// in blocks of the same length. Each block is laid out only while it is near the visible
// part of the thread (the style sheets give it `content-visibility: auto`).
export const SETTLED_CHARS = 16384;

// Where the settled blocks of a long paragraph end (each offset starts the next block), or
// with `length`, the runs of some other length.
export function settledCuts(text: string, length = SETTLED_CHARS): number[] {
  const cuts: number[] = [];
  for (let at = 0; ;) {
    const space = text.indexOf(' ', at + length);
    if (space < 0) return cuts;
    at = space + 1;
    cuts.push(at);
  }
}

// The browser paints a text node again whole whenever its text changes: a streamed paragraph
// held in one node would be painted again whole at each frame, every line of it, though only
// its end changed. A plain paragraph's text (and each of its blocks') is therefore put in
// runs of about this length, cut like the blocks, each a text node of its own; as the
// paragraph grows only the last run changes, and the lines of the others are left as they
// were painted. Side by side in one paragraph the runs read and wrap as one text.
export const TEXT_RUN_CHARS = 512;

export function textRuns(text: string): string[] {
  const runs: string[] = [];
  let from = 0;
  for (const cut of settledCuts(text, TEXT_RUN_CHARS)) {
    runs.push(text.slice(from, cut));
    from = cut;
  }
  runs.push(text.slice(from));
  return runs;
}
