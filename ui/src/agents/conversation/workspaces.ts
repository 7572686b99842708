// Drafts, workspace switching and projects: the part of the conversation store that decides
// in which folder a conversation works. A draft is aimed at a folder before its first prompt;
// switching the workspace moves the engine connection there; projects are the folders the
// person keeps, and renaming one carries its conversations and drafts along.
import {
  addPathsToWorkspace,
  clearProjectMoves,
  createProject as createProjectCommand,
  deleteBiome as deleteBiomeCommand,
  importProject as importProjectCommand,
  kernelReset,
  listProjects,
  newDatedWorkspace,
  removeBiomeCopy as removeBiomeCopyCommand,
  renameProject,
  setProjectIcon as setProjectIconCommand,
  setProjectPinned as setProjectPinnedCommand,
  setWorkspace,
  workspaceBase,
  type ProjectRecord,
} from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { hostCaps } from '../../bridge/host';
import { tr } from '../../i18n';
import { toast } from '../../base/toastStore';
import { bindingOf, readBindings, writeBindings } from '../acp/bindings';
import { debugLog, getClient, useEngineStore, workspaceFolder } from '../engineStore';
import type { SessionSummary } from '../engine/types';
import type { PaneSideState } from './sidePanels';
import { emptyThread, type Thread } from './thread';
import { baseName, withoutTrailingSlash } from '../../base/paths';
import { conversationPorts } from '../ports';

// The newest project list asked for, and the one the store shows.
let projectListsAsked = 0;
let projectListShown = 0;

export interface WorkspaceState {
  draftWorkspaces: Record<string, string>;
  switching: boolean;
  projects: ProjectRecord[];
  // The project list was read at least once (an empty list is then a real answer).
  projectsLoaded: boolean;
  aimDraft(key: string, folder: string | null): void;
  startDraft(key: string): void;
  resetDraftView(key: string): void;
  startDraftInCurrentWorkspace(key: string): void;
  switchWorkspace(target: { path: string } | { dated: string }, draftKey?: string): Promise<boolean>;
  startDraftInWorkspace(folder: string, key: string): Promise<void>;
  ensureDraftWorkspace(key: string, sessionId: string | null): Promise<string>;
  setDraftChat(on: boolean, key: string): Promise<void>;
  setSessionChat(id: string, on: boolean, extraFiles?: string[]): Promise<void>;
  moveSessionToWorkspace(id: string, folder: string): Promise<void>;
  refreshProjects(): Promise<void>;
  createProject(name: string): Promise<ProjectRecord | null>;
  importProject(path: string, mode: 'copy' | 'in-place'): Promise<ProjectRecord | null>;
  setProjectPinned(id: string, pinned: boolean): Promise<void>;
  setProjectIcon(id: string, icon: string): Promise<void>;
  renameBiome(project: ProjectRecord, name: string): Promise<void>;
  deleteBiome(project: ProjectRecord): Promise<void>;
  removeBiomeCopy(project: ProjectRecord): Promise<void>;
}

// What the slice needs from the rest of the conversation store.
interface Host extends WorkspaceState {
  currentId: string | null;
  sendingSessions: Record<string, boolean>;
  openSession(id: string): Promise<void>;
  sessions: SessionSummary[];
  threads: Record<string, Thread>;
  error: string | null;
  panes: Record<string, PaneSideState>;
  refreshSessions(): Promise<void>;
}

type Set = (partial: Partial<Host>) => void;
type Get = () => Host;

export const DEFAULT_DRAFT = 'draft';
export const CHAT_FOLDER = '.quamor-chats';

// A folder lies inside another when it is that folder or below it.
export function inside(path: string, folder: string): boolean {
  const f = withoutTrailingSlash(folder);
  return path === f || path.startsWith(`${f}/`);
}

export function relocate(path: string, from: string, to: string): string {
  return `${withoutTrailingSlash(to)}${path.slice(withoutTrailingSlash(from).length)}`;
}

