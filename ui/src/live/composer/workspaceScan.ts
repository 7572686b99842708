// The workspace files the "@" list offers: the conversation's folder scanned three levels
// deep for at most 500 files, skipping tool and hidden folders. Scanned once per folder
// while the composer lives.
import { useEffect, useState } from 'react';
import { listDir } from '../../bridge/commands';
import { WALK_DEPTH, WALK_LIMIT, walkFiles, type WalkEntry } from '../../files/workspaceWalk';

export function scanFolder(list: (rel: string) => Promise<readonly WalkEntry[]>, depth = WALK_DEPTH, limit = WALK_LIMIT): Promise<string[]> {
  return walkFiles(list, '', () => true, depth, limit);
}

const scans = new Map<string, Promise<string[]>>();

export function useWorkspaceFiles(folder: string | null): { files: string[] | null; scanning: boolean } {
  const [state, setState] = useState<{ folder: string | null; files: string[] | null }>({ folder: null, files: null });
  useEffect(() => {
    if (!folder) return;
    let live = true;
    let scan = scans.get(folder);
    if (!scan) {
      scan = scanFolder((rel) => listDir(rel, 'workspace', folder)).finally(() => setTimeout(() => scans.delete(folder), 30000));
      scans.set(folder, scan);
    }
    // A folder already read keeps its list while it is read again.
    setState((now) => (now.folder === folder ? now : { folder, files: null }));
    void scan.then((files) => live && setState({ folder, files }));
    return () => {
      live = false;
    };
  }, [folder]);
  if (!folder) return { files: null, scanning: false };
  const files = state.folder === folder ? state.files : null;
  return { files, scanning: files === null };
}
