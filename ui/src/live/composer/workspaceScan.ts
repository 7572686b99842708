// The workspace files the "@" list offers: the conversation's folder scanned three levels
// deep for at most 500 files, skipping tool and hidden folders. Scanned once per folder
// while the composer lives.
import { useEffect, useState } from 'react';
import { listDir, type DirEntry } from '../../bridge/commands';
import { SCAN_DEPTH, SCAN_FILE_LIMIT, skipFolder } from './mentions';

export async function scanFolder(list: (rel: string) => Promise<DirEntry[]>, depth = SCAN_DEPTH, limit = SCAN_FILE_LIMIT): Promise<string[]> {
  const files: string[] = [];
  let level = [''];
  for (let d = 0; d <= depth && level.length > 0 && files.length < limit; d += 1) {
    const next: string[] = [];
    for (const rel of level) {
      let entries: DirEntry[];
      try {
        entries = await list(rel);
      } catch {
        continue;
      }
      for (const e of entries) {
        const path = rel ? `${rel}/${e.name}` : e.name;
        if (e.isDir) {
          if (!skipFolder(e.name) && d < depth) next.push(path);
        } else if (files.length < limit) files.push(path);
      }
      if (files.length >= limit) break;
    }
    level = next;
  }
  return files;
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
