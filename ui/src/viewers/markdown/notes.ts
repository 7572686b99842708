// Pure parts of the document view's note links and pasted images: which files are notes,
// how a query ranks them, and the file name a pasted image is written under.
import { walkedFolder, walkFiles, type WalkEntry } from '../../files/workspaceWalk';
import { resolveImagePath } from './images';
import { baseName, parentPath, withSlashes } from '../../base/paths';

export const MAX_IMAGE_BYTES = 20 * 1024 * 1024;

/** Whether a folder is walked when note candidates are listed (hidden ones never are). */
export const walkFolder = walkedFolder;

export function isNoteFile(name: string): boolean {
  const lower = name.toLowerCase();
  if (!lower.endsWith('.md') && !lower.endsWith('.markdown')) return false;
  const base = name.replace(/\.(md|markdown)$/i, '');
  return !/[[\]]/.test(base);
}

// A note's name: its file's name without the Markdown extension.
const noteNameOf = (path: string) => baseName(path).replace(/\.(md|markdown)$/i, '');

/**
 * At most 8 notes for a query: base names that start with it, then base names that contain
 * it, then paths that contain it; shorter paths first within each group.
 */
export function matchNotes(paths: readonly string[], query: string): string[] {
  const q = query.trim().toLowerCase();
  const groups: string[][] = [[], [], []];
  for (const p of paths) {
    const base = noteNameOf(p).toLowerCase();
    if (base.startsWith(q)) groups[0].push(p);
    else if (base.includes(q)) groups[1].push(p);
    else if (p.toLowerCase().includes(q)) groups[2].push(p);
  }
  return groups.flatMap((g) => g.sort((a, b) => a.length - b.length || a.localeCompare(b))).slice(0, 8);
}

const RESERVED = /^(con|prn|aux|nul|com\d|lpt\d)$/i;
const EXTENSIONS: Record<string, string> = { 'image/png': 'png', 'image/jpeg': 'jpg', 'image/webp': 'webp', 'image/gif': 'gif' };

/** The name a pasted or dropped image is written under in the note's "assets" folder. */
export function assetName(fileName: string, mime: string): string {
  let stem = fileName.replace(/\.[^./\\]*$/, '');
  stem = stem.normalize('NFD').replace(/[\u0300-\u036f]/g, '');
  stem = stem
    .replace(/[^A-Za-z0-9._-]+/g, '-')
    .replace(/^[-.]+|[-.]+$/g, '')
    .slice(0, 80)
    .replace(/[-.]+$/g, '');
  if (stem === '') stem = 'image';
  if (RESERVED.test(stem)) stem = `image-${stem}`;
  return `${stem}.${EXTENSIONS[mime] ?? 'png'}`;
}

/** One folder entry as the note walk needs it (the workspace listing's shape). */
export interface ListedEntry extends WalkEntry {
  path: string;
}

/** The note candidates under `start`, nearest first, as the shared workspace walk finds them. */
export function collectNotes(list: (rel: string) => Promise<readonly ListedEntry[]>, start: string): Promise<string[]> {
  return walkFiles(list, start, isNoteFile);
}

const segments = (path: string) => path.split('/').filter((s) => s !== '' && s !== '.');

/** The link from a note in folder `fromDir` to the root-relative path `to`. */
export function relativeLink(fromDir: string, to: string): string {
  const from = segments(fromDir);
  const target = segments(to);
  let common = 0;
  while (common < from.length && common < target.length - 1 && from[common] === target[common]) common++;
  return [...from.slice(common).map(() => '..'), ...target.slice(common)].join('/');
}

/** The base name a note is shown and linked under. */
export const noteName = noteNameOf;

/**
 * Whether a link address names a note (a relative markdown path, not a web address or an
 * anchor), and if so the base name it asks for.
 */
export function noteLinkName(href: string): string | null {
  const bare = href.trim().split(/[?#]/)[0];
  if (bare === '' || /^[a-z][a-z0-9+.-]*:/i.test(bare) || /^[/\\]/.test(bare)) return null;
  if (!/\.(md|markdown)$/i.test(bare)) return null;
  let decoded = bare;
  try {
    decoded = decodeURIComponent(bare);
  } catch {
    // A broken escape is kept as written.
  }
  return noteNameOf(withSlashes(decoded));
}

export type ImagePlan = { kind: 'tooLarge'; name: string } | { kind: 'write'; target: string };

/** Where a pasted or dropped image goes: the "assets" folder beside the note, or nowhere. */
export function planImage(notePath: string, file: { name: string; type: string; size: number }): ImagePlan {
  if (file.size > MAX_IMAGE_BYTES) return { kind: 'tooLarge', name: file.name };
  const dir = segments(withSlashes(notePath)).slice(0, -1);
  return { kind: 'write', target: [...dir, 'assets', assetName(file.name, file.type)].join('/') };
}

/** The source written into the note for an image the backend stored at `written`. */
export const insertedImageSource = (written: string) => `assets/${baseName(written)}`;

export type NoteTarget = { kind: 'open'; path: string } | { kind: 'missing'; name: string };

/**
 * What a click on a link in a note at `notePath` opens: the note the address leads to, else
 * the nearest note of the same base name (a note moved since it was linked); null when the
 * address is not a note link at all.
 */
export function findNote(candidates: readonly string[], notePath: string, href: string): NoteTarget | null {
  const name = noteLinkName(href);
  if (name === null) return null;
  const resolved = resolveImagePath(parentPath(notePath, 'either'), href);
  if (resolved !== null && candidates.includes(resolved)) return { kind: 'open', path: resolved };
  const same = candidates.filter((p) => noteNameOf(p).toLowerCase() === name.toLowerCase()).sort((a, b) => a.length - b.length || a.localeCompare(b));
  return same.length ? { kind: 'open', path: same[0] } : { kind: 'missing', name };
}
