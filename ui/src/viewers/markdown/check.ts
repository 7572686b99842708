// Whether a markdown file can be edited in the document view, and how an edit is written
// back. A file is usable only when the editor's markdown for it has the same syntax tree
// as the file (positions ignored); an edit then replaces only the top-level blocks that
// changed, in the file's own line endings, byte-order mark and final line break.
import type { Root, RootContent } from 'mdast';
import { fromMarkdown } from 'mdast-util-from-markdown';
import { gfmFromMarkdown } from 'mdast-util-gfm';
import { mathFromMarkdown } from 'mdast-util-math';
import { gfm } from 'micromark-extension-gfm';
import { math } from 'micromark-extension-math';

export type BlockReason = 'tooLarge' | 'encoding' | 'frontMatter' | 'rawHtml' | 'footnotes' | 'latexDelimiters' | 'changed';

export type DocumentCheck = { usable: true; markdown: string } | { usable: false; reason: BlockReason };

export const MAX_DOCUMENT_CHARS = 150_000;

export function parseMarkdown(text: string): Root {
  return fromMarkdown(text, { extensions: [gfm(), math()], mdastExtensions: [gfmFromMarkdown(), mathFromMarkdown()] });
}

/** The tree without positions (and without the data fields parsers attach), for comparing. */
function bare(node: unknown): unknown {
  if (Array.isArray(node)) return node.map(bare);
  if (node && typeof node === 'object') {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(node)) {
      if (k === 'position' || k === 'data' || v === undefined) continue;
      out[k] = bare(v);
    }
    return out;
  }
  return node;
}

export function sameTree(a: string, b: string): boolean {
  return JSON.stringify(bare(parseMarkdown(a))) === JSON.stringify(bare(parseMarkdown(b)));
}

function walk(node: { type: string; children?: unknown[] }, visit: (type: string) => boolean): boolean {
  if (visit(node.type)) return true;
  return (node.children ?? []).some((c) => walk(c as { type: string; children?: unknown[] }, visit));
}

const FRONT_MATTER = /^(?:---|\+\+\+)[ \t]*\n[\s\S]*?\n(?:---|\+\+\+|\.\.\.)[ \t]*(?:\n|$)/;
const LATEX_DELIMITERS = /\\\[[\s\S]*?\\\]|\\\([\s\S]*?\\\)/;

export function normaliseNewlines(text: string): string {
  return text.replace(/\r\n?/g, '\n');
}

/** The reasons that hold before any conversion. */
function earlyReason(text: string): BlockReason | null {
  if (text.length > MAX_DOCUMENT_CHARS) return 'tooLarge';
  if (text.includes('\uFFFD')) return 'encoding';
  if (FRONT_MATTER.test(normaliseNewlines(text).replace(/^\uFEFF/, ''))) return 'frontMatter';
  return null;
}

/**
 * Checks the file against the editor's conversion. Raw HTML, footnotes and \( \) formulas
 * block the file even when the conversion happens to keep their tree: the document view
 * shows none of them as the file means them, so the person would edit a page that does not
 * show what the file holds.
 */
export function checkDocument(text: string, roundTrip: (markdown: string) => string): DocumentCheck {
  const early = earlyReason(text);
  if (early) return { usable: false, reason: early };
  const source = normaliseNewlines(text).replace(/^\uFEFF/, '');
  const tree = parseMarkdown(source);
  if (walk(tree, (t) => t === 'html')) return { usable: false, reason: 'rawHtml' };
  if (walk(tree, (t) => t === 'footnoteDefinition' || t === 'footnoteReference')) return { usable: false, reason: 'footnotes' };
  // The page renders \( \) and \[ \] as formulas but the editor reads them as escaped
  // brackets and would write them back as plain ones.
  if (LATEX_DELIMITERS.test(source)) return { usable: false, reason: 'latexDelimiters' };
  let markdown: string;
  try {
    markdown = roundTrip(source);
  } catch {
    return { usable: false, reason: 'changed' };
  }
  if (sameTree(source, markdown)) return { usable: true, markdown };
  return { usable: false, reason: 'changed' };
}

interface Block {
  start: number;
  end: number;
  text: string;
}

function blocksOf(markdown: string): Block[] {
  return parseMarkdown(markdown).children.map((c: RootContent) => {
    const start = c.position?.start.offset ?? 0;
    const end = c.position?.end.offset ?? start;
    return { start, end, text: markdown.slice(start, end) };
  });
}

/**
 * The file text for an edit: `baseline` is the editor's first markdown for the loaded file
 * (whose tree equals the file's), `edited` its markdown now. The top-level blocks that
 * differ between the two replace the matching blocks of the loaded file; everything else
 * keeps the file's own bytes. Returns the loaded text itself when nothing changed.
 */
export function writeBack(loaded: string, baseline: string, edited: string): string {
  if (edited === baseline) return loaded;
  const bom = loaded.startsWith('\uFEFF') ? '\uFEFF' : '';
  const crlf = loaded.includes('\r\n');
  const finalNewline = loaded === '' || /\n$/.test(loaded);
  const file = normaliseNewlines(loaded.slice(bom.length));
  const fileBlocks = blocksOf(file);
  const before = blocksOf(baseline);
  const after = blocksOf(edited);
  let body: string;
  if (fileBlocks.length !== before.length) {
    // The trees matched when the file was checked, so this only happens when the file's
    // blocks cannot be lined up; the editor's whole text is then the safe answer.
    body = edited;
  } else {
    let head = 0;
    while (head < before.length && head < after.length && before[head].text === after[head].text) head++;
    let tail = 0;
    while (tail < before.length - head && tail < after.length - head && before[before.length - 1 - tail].text === after[after.length - 1 - tail].text) tail++;
    const changedAfter = after.slice(head, after.length - tail);
    const fromFile = head < fileBlocks.length - tail ? fileBlocks[head].start : head > 0 ? fileBlocks[head - 1].end : 0;
    const toFile = head < fileBlocks.length - tail ? fileBlocks[fileBlocks.length - 1 - tail].end : fromFile;
    let middle: string;
    if (changedAfter.length > 0) {
      middle = edited.slice(changedAfter[0].start, changedAfter[changedAfter.length - 1].end);
      // Blocks inserted where none were removed need a blank line from their neighbours.
      if (fromFile === toFile) {
        if (head > 0) middle = '\n\n' + middle;
        else if (fileBlocks.length > 0) middle = middle + '\n\n';
      }
    } else {
      middle = '';
    }
    let from = fromFile;
    let to = toFile;
    if (changedAfter.length === 0 && from !== to) {
      // Blocks removed: also drop the blank lines that separated them.
      if (head > 0) from = fileBlocks[head - 1].end;
      else if (tail > 0) to = fileBlocks[fileBlocks.length - tail].start;
    }
    body = file.slice(0, from) + middle + file.slice(to);
  }
  // A file that starts with "---" would read as front matter next time it is opened.
  body = body.replace(/^---(?=[ \t]*(\n|$))/, '***');
  // The file's own ending is kept: its final line break, or its absence.
  const ending = /\n*$/.exec(file)?.[0] ?? '';
  body = body.replace(/\n*$/, '');
  if (finalNewline) body += ending || '\n';
  if (crlf) body = body.replace(/\n/g, '\r\n');
  return bom + body;
}
