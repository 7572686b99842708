// Pure parts of the document view's note links and pasted images: which files are notes,
// how a query ranks them, and the file name a pasted image is written under.

export const MAX_IMAGE_BYTES = 20 * 1024 * 1024;

const SKIPPED_FOLDERS = new Set(['.git', '.opencode', 'node_modules', '__pycache__', '.venv', 'venv', '.ipynb_checkpoints', 'target', 'dist']);

/** Whether a folder is walked when note candidates are listed (hidden ones never are). */
export function walkFolder(name: string): boolean {
  return !name.startsWith('.') && !SKIPPED_FOLDERS.has(name);
}

export function isNoteFile(name: string): boolean {
  const lower = name.toLowerCase();
  if (!lower.endsWith('.md') && !lower.endsWith('.markdown')) return false;
  const base = name.replace(/\.(md|markdown)$/i, '');
  return !/[[\]]/.test(base);
}

const baseName = (path: string) => (path.split('/').pop() ?? path).replace(/\.(md|markdown)$/i, '');

/**
 * At most 8 notes for a query: base names that start with it, then base names that contain
 * it, then paths that contain it; shorter paths first within each group.
 */
export function matchNotes(paths: readonly string[], query: string): string[] {
  const q = query.trim().toLowerCase();
  const groups: string[][] = [[], [], []];
  for (const p of paths) {
    const base = baseName(p).toLowerCase();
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
  stem = stem.replace(/[^A-Za-z0-9._-]+/g, '-').replace(/^[-.]+|[-.]+$/g, '').slice(0, 80).replace(/[-.]+$/g, '');
  if (stem === '') stem = 'image';
  if (RESERVED.test(stem)) stem = `image-${stem}`;
  return `${stem}.${EXTENSIONS[mime] ?? 'png'}`;
}
