// The linked sources of a biome: the listing of one source folder across its pages, the
// source a link added, and the read request that sends chosen entries to the brain.
import type { BiomeSource, SourceEntry, SourceListing } from '../bridge/commands';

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
