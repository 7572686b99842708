// The pane layout of the Live screen: screens ("groups"), each a tree of panes, with the
// active screen's tree, focus and maximised pane mirrored at the top for the views.
// Every change made on the person's behalf is written to local storage at once, and the
// write also closes the shells of terminal panes that left every screen.
import { create } from 'zustand';
import { readStored, writeStored } from '../../shell/storage';
import { pruneTerminalEnv, pruneTerminals } from '../terminal/registry';
import {
  DEFAULT_PROJECT,
  findLeaf,
  insertLeaf,
  isBlankLeaf,
  isDockedOn,
  leaves,
  adjacentLeafId,
  makeContentLeaf,
  makeLeaf,
  nextGroupId,
  parseStoredLayout,
  projectGroups,
  projectOf,
  raiseCounters,
  removeLeaf,
  setLeafSession,
  setSplitSizes as setTreeSizes,
  updateLeaf,
  type ArtifactRef,
  type Edge,
  type Group,
  type LeafNode,
  type PaneContent,
  type PaneNode,
  type SplitDir,
  type TerminalAgent,
} from './tree';

export * from './tree';

export const LAYOUT_KEY = 'vexa.layout.v2';
export const LAST_SCREEN_KEY = 'vexa.layout.lastScreenByProject';

export interface TerminalReport {
  cwd: string | null;
  agent: { kind: string; sessionId: string } | null;
}

export interface LayoutState {
  groups: Group[];
  activeGroupId: string;
  tree: PaneNode | null;
  focusedLeafId: string | null;
  zoomedLeafId: string | null;
  ephemeralGroupId: string | null;

  openSessionEphemeral(sessionId: string, projectId?: string): void;
  pinEphemeral(): void;
  addGroup(content?: PaneContent): string;
  openInNewGroup(sessionId: string | null, projectId?: string, reuseBlank?: boolean): string;
  closeGroup(id: string): void;
  renameGroup(id: string, name: string): void;
  setActiveGroup(id: string): void;
  setActiveProject(projectId: string): void;
  reconcileProjects(known: Set<string>, pick: (group: Group) => string | null, dropUnknown: boolean): void;
  releaseProject(projectId: string): void;
  recordTerminal(leafId: string, report: TerminalReport): void;
  split(dir: SplitDir, sessionId: string | null): string | null;
  showDocumentPane(content: PaneContent): void;
  renamePane(leafId: string, name: string): void;
  openContentPane(content: PaneContent, dir?: SplitDir): string;
  dockSession(targetLeafId: string, edge: Edge, sessionId: string | null): string | null;
  presentArtifact(sessionId: string, artifact: ArtifactRef, placement?: 'right' | 'bottom', target?: 'current-screen' | 'new-screen'): void;
  moveLeaf(leafId: string, targetLeafId: string, edge: Edge): void;
  moveLeafToActiveGroup(leafId: string, targetLeafId: string | null, edge: Edge): void;
  closeFocused(): void;
  closePane(leafId: string): void;
  focusLeaf(leafId: string): void;
  focusAdjacent(dir: 'next' | 'prev'): void;
  setSplitSizes(splitId: string, sizes: number[]): void;
  bindSession(leafId: string, sessionId: string | null): void;
  setLeafZoom(leafId: string, zoom: number): void;
  toggleZoom(leafId?: string): void;
  reset(sessionId: string | null): void;
  pruneSessions(existing: Set<string>): void;
}

// ---- Persistence ----

function readLastScreens(): Record<string, string> {
  try {
    const data = JSON.parse(readStored(LAST_SCREEN_KEY) ?? '{}') as unknown;
    if (typeof data !== 'object' || data === null || Array.isArray(data)) return {};
    const out: Record<string, string> = {};
    for (const [k, v] of Object.entries(data)) if (typeof v === 'string') out[k] = v;
    return out;
  } catch {
    return {};
  }
}

