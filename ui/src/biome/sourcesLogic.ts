// The linked sources of a biome: the listing of one source folder across its pages, the
// source a link added, and the read request that sends chosen entries to the brain.
import type { BiomeSource, SourceEntry, SourceListing } from '../bridge/commands';
import { parentPath } from '../base/paths';

// A listing stops asking for further pages once it holds this many entries.
export const LISTING_CAP = 20000;
// Rows shown at first, and added by each "Show more".
export const ROWS_STEP = 100;

export interface FolderListing {
  entries: SourceEntry[];
  capped: boolean;
}

type Browse = (source: BiomeSource, folder: string | null, page: string | null) => Promise<SourceListing>;

// Follows the `next` tokens until the folder is listed or the cap is reached. A repeated
// token ends the listing too, so that a peer that answers the same page forever cannot
// keep the tab loading.
export async function listFolder(browse: Browse, source: BiomeSource, folder: string | null): Promise<FolderListing> {
  const entries: SourceEntry[] = [];
  const seen = new Set<string>();
  let page: string | null = null;
  for (;;) {
    const listed = await browse(source, folder, page);
    entries.push(...listed.entries);
    if (entries.length >= LISTING_CAP) return { entries: entries.slice(0, LISTING_CAP), capped: true };
    if (!listed.next || seen.has(listed.next)) return { entries, capped: false };
    seen.add(listed.next);
    page = listed.next;
  }
}

// Two sources are the same when their kind and identity fields agree; the name is free.
export function sourceKey(source: BiomeSource): string {
  const { name: _name, ...identity } = source;
  return JSON.stringify(
    Object.keys(identity)
      .sort()
      .map((key) => [key, identity[key]]),
  );
}

// The source of `after` that `before` did not hold (the one a link just added).
export function addedSource(before: BiomeSource[], after: BiomeSource[]): BiomeSource | null {
  const known = new Set(before.map(sourceKey));
  return after.find((source) => !known.has(sourceKey(source))) ?? null;
}

// The "brainSourceRead" items for chosen entries: a folder is read whole.
export function readItems(source: BiomeSource, entries: SourceEntry[]) {
  return entries
    .filter((entry) => entry.folder || entry.readable)
    .map((entry) => (entry.folder ? { source, entry: entry.id, name: entry.name, folder: true } : { source, entry: entry.id, name: entry.name }));
}

// The service folders a biome keeps beside the user's files; the Files tree leaves them out.
const SERVICE_FOLDERS = new Set(['.quamor', '.tepwork']);
export const shownInTree = (name: string) => !SERVICE_FOLDERS.has(name);

// A new name for a file or folder: refused with a slash or a backslash, nothing to do when
// empty or unchanged, else the trimmed name.
export function checkName(given: string, current: string | null): { kind: 'refused' } | { kind: 'unchanged' } | { kind: 'ok'; name: string } {
  const name = given.trim();
  if (name.includes('/') || name.includes('\\')) return { kind: 'refused' };
  if (name === '' || name === current) return { kind: 'unchanged' };
  return { kind: 'ok', name };
}

export const joinPath = (folder: string, name: string) => (folder ? `${folder}/${name}` : name);

// Whether an entry of the tree may be moved into `target` ("" is the biome's root): never
// into itself or below itself, and not where it already is.
export function canMoveInto(path: string, target: string): boolean {
  if (target === path || target.startsWith(`${path}/`)) return false;
  return parentPath(path) !== target;
}

// The unfolded folders that survive a move or a deletion of `path`: the ones under it are
// forgotten, since their paths no longer exist.
export function forgetUnder(open: Set<string>, path: string): Set<string> {
  return new Set([...open].filter((folder) => folder !== path && !folder.startsWith(`${path}/`)));
}

// Filters of a linked source's listing, in the order their selectors are shown.
export const FILTER_KEYS = ['team', 'owner', 'category', 'tags'] as const;
export type FilterKey = (typeof FILTER_KEYS)[number];
// The choice for entries that lack the field. It cannot collide with a real value, which is
// never empty once trimmed.
export const NOT_FILLED = '';
export type FilterChoice = Partial<Record<FilterKey, string>>;
export interface FilterOption {
  value: string;
  count: number;
}

function valuesOf(entry: SourceEntry, key: FilterKey): string[] {
  const labels = entry.labels;
  if (!labels) return [];
  const raw = key === 'tags' ? labels.tags : [labels[key]];
  return (raw ?? []).filter((value): value is string => typeof value === 'string' && value.trim() !== '');
}

function passes(entry: SourceEntry, choice: FilterChoice, skip: FilterKey | null): boolean {
  for (const key of FILTER_KEYS) {
    const chosen = choice[key];
    if (key === skip || chosen === undefined) continue;
    const values = valuesOf(entry, key);
    if (chosen === NOT_FILLED ? values.length > 0 : !values.includes(chosen)) return false;
  }
  return true;
}

// The documents the filters let through; folders are always kept, since their documents are
// filtered when they are unfolded.
export function applyFilters(entries: SourceEntry[], choice: FilterChoice): SourceEntry[] {
  return entries.filter((entry) => entry.folder || passes(entry, choice, null));
}

// The options of each field that some document of the listing fills in. Counts are taken
// over the documents the other filters let through, highest first, then by value; "not
// filled in" comes last, and the chosen value stays listed even when nothing matches it.
export function filterOptions(entries: SourceEntry[], choice: FilterChoice): { key: FilterKey; options: FilterOption[] }[] {
  const documents = entries.filter((entry) => !entry.folder);
  const out: { key: FilterKey; options: FilterOption[] }[] = [];
  for (const key of FILTER_KEYS) {
    if (!documents.some((entry) => valuesOf(entry, key).length > 0)) continue;
    const counts = new Map<string, number>();
    let missing = 0;
    for (const entry of documents) {
      if (!passes(entry, choice, key)) continue;
      const values = new Set(valuesOf(entry, key));
      if (values.size === 0) missing += 1;
      for (const value of values) counts.set(value, (counts.get(value) ?? 0) + 1);
    }
    const chosen = choice[key];
    if (chosen !== undefined && chosen !== NOT_FILLED && !counts.has(chosen)) counts.set(chosen, 0);
    const options = [...counts].map(([value, count]) => ({ value, count })).sort((a, b) => b.count - a.count || a.value.localeCompare(b.value));
    if (missing > 0 || chosen === NOT_FILLED) options.push({ value: NOT_FILLED, count: missing });
    out.push({ key, options });
  }
  return out;
}
