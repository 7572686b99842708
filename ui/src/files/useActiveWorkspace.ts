// The active workspace folder as the backend reports it, read once per pane. Outside the
// desktop shell there is none.
import { useEffect, useState } from 'react';
import { workspacePath } from '../bridge/commands';
import { hostCaps } from '../bridge/host';

export function useActiveWorkspace(): string | null {
  const [path, setPath] = useState<string | null>(null);
  useEffect(() => {
    if (!hostCaps.desktop) return;
    let live = true;
    void workspacePath().then((p) => live && setPath(p));
    return () => {
      live = false;
    };
  }, []);
  return path;
}
