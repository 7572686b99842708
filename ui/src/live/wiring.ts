// Connects the Live screen's panels to the pane layout: the side panel's file list opens
// files in an editor pane, the activity popover's hosts open a terminal pane running ssh,
// and the hand-off asks the layout for its focused pane or a new screen. The shell hands
// these ports in once, where it mounts; each panel keeps a harmless default until then.
import { useEngineStore, getClient } from '../agents/engineStore';
import { useRuntimeStore } from '../agents/runtimeStore';
import type { HistoryMessage } from '../agents/engine/types';
import { useLayoutStore } from './layout/layoutStore';
import { leaves } from './layout/tree';
import type { AppPortsChange } from '../shell/ports';
import { withoutTrailingSlash } from '../base/paths';

// A host name from the SSH configuration, safe to type into a shell as one word.
export function safeHostName(host: string): boolean {
  return /^[A-Za-z0-9_][A-Za-z0-9._@-]*$/.test(host);
}

// A path inside `directory` as the editor pane names it (relative), or null.
export function relativeTo(path: string, directory: string): string | null {
  if (!path.startsWith('/')) return path.split('/').includes('..') ? null : path;
  const base = withoutTrailingSlash(directory);
  if (!path.startsWith(`${base}/`)) return null;
  const rel = path.slice(base.length + 1);
  return rel.split('/').includes('..') ? null : rel;
}

// A blank screen may take a hand-off's draft unless a draft is on its way: one being sent,
// or the client's new conversation still running before any pane shows it. Reusing that
// blank pane would put the hand-off over it.
export function mayReuseBlankScreen(i: {
  sending: Record<string, boolean>;
  running: Record<string, boolean>;
  current: string | null;
  shown: ReadonlySet<string>;
}): boolean {
  if (Object.entries(i.sending).some(([key, on]) => on && key.startsWith('draft'))) return false;
  const current = i.current;
  return !(current && (i.sending[current] || i.running[current]) && !i.shown.has(current));
}

// The files attached to a conversation's messages, as paths in its folder: the engine
// names each by its file name or by a file address. A name that leads out of the folder is
// dropped: the message history must not choose which of the user's files get copied.
export function attachmentPathsOf(messages: readonly HistoryMessage[], folder: string): string[] {
  const out = new Set<string>();
  const base = withoutTrailingSlash(folder);
  for (const m of messages) {
    if (m.role !== 'user') continue;
    for (const part of m.parts) {
      if (part.type !== 'file' || !part.text) continue;
      let path = part.text;
      if (path.startsWith('file://')) {
        try {
          path = decodeURIComponent(new URL(path).pathname);
        } catch {
          continue;
        }
      }
      const rel = relativeTo(path, base);
      if (rel) out.add(`${base}/${rel}`);
    }
  }
  return [...out];
}

export function layoutPorts(): AppPortsChange {
  const store = useRuntimeStore.getState;
  return {
    openPanelFile: (path, directory) => {
      const rel = relativeTo(path, directory);
      if (rel) useLayoutStore.getState().showDocumentPane({ kind: 'editor', path: rel });
    },
    openHostTerminal: (host) => {
      if (!safeHostName(host)) return;
      useLayoutStore.getState().openContentPane({ kind: 'terminal', name: host, command: `ssh ${host}` });
    },
    handoff: {
      focusedLeaf: () => useLayoutStore.getState().focusedLeafId,
      openInNewGroup: () => {
        const layout = useLayoutStore.getState();
        const shown = new Set(layout.groups.flatMap((g) => leaves(g.tree).map((l) => l.sessionId ?? '')));
        const reuse = mayReuseBlankScreen({
          sending: store().sendingSessions,
          running: useEngineStore.getState().runningSessions,
          current: store().currentId,
          shown,
        });
        return layout.openInNewGroup(null, undefined, reuse);
      },
      setDraftRuntime: (key, runtime) => store().setDraftAgent(key, !runtime || runtime === 'engine' ? null : runtime),
      // A draft may select only what the account's catalog offers, so the catalog is read first.
      setDraftAcpConfigOption: async (key, configId, value) => {
        const agentId = store().draftAgents[key];
        if (agentId) await store().loadAcpCatalog(agentId);
        await store().setAcpConfigOption(key, configId, value);
      },
      // The engine's modes are its agents: planning is the "plan" agent's turn.
      setAgentMode: (key, mode) => store().setJobAgent(key, mode === 'build' ? null : mode),
      setJobAgent: (key, agent) => store().setJobAgent(key, agent),
      attachmentPaths: async (sessionId) => {
        const folder = store().sessions.find((s) => s.id === sessionId)?.directory;
        const client = getClient();
        if (!folder || !client) return [];
        return attachmentPathsOf(await client.getMessages(sessionId), folder);
      },
    },
  };
}
