// Files an agent's reply refers to: the images it embeds, read as workspace paths and shown
// through preview addresses; the files it names, offered as chips when they exist; and the
// one document the turn was asked to make, previewed under the reply.

import { parentPath, withoutTrailingSlash } from '../../base/paths';

// Web, data and blob addresses are used as they stand; anything else names a file.
const AS_IS = /^(https?:|data:|blob:)/i;

function tidy(path: string): string {
  const out: string[] = [];
  const absolute = path.startsWith('/');
  for (const segment of path.split(/[/\\]/)) {
    if (segment === '' || segment === '.') continue;
    if (segment === '..') out.pop();
    else out.push(segment);
  }
  return (absolute ? '/' : '') + out.join('/');
}

// The address an image is shown from: web, data and blob addresses as they stand, a file
// only through the preview address found for it; nothing for anything else.
export function shownSource(source: string, urls: ReadonlyMap<string, string>): string {
  const src = source.trim();
  return AS_IS.test(src) ? src : (urls.get(source) ?? '');
}

// The workspace path an image source names, relative to the conversation's folder when it
// lies inside it; null for a source used as it stands (or an empty one).
export function imagePath(source: string, folder: string | null | undefined): string | null {
  let src = source.trim();
  if (!src || AS_IS.test(src)) return null;
  src = src.replace(/^file:\/\//i, '').split(/[?#]/)[0];
  try {
    src = decodeURIComponent(src);
  } catch {
    // A broken escape is kept as written.
  }
  // Any other scheme is not a file of the workspace.
  if (/^[a-z][a-z0-9+.-]*:/i.test(src) && !/^[a-z]:[\\/]/i.test(src)) return null;
  const path = tidy(src);
  if (!path || path === '/') return null;
  if (folder) {
    const base = withoutTrailingSlash(tidy(folder));
    if (path === base) return null;
    if (path.startsWith(`${base}/`)) return path.slice(base.length + 1);
  }
  return path;
}

// Extensions of the documents, data, images, code, molecules, genomes and 3-D models a chip
// may name.
const CHIP_EXTENSIONS = new Set(
  (
    'pdf docx doc pptx ppt xlsx xls html htm md markdown txt tex rtf odt ' +
    'csv tsv json parquet h5 hdf5 npy npz mat fits fit fts nc ' +
    'png jpg jpeg gif webp svg tif tiff mp4 webm mov ' +
    'py r jl sh ipynb js ts c cpp h rs go m ' +
    'mol mol2 sdf smi cif mmcif pdb pqr xyz cube ' +
    'bed bedgraph gff gff3 gtf vcf fasta fa fastq ' +
    'stl obj ply gltf glb'
  ).split(' '),
);

// Paths the text names: words ending in a known extension, not addresses, in order of
// first mention, without repeats. Backticks, quotes, brackets and trailing punctuation
// around them are not part of the path.
const NAMED_FILE = /(?:^|[\s(`'"[<*_])((?:~|\.{1,2})?[\w./\\~-]*?[\w-]+\.([A-Za-z0-9]{1,8}))(?=$|[\s)`'"\]>*_,;:!?]|\.(?:\s|$))/g;
const WORD = /\S+/g;

export function mentionedFiles(text: string): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  // A path holds no white space and has a dot, so the pattern is tried only over the words
  // that have one, each with the character before and after it: tried over a word without
  // a dot it backtracks over the whole word at every place, and a reply of 200 KB of plain
  // words took tens of milliseconds. Read there, the pattern's text start and end are the
  // text's own or white space, where it reads the same.
  for (const word of text.matchAll(WORD)) {
    if (!word[0].includes('.')) continue;
    const from = Math.max(0, word.index - 1);
    const part = text.slice(from, word.index + word[0].length + 1);
    for (const m of part.matchAll(NAMED_FILE)) {
      const path = m[1];
      const ext = m[2].toLowerCase();
      if (!CHIP_EXTENSIONS.has(ext)) continue;
      // An address is not a workspace file.
      const at = from + m.index;
      const before = text.slice(Math.max(0, at - 8), at);
      if (/[a-z]+:\/\/\S*$/i.test(before) || /^[a-z][a-z0-9+.-]*:/i.test(path) || path.includes('//')) continue;
      if (!seen.has(path)) {
        seen.add(path);
        out.push(path);
      }
    }
  }
  return out;
}

// The formats a person may ask a document in, and the extensions that answer each.
const FORMATS: [RegExp, string[]][] = [
  [/\bpdf\b/i, ['pdf']],
  [/\b(word|docx)\b/i, ['docx', 'doc']],
  [/\b(powerpoint|pptx|slides?|slide deck)\b/i, ['pptx', 'ppt']],
  [/\b(excel|xlsx|spreadsheet|classeur)\b/i, ['xlsx', 'xls']],
  [/\bhtml\b/i, ['html', 'htm']],
  [/\b(markdown)\b|\.md\b/i, ['md', 'markdown']],
];

// Verbs of making, English and French, in their common forms. Accented letters are not word
// characters to \b, so word edges are letters on either side.
const MAKING =
  /(?<!\p{L})(create|make|generate|produce|write|export|convert|turn|save|build|render|draft|print|cr[ée]{2}(?:r|z)?|cr[ée]e|fai(?:s|re|tes)|g[ée]n[èée]r(?:e|er|ez)|produi(?:s|re|sez)|[ée]cri(?:s|re|vez)|export(?:e|er|ez)|converti(?:s|r|ssez)|transform(?:e|er|ez)|enregistr(?:e|er|ez)|sauvegard(?:e|er|ez)|construi(?:s|re|sez)|rend(?:s|re|ez)|r[ée]dig(?:e|er|ez)|imprim(?:e|er|ez))(?!\p{L})/iu;

const extOf = (path: string) => (/\.([^./\\]+)$/.exec(path)?.[1] ?? '').toLowerCase();

// The document the turn was asked to make: the user's message asks for one of the formats
// with a verb of making, the reply completed without tool failures or errors, and names
// exactly one file of that format that the user did not name. Null otherwise.
export function finalDocument(userText: string, reply: string, clean: boolean): string | null {
  if (!clean || !MAKING.test(userText)) return null;
  const asked = FORMATS.filter(([re]) => re.test(userText)).flatMap(([, exts]) => exts);
  if (asked.length === 0) return null;
  const named = new Set(mentionedFiles(userText).map((p) => p.split(/[/\\]/).pop()));
  const candidates = mentionedFiles(reply).filter((p) => asked.includes(extOf(p)) && !named.has(p.split(/[/\\]/).pop()));
  return candidates.length === 1 ? candidates[0] : null;
}

// Which of the paths exist, asking for each folder's listing once. Paths are relative to
// the conversation's folder; a folder that cannot be listed holds none of them.
export async function existingPaths(
  paths: readonly string[],
  list: (folder: string) => Promise<readonly { name: string; isDir: boolean }[]>,
): Promise<Set<string>> {
  const byFolder = new Map<string, string[]>();
  for (const p of paths) {
    const folder = parentPath(p);
    byFolder.set(folder, [...(byFolder.get(folder) ?? []), p]);
  }
  const out = new Set<string>();
  await Promise.all(
    [...byFolder].map(async ([folder, inFolder]) => {
      try {
        const names = new Set((await list(folder)).filter((e) => !e.isDir).map((e) => e.name));
        for (const p of inFolder) if (names.has(p.slice(p.lastIndexOf('/') + 1))) out.add(p);
      } catch {
        // Nothing of an unreadable folder is offered.
      }
    }),
  );
  return out;
}
