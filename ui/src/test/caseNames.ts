// Finds paths that would land on one file on a case-insensitive disk, the kind the desktop
// target ships on. Script modules are imported without their extension, so `inbox.ts` and
// `Inbox.tsx` collide as well: the bundler (and that disk) may hand either one to an import
// of './inbox'.
import { readdirSync } from 'node:fs';
import { join } from 'node:path';

const SCRIPT = /\.(?:d\.ts|tsx?|jsx?|mjs|cjs)$/;
const SKIPPED = new Set(['.git', 'node_modules', 'build', 'dist', 'ui-dist']);

/** Every file below `root` as a path relative to it, skipping dependency and build folders. */
export function treeFiles(root: string): string[] {
  const found: string[] = [];
  const walk = (rel: string) => {
    for (const entry of readdirSync(join(root, rel), { withFileTypes: true })) {
      if (SKIPPED.has(entry.name)) continue;
      const path = rel ? `${rel}/${entry.name}` : entry.name;
      if (entry.isDirectory()) walk(path);
      else found.push(path);
    }
  };
  walk('');
  return found;
}

/** Groups of paths that differ only in letter case, or only in case and script extension. */
export function caseCollisions(paths: string[]): string[][] {
  const groups = new Map<string, Set<string>>();
  const add = (key: string, path: string) => {
    const group = groups.get(key) ?? new Set<string>();
    group.add(path);
    groups.set(key, group);
  };
  for (const path of paths) {
    const lower = path.toLowerCase();
    add(lower, path);
    if (SCRIPT.test(lower)) add(`module:${lower.replace(SCRIPT, '')}`, path);
    // A folder and a file, or two folders, may collide as well: every parent counts.
    const parts = path.split('/');
    for (let i = 1; i < parts.length; i += 1) add(`dir:${parts.slice(0, i).join('/').toLowerCase()}`, parts.slice(0, i).join('/'));
  }
  const result: string[][] = [];
  for (const [key, group] of groups) {
    if (key.startsWith('dir:') && group.size > 1) result.push([...group].sort());
    else if (!key.startsWith('dir:') && group.size > 1) {
      // Two script modules of one name in one folder with different extensions but the same
      // case (`a.ts` and `a.tsx`) are an import ambiguity of their own; only a difference
      // in case is reported here.
      const lowered = new Set([...group].map((p) => p.replace(SCRIPT, '')));
      if (key.startsWith('module:') && lowered.size === 1) continue;
      result.push([...group].sort());
    }
  }
  return result.sort((a, b) => a[0].localeCompare(b[0]));
}
