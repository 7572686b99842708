// Finding web addresses and file paths in a terminal line. Pure: the emulator hands in a
// line's cells, this module finds the candidates and where they sit in cell columns; the
// pane resolves paths with the backend and underlines what it found.

export interface CellLike {
  getChars(): string;
  getWidth(): number;
}

export interface LineLike {
  length: number;
  getCell(x: number): CellLike | undefined;
}

// The line's text rebuilt from its cells, and for each character the cell column it
// starts in. Wide characters take two cells (the second has width 0 and is skipped), so
// a link after one still lines up with the cells the emulator draws.
export function lineText(line: LineLike): { text: string; cells: number[] } {
  let text = '';
  const cells: number[] = [];
  for (let x = 0; x < line.length; x++) {
    const cell = line.getCell(x);
    if (!cell || cell.getWidth() === 0) continue;
    const chars = cell.getChars() || ' ';
    for (let i = 0; i < chars.length; i++) cells.push(x);
    text += chars;
  }
  return { text, cells };
}

export interface Candidate {
  kind: 'url' | 'path';
  text: string;
  start: number; // index into the line text
  end: number; // exclusive
}

const URL_RE = /https?:\/\/[^\s<>"'`)\]}\u3000-\u303f\uff00-\uffef]+/g;
const SEG = '[A-Za-z0-9_.@+\\-\\u00c0-\\u2fff\\u3040-\\ufeff]+';
const PATH_RE = new RegExp(`(?<![A-Za-z0-9_.@+/~\\-\\u00c0-\\u2fff\\u3040-\\ufeff])(?:~|\\.\\.|\\.)?/?${SEG}(?:/${SEG})*/?`, 'g');
const TRAILING = /[.,;:!?]+$/;
const LINE_REF = /:\d+(?::\d+)?$/;
const EXTENSION = /\.[A-Za-z]\w{0,7}$/;

function trimTail(text: string): string {
  let out = text;
  for (;;) {
    const next = out.replace(TRAILING, '').replace(LINE_REF, '');
    if (next === out) return out;
    out = next;
  }
}

export function isPathLike(word: string): boolean {
  if (word.length < 2) return false;
  if (/^[\d.]+$/.test(word)) return false;
  return word.includes('/') || EXTENSION.test(word);
}

export function findCandidates(text: string): Candidate[] {
  const out: Candidate[] = [];
  const taken: [number, number][] = [];
  for (const m of text.matchAll(URL_RE)) {
    const url = m[0].replace(TRAILING, '');
    if (url.length <= 'https://'.length - 1) continue;
    out.push({ kind: 'url', text: url, start: m.index!, end: m.index! + url.length });
    taken.push([m.index!, m.index! + m[0].length]);
  }
  for (const m of text.matchAll(PATH_RE)) {
    const start = m.index!;
    if (taken.some(([a, b]) => start < b && start + m[0].length > a)) continue;
    const word = trimTail(m[0]);
    if (!isPathLike(word)) continue;
    out.push({ kind: 'path', text: word, start, end: start + word.length });
  }
  return out.sort((a, b) => a.start - b.start);
}

// The cell columns (0-based, end inclusive) a candidate covers.
export function cellRange(cells: number[], c: Candidate): { first: number; last: number } {
  return { first: cells[c.start], last: cells[c.end - 1] };
}

export function isWebUrl(text: string): boolean {
  return /^https?:\/\//i.test(text);
}