function rememberScreen(group: Group | undefined): void {
  if (!group) return;
  const map = readLastScreens();
  map[projectOf(group)] = group.id;
  writeStored(LAST_SCREEN_KEY, JSON.stringify(map));
}

function allLeafIds(groups: readonly Group[]): string[] {
  return groups.flatMap((g) => leaves(g.tree).map((l) => l.id));
}

function persist(groups: Group[], activeGroupId: string): void {
  writeStored(LAYOUT_KEY, JSON.stringify({ groups, activeGroupId }));
  pruneTerminals(allLeafIds(groups));
}

// The session named by the address ("/live/<id>", also under a base path), if any.
export function addressSession(pathname: string): string | null {
  const m = /\/live\/([^/]+)/.exec(pathname);
  if (!m) return null;
  try {
    return decodeURIComponent(m[1]);
  } catch {
    return null;
  }
}

export function initialLayout(): { groups: Group[]; activeGroupId: string } {
  const stored = parseStoredLayout(readStored(LAYOUT_KEY));
  if (stored) {
    raiseCounters(stored.groups);
    return stored;
  }
  const here = typeof window === 'undefined' ? '' : (window.location?.pathname ?? '');
  const leaf = makeLeaf(addressSession(here));
  const group: Group = { id: nextGroupId(), name: '', tree: leaf, focusedLeafId: leaf.id, zoomedLeafId: null };
  return { groups: [group], activeGroupId: group.id };
}

// ---- The store ----

type Patch = Partial<Pick<Group, 'name' | 'projectId' | 'tree' | 'focusedLeafId' | 'zoomedLeafId'>>;