// "YYYY-MM-DD-HHMM" of the local time.
export function datedName(now = new Date()): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${p(now.getMonth() + 1)}-${p(now.getDate())}-${p(now.getHours())}${p(now.getMinutes())}`;
}

// The plain file names a conversation's user messages say were added to its folder
// ("Files added to the workspace: a.csv, b.png"), with the given extra names; anything
// that is not a plain name is left out, so no copy reaches outside the chat folder.
export function namedFiles(texts: string[], extra: string[] = []): string[] {
  const marker = 'Files added to the workspace: ';
  const names: string[] = [];
  for (const text of texts) {
    const at = text.lastIndexOf(marker);
    if (at < 0) continue;
    names.push(
      ...text
        .slice(at + marker.length)
        .split('\n')[0]
        .split(', '),
    );
  }
  names.push(...extra);
  const plain = (n: string) => n !== '' && n !== '.' && n !== '..' && !/[/\\\u0000]/.test(n);
  return [...new Set(names.map((n) => n.trim()).filter(plain))];
}

export const isChatFolder = (folder: string | undefined) => baseName(folder) === CHAT_FOLDER;

const creating = new Map<string, Promise<string>>();
let moves: Promise<void> = Promise.resolve();
// Unreadable project folders already told about, by folder and reason.
const toldUnreadable = new Set<string>();

export function workspaceSlice(set: Set, get: Get): WorkspaceState {
  const running = () => useEngineStore.getState().runningSessions;
  const busyIn = (folder: string) => get().sessions.some((s) => running()[s.id] && s.directory && inside(s.directory, folder));

  function clearDraft(key: string, folderToo: boolean): void {
    const threads = { ...get().threads, [key]: emptyThread() };
    const drafts = { ...get().draftWorkspaces };
    const panes = { ...get().panes };
    if (folderToo) {
      delete drafts[key];
      delete panes[key];
    }
    set({ threads, draftWorkspaces: drafts, panes, currentId: null });
  }

  // Moves the conversations of every project that reports former paths, one rename at a
  // time: drafts and saved bindings follow at once; engine conversations are moved by the
  // engine, and a project whose conversations did not all move keeps its former paths.
  function applyMoves(projects: ProjectRecord[]): Promise<void> {
    const run = async () => {
      for (const p of projects) {
        const former = (p.movedFrom ?? []).filter((f) => f && f !== p.path);
        if (former.length === 0) continue;
        const drafts = { ...get().draftWorkspaces };
        for (const [k, f] of Object.entries(drafts)) for (const from of former) if (inside(f, from)) drafts[k] = relocate(f, from, p.path);
        set({ draftWorkspaces: drafts });
        let storage: Storage | null = null;
        try {
          storage = localStorage;
        } catch {
          storage = null;
        }
        const problems: string[] = [];
        if (storage) {
          const bindings = readBindings(storage);
          let changed = false;
          for (const b of Object.values(bindings)) {
            for (const from of former) {
              if (b.directory && inside(b.directory, from)) {
                b.directory = relocate(b.directory, from, p.path);
                changed = true;
              }
            }
          }
          if (changed) {
            try {
              writeBindings(storage, bindings);
            } catch (error) {
              problems.push(errorText(error));
            }
          }
        }
        const workspace = workspaceFolder();
        const formerWorkspace = workspace ? former.find((f) => inside(workspace, f)) : undefined;
        if (workspace && formerWorkspace && hostCaps.desktop) {
          await setWorkspace(relocate(workspace, formerWorkspace, p.path)).catch((error) => problems.push(errorText(error)));
          await useEngineStore.getState().connectRetry();
        }
        const client = getClient();
        if (client) {
          try {
            const all = await client.querySessions({ archived: true, limit: 200 });
            for (const s of all) {
              const from = s.directory ? former.find((f) => inside(s.directory as string, f)) : undefined;
              if (!from) continue;
              await client.moveSession(s.id, relocate(s.directory as string, from, p.path)).catch((error: unknown) => {
                if (!problems.includes(errorText(error))) problems.push(errorText(error));
              });
            }
          } catch (error) {
            problems.push(errorText(error));
          }
        }
        if (problems.length) {
          toast.error(tr('runtime.renameBiome.unfinished'));
          debugLog(`biome ${p.id}: moving its conversations: ${problems.join('; ')}`);
        } else {
          await clearProjectMoves(p.id, former).catch((error) => debugLog(`biome ${p.id}: ${errorText(error)}`));
        }
      }
    };
    moves = moves.then(run, run);
    return moves;
  }

  // A refusal or a failure rejects: the caller (the biome's danger zone) shows it next to
  // the button the user pressed and ends its busy state.
  async function remove(project: ProjectRecord, command: (id: string) => Promise<void>): Promise<void> {
    if (busyIn(project.path)) throw new Error(tr('runtime.deleteBiome.busy'));
    await command(project.id);
    await get().refreshProjects();
    // The cloud history pass applies the removal first, then forgets the biome's copies.
    void conversationPorts().runCloudHistory();
  }

  return {
    draftWorkspaces: {},
    switching: false,
    projects: [],
    projectsLoaded: false,

    aimDraft(key, folder) {
      const drafts = { ...get().draftWorkspaces };
      if (folder) drafts[key] = folder;
      else delete drafts[key];
      set({ draftWorkspaces: drafts });
    },

    startDraft(key) {
      clearDraft(key, true);
    },

    resetDraftView(key) {
      clearDraft(key, false);
    },

    startDraftInCurrentWorkspace(key) {
      clearDraft(key, true);
      const workspace = workspaceFolder();
      if (workspace) get().aimDraft(key, workspace);
      set({
        threads: {
          ...get().threads,
          [key]: { ...emptyThread(), blocks: [{ kind: 'status-line', text: tr('session:localCommand.cleared'), tone: 'done' }], loaded: true },
        },
      });
    },

    async switchWorkspace(target, draftKey = DEFAULT_DRAFT) {
      set({ switching: true });
      try {
        let folder: string;
        if (hostCaps.desktop) {
          folder = 'path' in target ? await setWorkspace(target.path) : await newDatedWorkspace(target.dated);
          await kernelReset().catch(() => {});
        } else {
          if (!('path' in target)) throw new Error('A new dated workspace is made on the desktop only.');
          folder = target.path;
        }
        clearDraft(draftKey, true);
        get().aimDraft(draftKey, folder || ('path' in target ? target.path : ''));
        await useEngineStore.getState().connectRetry();
        await Promise.all([get().refreshSessions(), useEngineStore.getState().loadCatalog()]);
        return true;
      } catch (error) {
        set({ error: errorText(error) });
        return false;
      } finally {
        set({ switching: false });
      }
    },

    async startDraftInWorkspace(folder, key) {
      get().aimDraft(key, folder);
      if (workspaceFolder() !== folder) await get().switchWorkspace({ path: folder }, key);
    },

    // The folder a new conversation of this draft will work in; one creation per key.
    async ensureDraftWorkspace(key, sessionId) {
      if (sessionId) {
        const folder = get().sessions.find((s) => s.id === sessionId)?.directory;
        if (!folder) throw new Error(tr('session:space.folderUnavailable'));
        return folder;
      }
      const aimed = get().draftWorkspaces[key];
      if (aimed) return aimed;
      const pending = creating.get(key);
      if (pending) return pending;
      const made = newDatedWorkspace(datedName(), false)
        .then((folder) => {
          get().aimDraft(key, folder);
          return folder;
        })
        .finally(() => creating.delete(key));
      creating.set(key, made);
      return made;
    },

    // Chat conversations live in the base workspace's ".quamor-chats" folder; leaving chat
    // returns the draft to the default folder.
    async setDraftChat(on, key) {
      if (!on) {
        get().aimDraft(key, null);
        return;
      }
      const base = hostCaps.desktop ? await workspaceBase() : null;
      if (!base) {
        set({ error: 'No chat folder is available here.' });
        return;
      }
      get().aimDraft(key, `${withoutTrailingSlash(base)}/${CHAT_FOLDER}`);
    },

    // Chat and Work: a conversation leaving the chat folder moves to a new dated workspace,
    // taking the files it was given along; then its space is recorded in its metadata.
    async setSessionChat(id, on, extraFiles = []) {
      const row = get().sessions.find((s) => s.id === id);
      const client = getClient();
      if (!row || !client || bindingOf(id) || running()[id] || get().sendingSessions[id] || get().switching) return;
      try {
        let moved = false;
        if (!on && isChatFolder(row.directory)) {
          const folder = hostCaps.desktop ? await newDatedWorkspace(datedName(), false) : null;
          if (!folder || folder === row.directory) throw new Error('No separate Work folder is available for this conversation.');
          const texts = (get().threads[id]?.blocks ?? []).flatMap((b) => (b.kind === 'user' ? [b.text] : []));
          const names = namedFiles(texts, extraFiles);
          if (names.length) {
            const base = withoutTrailingSlash(row.directory);
            const added = await addPathsToWorkspace(
              names.map((n) => `${base}/${n}`),
              folder,
            ).catch(() => []);
            const missed = names.filter((n) => !added.some((a) => a.name === n && a.copied));
            if (missed.length) toast.error(tr('session:space.filesNotCopied', { names: missed.join(', ') }));
          }
          await client.moveSession(id, folder);
          moved = true;
        }
        await client.setSessionSpace(id, on ? 'chat' : 'work');
        await get().refreshSessions();
        if (moved) await get().openSession(id);
      } catch (error) {
        set({ error: errorText(error) });
      }
    },

    async moveSessionToWorkspace(id, folder) {
      if (bindingOf(id)) throw new Error('This agent does not support moving a conversation to another workspace.');
      const client = getClient();
      if (!client) throw new Error('Not connected to the OpenCode runtime.');
      await client.moveSession(id, folder);
      await get().refreshSessions();
    },

    async refreshProjects() {
      const asked = ++projectListsAsked;
      try {
        const listed = await listProjects();
        // Several places ask at once and, under load, the answers can come back out of
        // order: a list asked for earlier never replaces one asked for later.
        if (asked < projectListShown) return;
        projectListShown = asked;
        // A folder whose project document cannot be read is listed with the reason; it is
        // no project to open or write to, so the person is told once and it is left aside.
        const projects = listed.filter((p) => typeof p.unreadable !== 'string');
        for (const p of listed) {
          if (typeof p.unreadable !== 'string' || toldUnreadable.has(`${p.path}\n${p.unreadable}`)) continue;
          toldUnreadable.add(`${p.path}\n${p.unreadable}`);
          toast.error(p.unreadable);
        }
        set({ projects, projectsLoaded: true });
        if (projects.some((p) => (p.movedFrom ?? []).some((f) => f && f !== p.path))) await applyMoves(projects);
      } catch (error) {
        set({ error: errorText(error) });
      }
    },

    async createProject(name) {
      try {
        const project = await createProjectCommand(name);
        await get().refreshProjects();
        await get().switchWorkspace({ path: project.path });
        return project;
      } catch (error) {
        set({ error: errorText(error) });
        return null;
      }
    },

    async importProject(path, mode) {
      try {
        const project = await importProjectCommand(path, mode);
        await get().refreshProjects();
        await get().switchWorkspace({ path: project.path });
        return project;
      } catch (error) {
        set({ error: errorText(error) });
        return null;
      }
    },

    async setProjectPinned(id, pinned) {
      set({ projects: get().projects.map((p) => (p.id === id ? { ...p, pinned } : p)) });
      try {
        await setProjectPinnedCommand(id, pinned);
      } catch (error) {
        set({ error: errorText(error) });
      }
      await get().refreshProjects();
    },

    async setProjectIcon(id, icon) {
      set({ projects: get().projects.map((p) => (p.id === id ? { ...p, icon } : p)) });
      try {
        await setProjectIconCommand(id, icon);
      } catch (error) {
        set({ error: errorText(error) });
      }
      await get().refreshProjects();
    },

    async renameBiome(project, name) {
      const trimmed = name.trim();
      if (!trimmed || (trimmed === project.name && baseName(project.path) === trimmed)) return;
      if (busyIn(project.path)) {
        toast.error(tr('runtime.renameBiome.busy'));
        return;
      }
      try {
        await renameProject(project.id, trimmed);
      } catch (error) {
        toast.error(tr('runtime.renameBiome.failed', { error: errorText(error) }));
        return;
      }
      await get().refreshProjects();
      await moves;
    },

    deleteBiome: (project) => remove(project, deleteBiomeCommand),
    removeBiomeCopy: (project) => remove(project, removeBiomeCopyCommand),
  };
}
