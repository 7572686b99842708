// Connects the Live screen's panels to the pane layout: the side panel's file list opens
// files in an editor pane, the activity popover's hosts open a terminal pane running ssh,
// and the hand-off asks the layout for its focused pane or a new screen. Installed once
// by the Live screen; each panel keeps a harmless default until then.
import { setHandoffPorts } from './handoff/continueConversation';
import { useLayoutStore } from './layout/layoutStore';
import { setPanelFileOpener } from './panels/SidePanel';
import { setOpenHostTerminal } from '../shell/activity/ActivityPopover';

// A host name from the SSH configuration, safe to type into a shell as one word.
export function safeHostName(host: string): boolean {
  return /^[A-Za-z0-9_][A-Za-z0-9._@-]*$/.test(host);
}

// A path inside `directory` as the editor pane names it (relative), or null.
export function relativeTo(path: string, directory: string): string | null {
  if (!path.startsWith('/')) return path.split('/').includes('..') ? null : path;
  const base = directory.replace(/\/+$/, '');
  if (!path.startsWith(`${base}/`)) return null;
  const rel = path.slice(base.length + 1);
  return rel.split('/').includes('..') ? null : rel;
}

let installed = false;

export function installLivePorts(): void {
  if (installed) return;
  installed = true;
  setPanelFileOpener((path, directory) => {
    const rel = relativeTo(path, directory);
    if (rel) useLayoutStore.getState().showDocumentPane({ kind: 'editor', path: rel });
  });
  setOpenHostTerminal((host) => {
    if (!safeHostName(host)) return;
    useLayoutStore.getState().openContentPane({ kind: 'terminal', name: host, command: `ssh ${host}` });
  });
  setHandoffPorts({
    focusedLeaf: () => useLayoutStore.getState().focusedLeafId,
    openInNewGroup: () => useLayoutStore.getState().openInNewGroup(null),
  });
}
