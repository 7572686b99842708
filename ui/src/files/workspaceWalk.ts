// The one walk over a workspace folder that the composer's "@" file list and the document
// view's note-link menu share: breadth first from a folder, three folders deep, at most 500
// files, never into hidden or tool folders. A folder that cannot be listed is passed over,
// so one unreadable folder does not empty the list.
export const WALK_DEPTH = 3;
export const WALK_LIMIT = 500;

const SKIPPED_FOLDERS = new Set(['.git', '.opencode', 'node_modules', '__pycache__', '.venv', 'venv', '.ipynb_checkpoints', 'target', 'dist']);

/** Whether the walk goes into a folder of this name. */
export function walkedFolder(name: string): boolean {
  return !name.startsWith('.') && !SKIPPED_FOLDERS.has(name);
}

/** One entry of a folder listing, as the walk needs it. */
export interface WalkEntry {
  name: string;
  isDir: boolean;
}

/** Root-relative paths of the files under `start` that `keep` accepts, nearest first. */
export async function walkFiles(
  list: (rel: string) => Promise<readonly WalkEntry[]>,
  start: string,
  keep: (name: string) => boolean = () => true,
  depth = WALK_DEPTH,
  limit = WALK_LIMIT,
): Promise<string[]> {
  const files: string[] = [];
  let level = [start];
  for (let d = 0; d <= depth && level.length > 0; d += 1) {
    const next: string[] = [];
    for (const folder of level) {
      let entries: readonly WalkEntry[];
      try {
        entries = await list(folder);
      } catch {
        continue;
      }
      for (const e of entries) {
        const path = folder ? `${folder}/${e.name}` : e.name;
        if (e.isDir) {
          if (d < depth && walkedFolder(e.name)) next.push(path);
        } else if (keep(e.name)) {
          files.push(path);
          if (files.length >= limit) return files;
        }
      }
    }
    level = next;
  }
  return files;
}
