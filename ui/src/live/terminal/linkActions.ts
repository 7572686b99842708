// Resolving and opening what a terminal line cites: web addresses go to the system
// browser (http and https only), paths are located by the backend under the home scope.
import { locateLocalPath, openPath, type LocatedPath } from '../../bridge/commands';
import { openExternal } from '../../bridge/windowHelpers';
import { useLayoutStore } from '../layout/layoutStore';
import { isWebUrl } from './links';
import type { LinkTarget } from './linkMenuStore';

export const LOCATE_TTL_MS = 5000;
const found = new Map<string, LocatedPath>();
const recent = new Map<string, { at: number; answer: Promise<LocatedPath | null> }>();

// Answers are kept 5 seconds per folder and path, and once a path was found, for the
// rest of the session: the provider asks again for every hovered line.
export function locate(path: string, cwd: string | null, now = Date.now()): Promise<LocatedPath | null> {
  const key = `${cwd ?? ''}\u0000${path}`;
  const hit = found.get(key);
  if (hit) return Promise.resolve(hit);
  const fresh = recent.get(key);
  if (fresh && now - fresh.at < LOCATE_TTL_MS) return fresh.answer;
  const answer = locateLocalPath(path, cwd).then(
    (a) => {
      if (a) found.set(key, a);
      return a;
    },
    () => null,
  );
  recent.set(key, { at: now, answer });
  return answer;
}

export function openWithSystem(target: LinkTarget): void {
  if (target.kind === 'url') {
    if (isWebUrl(target.url)) openExternal(target.url);
    return;
  }
  void openPath(target.rel, target.root).catch(() => {});
}

// A file opens in a new screen: a notebook for ".ipynb", else the editor.
export function openFileInScreen(rel: string, root: string): void {
  const kind = /\.ipynb$/i.test(rel) ? 'notebook' : 'editor';
  useLayoutStore.getState().addGroup({ kind, path: rel, root });
}

// Activation of a link with the pointer: with Command or Control, Shift, a web address
// or a folder opens with the system, a file opens in a new screen; without a modifier
// the caller shows the link menu.
export function activateLink(target: LinkTarget, mods: { mod: boolean; shift: boolean }): 'menu' | 'done' {
  if (!mods.mod) return 'menu';
  if (mods.shift || target.kind === 'url' || target.isDir) openWithSystem(target);
  else openFileInScreen(target.rel, target.root);
  return 'done';
}
