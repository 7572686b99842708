// The library step of the start-up, kept apart from the main bundle so that the entry
// script can run it before the screens load.
import { invokeCommand, isDesktopShell } from './host';

export interface FolderMove {
  from: string;
  to: string;
}
export interface LibraryStatus {
  root: string;
  mappings: FolderMove[];
  migration?: unknown;
  warnings: string[];
}

export const SYNC_DIR_KEY = 'vexa.sync.dir.v1';
export const LAYOUT_KEY = 'vexa.layout.v2';
export const LIBRARY_NOTICE_KEY = 'quamor.library.notice.v1';
export const LIBRARY_NOTICE_PENDING_KEY = 'quamor.library.notice.pending';

function readLocal(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

// Rewrites a saved path after the library moved folders. Paths with a ".." segment are
// left alone: they cannot be matched against a folder prefix safely.
export function remapPath(value: unknown, mappings: readonly FolderMove[]): unknown {
  if (typeof value !== 'string') return value;
  if (value.split(/[/\\]/).includes('..')) return value;
  const ordered = [...mappings].sort((a, b) => b.from.length - a.from.length);
  for (const { from, to } of ordered) {
    if (!from) continue;
    if (value === from) return to;
    if (value.startsWith(from + '/') || value.startsWith(from + '\\')) return to + value.slice(from.length);
  }
  return value;
}

type Node = Record<string, unknown>;

function remapNode(node: unknown, mappings: readonly FolderMove[]): void {
  if (!node || typeof node !== 'object') return;
  const n = node as Node;
  if (n.kind === 'split' && Array.isArray(n.children)) {
    for (const child of n.children) remapNode(child, mappings);
    return;
  }
  if (n.kind !== 'leaf') return;
  const content = n.content as Node | undefined;
  if (content && typeof content === 'object') {
    if (content.kind === 'terminal' && 'cwd' in content) content.cwd = remapPath(content.cwd, mappings);
    if ((content.kind === 'files' || content.kind === 'editor' || content.kind === 'notebook') && 'path' in content) {
      content.path = remapPath(content.path, mappings);
    }
  }
  const artifact = n.artifact as Node | undefined;
  if (artifact && typeof artifact === 'object' && 'path' in artifact) {
    artifact.path = remapPath(artifact.path, mappings);
  }
}

export function remapSavedLayout(mappings: readonly FolderMove[]): void {
  if (mappings.length === 0) return;
  const text = readLocal(LAYOUT_KEY);
  if (text === null) return;
  let layout: unknown;
  try {
    layout = JSON.parse(text);
  } catch {
    return;
  }
  const groups = (layout as { groups?: unknown } | null)?.groups;
  if (!Array.isArray(groups)) return;
  for (const group of groups) remapNode((group as Node | null)?.tree, mappings);
  const next = JSON.stringify(layout);
  if (next === text) return;
  try {
    localStorage.setItem(LAYOUT_KEY, next);
  } catch {
    // The layout keeps its old paths; the panes then show their missing-file state.
  }
}

// Prepares the library before the screens load. Outside the shell there is nothing to
// prepare. Every refusal is thrown: the start-up page shows it with a way to retry, and
// the screens do not load over a library that is not ready.
export async function initializeLibrary(): Promise<LibraryStatus | null> {
  if (!isDesktopShell) return null;
  // Without a folder of its own the page omits the argument, which keeps the folder the
  // backend has stored; an explicit null would clear it.
  const syncDirectory = readLocal(SYNC_DIR_KEY);
  const args = syncDirectory === null ? {} : { syncDirectory };
  const status = await invokeCommand<'initialize_library', LibraryStatus | null>('initialize_library', args);
  const mappings = Array.isArray(status?.mappings) ? status.mappings : [];
  remapSavedLayout(mappings);
  if (mappings.length > 0 && readLocal(LIBRARY_NOTICE_KEY) === null) {
    try {
      sessionStorage.setItem(LIBRARY_NOTICE_PENDING_KEY, '1');
    } catch {
      // Without session storage the notice is simply not shown.
    }
  }
  return status;
}