export function createLayoutStore(start = initialLayout()) {
  return create<LayoutState>()((set, get) => {
    const mirror = (groups: Group[], activeGroupId: string) => {
      const active = groups.find((g) => g.id === activeGroupId) ?? groups[0];
      return {
        groups,
        activeGroupId: active.id,
        tree: active.tree,
        focusedLeafId: active.focusedLeafId,
        zoomedLeafId: active.zoomedLeafId,
      };
    };

    // Applies a new screen list; writes it unless the change only moved the focus.
    const commit = (groups: Group[], activeGroupId = get().activeGroupId, extra: Partial<LayoutState> = {}, write = true) => {
      const before = get().activeGroupId;
      const next = mirror(groups, activeGroupId);
      set({ ...next, ...extra });
      if (write) persist(next.groups, next.activeGroupId);
      if (next.activeGroupId !== before) rememberScreen(next.groups.find((g) => g.id === next.activeGroupId));
    };

    const patchGroup = (groups: Group[], id: string, patch: Patch): Group[] => groups.map((g) => (g.id === id ? { ...g, ...patch } : g));

    const active = (): Group | undefined => get().groups.find((g) => g.id === get().activeGroupId);
    const activeProject = () => projectOf(active());
    const groupOfLeaf = (leafId: string) => get().groups.find((g) => findLeaf(g.tree, leafId));

    const newGroup = (projectId: string, tree: PaneNode | null, focused: string | null): Group => ({
      id: nextGroupId(),
      name: '',
      projectId,
      tree,
      focusedLeafId: focused,
      zoomedLeafId: null,
    });

    // Puts a leaf into a screen beside its focused leaf (or as its whole tree).
    const placeBeside = (group: Group, leaf: LeafNode, edge: Edge): Group => {
      if (!group.tree) return { ...group, tree: leaf, focusedLeafId: leaf.id, zoomedLeafId: null };
      const anchor = findLeaf(group.tree, group.focusedLeafId) ?? leaves(group.tree)[0];
      return { ...group, tree: insertLeaf(group.tree, anchor.id, edge, leaf), focusedLeafId: leaf.id, zoomedLeafId: null };
    };

    // Removes a leaf from its screen, keeping the screen's focus and maximised pane sound.
    const withoutLeaf = (group: Group, leafId: string): Group => {
      if (!group.tree) return group;
      const all = leaves(group.tree);
      if (all.length === 1) {
        if (all[0].id !== leafId) return group;
        return { ...group, tree: null, focusedLeafId: null, zoomedLeafId: null };
      }
      const { tree, next } = removeLeaf(group.tree, leafId);
      const focus = group.focusedLeafId === leafId || !findLeaf(tree, group.focusedLeafId) ? next : group.focusedLeafId;
      const zoomed = group.zoomedLeafId && findLeaf(tree, group.zoomedLeafId) ? group.zoomedLeafId : null;
      return { ...group, tree, focusedLeafId: focus, zoomedLeafId: zoomed };
    };

    return {
      ...mirror(start.groups, start.activeGroupId),
      ephemeralGroupId: null,

      openSessionEphemeral(sessionId, projectId) {
        const { groups, ephemeralGroupId } = get();
        const holder = groups.find((g) => leaves(g.tree).some((l) => l.sessionId === sessionId));
        if (holder) {
          const leaf = leaves(holder.tree).find((l) => l.sessionId === sessionId)!;
          const zoomed = holder.zoomedLeafId === leaf.id ? leaf.id : null;
          commit(patchGroup(groups, holder.id, { focusedLeafId: leaf.id, zoomedLeafId: zoomed }), holder.id);
          return;
        }
        const leaf = makeLeaf(sessionId);
        const project = projectId ?? activeProject();
        if (ephemeralGroupId && groups.some((g) => g.id === ephemeralGroupId)) {
          const patch: Patch = { tree: leaf, focusedLeafId: leaf.id, zoomedLeafId: null, name: '', projectId: project };
          commit(patchGroup(groups, ephemeralGroupId, patch), ephemeralGroupId);
          return;
        }
        const group = newGroup(project, leaf, leaf.id);
        commit([...groups, group], group.id, { ephemeralGroupId: group.id });
      },

      pinEphemeral() {
        if (get().ephemeralGroupId !== null) set({ ephemeralGroupId: null });
      },

      addGroup(content) {
        get().pinEphemeral();
        const leaf = content ? makeContentLeaf(content) : null;
        const group = newGroup(activeProject(), leaf, leaf?.id ?? null);
        commit([...get().groups, group], group.id);
        return group.id;
      },

      openInNewGroup(sessionId, projectId, reuseBlank = true) {
        get().pinEphemeral();
        const project = projectId ?? activeProject();
        const { groups } = get();
        if (sessionId === null && reuseBlank) {
          const blank = projectGroups(groups, project).find((g) => g.tree?.kind === 'leaf' && isBlankLeaf(g.tree));
          if (blank && blank.tree) {
            commit(patchGroup(groups, blank.id, { focusedLeafId: blank.tree.id }), blank.id);
            return blank.tree.id;
          }
        }
        const leaf = makeLeaf(sessionId);
        const current = active();
        const host = current && !current.tree && projectOf(current) === project ? current : projectGroups(groups, project).find((g) => !g.tree);
        if (host) {
          commit(patchGroup(groups, host.id, { tree: leaf, focusedLeafId: leaf.id, zoomedLeafId: null }), host.id);
        } else {
          const group = newGroup(project, leaf, leaf.id);
          commit([...groups, group], group.id);
        }
        return leaf.id;
      },

      closeGroup(id) {
        const { groups, activeGroupId, ephemeralGroupId } = get();
        const at = groups.findIndex((g) => g.id === id);
        if (at < 0) return;
        const extra = ephemeralGroupId === id ? { ephemeralGroupId: null } : {};
        if (groups.length === 1) {
          commit(patchGroup(groups, id, { tree: null, focusedLeafId: null, zoomedLeafId: null }), id, extra);
          return;
        }
        const rest = groups.filter((g) => g.id !== id);
        const nextActive = activeGroupId === id ? (rest[at] ?? rest[rest.length - 1]).id : activeGroupId;
        commit(rest, nextActive, extra);
      },

      renameGroup(id, name) {
        const { groups, ephemeralGroupId } = get();
        if (!groups.some((g) => g.id === id)) return;
        commit(patchGroup(groups, id, { name }), undefined, ephemeralGroupId === id ? { ephemeralGroupId: null } : {});
      },

      setActiveGroup(id) {
        if (!get().groups.some((g) => g.id === id) || get().activeGroupId === id) return;
        commit(get().groups, id);
      },

      setActiveProject(projectId) {
        if (activeProject() === projectId) return;
        const { groups } = get();
        const mine = projectGroups(groups, projectId);
        const remembered = readLastScreens()[projectId];
        const target = mine.find((g) => g.id === remembered) ?? mine[0];
        if (target) {
          commit(groups, target.id);
          return;
        }
        const group = newGroup(projectId, null, null);
        commit([...groups, group], group.id);
      },

      reconcileProjects(known, pick, dropUnknown) {
        let changed = false;
        const groups = get().groups.map((g) => {
          const has = typeof g.projectId === 'string';
          const stale = has && dropUnknown && g.projectId !== DEFAULT_PROJECT && !known.has(g.projectId!);
          if (has && !stale) return g;
          const picked = pick(g);
          const projectId = picked !== null && (picked === DEFAULT_PROJECT || known.has(picked)) ? picked : DEFAULT_PROJECT;
          if (g.projectId === projectId) return g;
          changed = true;
          return { ...g, projectId };
        });
        if (changed) commit(groups);
      },

      releaseProject(projectId) {
        if (projectId === DEFAULT_PROJECT) return;
        const groups = get().groups.map((g) => (g.projectId === projectId ? { ...g, projectId: DEFAULT_PROJECT } : g));
        if (groups.some((g, i) => g !== get().groups[i])) commit(groups);
      },

      recordTerminal(leafId, report) {
        const group = groupOfLeaf(leafId);
        const leaf = group && findLeaf(group.tree, leafId);
        if (!group || !leaf || leaf.content?.kind !== 'terminal') return;
        const old = leaf.content;
        const cwd = report.cwd ?? old.cwd;
        const reported = report.agent;
        let agent: TerminalAgent | undefined;
        if (reported && (reported.kind === 'claude' || reported.kind === 'codex')) {
          agent = { kind: reported.kind, sessionId: reported.sessionId, running: true };
        } else if (old.agent) {
          agent = { ...old.agent, running: false };
        }
        const sameAgent = agent?.kind === old.agent?.kind && agent?.sessionId === old.agent?.sessionId && agent?.running === old.agent?.running;
        if (cwd === old.cwd && sameAgent) return;
        const content: PaneContent = { ...old };
        if (cwd === undefined) delete content.cwd;
        else content.cwd = cwd;
        if (agent) content.agent = agent;
        else delete content.agent;
        commit(patchGroup(get().groups, group.id, { tree: updateLeaf(group.tree!, leafId, (l) => ({ ...l, content })) }));
      },

      split(dir, sessionId) {
        get().pinEphemeral();
        const group = active();
        if (!group) return null;
        const leaf = makeLeaf(sessionId);
        commit(patchGroup(get().groups, group.id, placeBeside(group, leaf, dir === 'row' ? 'right' : 'bottom')));
        return leaf.id;
      },

      showDocumentPane(content) {
        get().pinEphemeral();
        const group = active();
        const doc = leaves(group?.tree ?? null).find((l) => l.content?.kind === 'editor' || l.content?.kind === 'notebook');
        if (!group || !doc) {
          get().openContentPane(content);
          return;
        }
        const tree = updateLeaf(group.tree!, doc.id, (l) => ({ ...l, content }));
        commit(patchGroup(get().groups, group.id, { tree, focusedLeafId: doc.id }));
      },

      renamePane(leafId, name) {
        const group = groupOfLeaf(leafId);
        const leaf = group && findLeaf(group.tree, leafId);
        if (!group || !leaf || leaf.content?.kind !== 'terminal') return;
        const content = { ...leaf.content };
        const trimmed = name.trim();
        if (trimmed) content.name = trimmed;
        else delete content.name;
        commit(patchGroup(get().groups, group.id, { tree: updateLeaf(group.tree!, leafId, (l) => ({ ...l, content })) }));
      },

      openContentPane(content, dir = 'row') {
        get().pinEphemeral();
        const leaf = makeContentLeaf(content);
        const group = active();
        if (!group) return leaf.id;
        commit(patchGroup(get().groups, group.id, placeBeside(group, leaf, dir === 'row' ? 'right' : 'bottom')));
        return leaf.id;
      },

      dockSession(targetLeafId, edge, sessionId) {
        get().pinEphemeral();
        const group = active();
        if (!group) return null;
        const leaf = makeLeaf(sessionId);
        if (!group.tree) {
          commit(patchGroup(get().groups, group.id, { tree: leaf, focusedLeafId: leaf.id, zoomedLeafId: null }));
          return leaf.id;
        }
        if (!findLeaf(group.tree, targetLeafId)) return group.focusedLeafId;
        const tree = insertLeaf(group.tree, targetLeafId, edge, leaf);
        commit(patchGroup(get().groups, group.id, { tree, focusedLeafId: leaf.id, zoomedLeafId: null }));
        return leaf.id;
      },

      presentArtifact(sessionId, artifact, placement, target = 'current-screen') {
        get().pinEphemeral();
        const edge: Edge = placement === 'bottom' ? 'bottom' : 'right';
        const { groups } = get();
        if (target !== 'current-screen') {
          const holder = groups.find((g) => leaves(g.tree).some((l) => l.sessionId === sessionId));
          const chat = makeLeaf(sessionId);
          const doc: LeafNode = { ...makeLeaf(sessionId), artifact };
          const tree = insertLeaf(chat, chat.id, edge, doc);
          const group = newGroup(holder ? projectOf(holder) : activeProject(), tree, doc.id);
          group.name = artifact.presentation?.title?.trim() || artifact.filename;
          commit([...groups, group], group.id);
          return;
        }
        const group = active();
        if (!group || !group.tree) return;
        const all = leaves(group.tree);
        const anchor = all.find((l) => l.sessionId === sessionId && !l.artifact) ?? findLeaf(group.tree, group.focusedLeafId) ?? all[0];
        const existing = all.find((l) => l.sessionId === sessionId && l.artifact?.path === artifact.path);
        let tree = group.tree;
        if (existing) {
          const keep = !placement || existing.id === anchor.id || isDockedOn(tree, anchor.id, existing.id, edge);
          if (keep) {
            tree = updateLeaf(tree, existing.id, (l) => ({ ...l, artifact }));
            commit(patchGroup(groups, group.id, { tree, focusedLeafId: existing.id }));
            return;
          }
          tree = removeLeaf(tree, existing.id).tree;
        }
        const doc: LeafNode = { ...makeLeaf(sessionId), artifact };
        tree = insertLeaf(tree, anchor.id, edge, doc);
        commit(patchGroup(groups, group.id, { tree, focusedLeafId: doc.id, zoomedLeafId: null }));
      },

      moveLeaf(leafId, targetLeafId, edge) {
        get().pinEphemeral();
        const group = active();
        if (!group?.tree || leafId === targetLeafId) return;
        const leaf = findLeaf(group.tree, leafId);
        if (!leaf || !findLeaf(group.tree, targetLeafId)) return;
        const { tree } = removeLeaf(group.tree, leafId);
        if (!findLeaf(tree, targetLeafId)) return;
        const moved = insertLeaf(tree, targetLeafId, edge, leaf);
        commit(patchGroup(get().groups, group.id, { tree: moved, focusedLeafId: leafId, zoomedLeafId: null }));
      },

      moveLeafToActiveGroup(leafId, targetLeafId, edge) {
        get().pinEphemeral();
        const target = active();
        const source = groupOfLeaf(leafId);
        if (!target || !source || source.id === target.id) return;
        const leaf = findLeaf(source.tree, leafId)!;
        if (target.tree && (!targetLeafId || !findLeaf(target.tree, targetLeafId))) return;
        const tree = target.tree ? insertLeaf(target.tree, targetLeafId!, edge, leaf) : leaf;
        let groups = patchGroup(get().groups, source.id, withoutLeaf(source, leafId));
        groups = patchGroup(groups, target.id, { tree, focusedLeafId: leafId, zoomedLeafId: null });
        commit(groups);
      },

      closeFocused() {
        const id = get().focusedLeafId;
        if (id) get().closePane(id);
      },

      closePane(leafId) {
        get().pinEphemeral();
        const group = groupOfLeaf(leafId);
        if (!group) return;
        commit(patchGroup(get().groups, group.id, withoutLeaf(group, leafId)));
      },

      focusLeaf(leafId) {
        const group = groupOfLeaf(leafId);
        if (!group || (group.id === get().activeGroupId && group.focusedLeafId === leafId)) return;
        commit(patchGroup(get().groups, group.id, { focusedLeafId: leafId }), group.id, {}, group.id !== get().activeGroupId);
      },

      focusAdjacent(dir) {
        const next = adjacentLeafId(get().tree, get().focusedLeafId, dir);
        if (next) get().focusLeaf(next);
      },

      setSplitSizes(splitId, sizes) {
        const group = active();
        if (!group?.tree) return;
        const tree = setTreeSizes(group.tree, splitId, sizes);
        if (tree !== group.tree) commit(patchGroup(get().groups, group.id, { tree }));
      },

      bindSession(leafId, sessionId) {
        const group = groupOfLeaf(leafId);
        if (!group) return;
        commit(patchGroup(get().groups, group.id, { tree: setLeafSession(group.tree!, leafId, sessionId) }));
      },

      setLeafZoom(leafId, zoom) {
        const group = groupOfLeaf(leafId);
        if (!group || !Number.isFinite(zoom) || zoom <= 0) return;
        commit(patchGroup(get().groups, group.id, { tree: updateLeaf(group.tree!, leafId, (l) => ({ ...l, zoom })) }));
      },

      toggleZoom(leafId) {
        const group = active();
        const id = leafId ?? group?.focusedLeafId;
        if (!group || !id || !findLeaf(group.tree, id)) return;
        const zoomed = group.zoomedLeafId === id ? null : id;
        commit(patchGroup(get().groups, group.id, { zoomedLeafId: zoomed, focusedLeafId: id }));
      },

      reset(sessionId) {
        const group = active();
        if (!group) return;
        const leaf = makeLeaf(sessionId);
        commit(patchGroup(get().groups, group.id, { tree: leaf, focusedLeafId: leaf.id, zoomedLeafId: null }));
      },

      pruneSessions(existing) {
        let changed = false;
        const groups = get().groups.map((g) => {
          const gone = leaves(g.tree).filter((l) => l.sessionId !== null && !existing.has(l.sessionId));
          if (gone.length === 0) return g;
          changed = true;
          let tree: PaneNode | null = g.tree;
          for (const l of gone) {
            if (!tree) break;
            tree = leaves(tree).length === 1 ? null : removeLeaf(tree, l.id).tree;
          }
          const focus = findLeaf(tree, g.focusedLeafId) ? g.focusedLeafId : (leaves(tree)[0]?.id ?? null);
          const zoomed = findLeaf(tree, g.zoomedLeafId) ? g.zoomedLeafId : null;
          return { ...g, tree, focusedLeafId: focus, zoomedLeafId: zoomed };
        });
        if (changed) commit(groups);
      },
    };
  });
}

export const useLayoutStore = createLayoutStore();

// The backend forgets the saved environments of terminals whose panes are gone.
pruneTerminalEnv(allLeafIds(useLayoutStore.getState().groups));
