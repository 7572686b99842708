import { withoutTrailingSlash } from '../base/paths';
// The file browser's stored folders, the history source of a file, the search scope and
// the breadcrumbs. Stored values come from local storage, which any page of the origin can
// write, so every path is sanitised before it reaches a listing.

export const LOCATIONS_KEY = 'tepwork.files.locations.v1';
export const OPEN_FOLDERS_KEY = 'quamor.files.openFolders.v1';

export function sanitizeFolder(value: unknown): string {
  if (typeof value !== 'string') return '';
  if (value.startsWith('/') || value.includes('\\')) return '';
  if (value.split('/').some((s) => s === '..')) return '';
  return value;
}

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

function readObject(key: string): Record<string, unknown> {
  try {
    const value = JSON.parse(storage()?.getItem(key) ?? '{}') as unknown;
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export function readLocation(key: string): string {
  return sanitizeFolder(readObject(LOCATIONS_KEY)[key]);
}

export function writeLocation(key: string, folder: string): void {
  const all = readObject(LOCATIONS_KEY);
  all[key] = sanitizeFolder(folder);
  try {
    storage()?.setItem(LOCATIONS_KEY, JSON.stringify(all));
  } catch {
    // Without storage the folder is simply not remembered.
  }
}

export function readOpenFolders(): string[] {
  try {
    const value = JSON.parse(storage()?.getItem(OPEN_FOLDERS_KEY) ?? '[]') as unknown;
    if (!Array.isArray(value)) return [];
    return [...new Set(value.map(sanitizeFolder).filter((p) => p !== ''))];
  } catch {
    return [];
  }
}

// Expanding an open folder again collapses it; the stored list follows.
export function toggleOpenFolder(open: string[], folder: string): string[] {
  const next = open.includes(folder) ? open.filter((p) => p !== folder) : [...open, folder];
  try {
    storage()?.setItem(OPEN_FOLDERS_KEY, JSON.stringify(next));
  } catch {
    // Not remembered without storage.
  }
  return next;
}

export function joinPath(a: string, b: string): string {
  if (!a) return b;
  return `${a.replace(/[/\\]+$/, '')}/${b}`;
}

// Whose provenance history a file of the base workspace has.
export function historySource(base: string | null, path: string): { workspace: string; path: string } | null {
  if (!base) return null;
  const segments = path.split('/').filter(Boolean);
  if (segments.length === 1) return { workspace: base, path };
  if (segments.length >= 3 && (segments[0] === 'projects' || segments[0] === 'sessions')) {
    return { workspace: joinPath(base, `${segments[0]}/${segments[1]}`), path: segments.slice(2).join('/') };
  }
  return null;
}

// The saved-result search is scoped to the project or conversation folder the browser is in.
export function searchScope(folder: string): { scope: string; name: string } | null {
  const segments = folder.split('/').filter(Boolean);
  if (segments.length >= 2 && (segments[0] === 'projects' || segments[0] === 'sessions')) {
    return { scope: `${segments[0]}/${segments[1]}`, name: segments[1] };
  }
  return null;
}

export interface Crumb {
  label: string;
  path: string;
}

// Breadcrumbs start at the deepest known root holding the folder (a registered project,
// or the conversations folder); the remaining segments follow.
export function breadcrumbs(folder: string, roots: { path: string; label: string }[]): Crumb[] {
  const segments = folder.split('/').filter(Boolean);
  let best: { path: string; label: string } | null = null;
  for (const root of roots) {
    const r = withoutTrailingSlash(root.path);
    if (!r) continue;
    if ((folder === r || folder.startsWith(`${r}/`)) && (!best || r.length > best.path.length)) {
      best = { path: r, label: root.label };
    }
  }
  const crumbs: Crumb[] = [];
  let start = 0;
  if (best) {
    crumbs.push({ label: best.label, path: best.path });
    start = best.path.split('/').length;
  }
  for (let i = start; i < segments.length; i++) {
    crumbs.push({ label: segments[i] ?? '', path: segments.slice(0, i + 1).join('/') });
  }
  return crumbs;
}

// Sizes as the browser's rows and the run lists write them (1024-based).
export function formatBytes(size: number): string {
  if (size < 1024) return `${size} B`;
  if (size < 1048576) return `${(size / 1024).toFixed(0)} KB`;
  return `${(size / 1048576).toFixed(1)} MB`;
}

// Registered projects that live under the base workspace, as breadcrumb roots.
export function projectRoots(base: string | null, projects: { name: string; path: string }[]): Crumb[] {
  if (!base) return [];
  const prefix = `${withoutTrailingSlash(base)}/`;
  return projects
    .filter((p) => p.path.startsWith(prefix))
    .map((p) => ({ label: p.name, path: withoutTrailingSlash(p.path.slice(prefix.length)) }))
    .filter((c) => c.path !== '');
}
