// What choosing a palette item does. Kept apart from the dialogs so the sidebar's New
// menu and the palettes open screens, drafts and terminals the same way.
import { workspaceFolder } from '../../agents/engineStore';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { hostCaps } from '../../bridge/host';
import { useDraftStore } from '../../live/composer/draftStore';
import { openDraftPane } from '../../live/layout/address';
import { useLayoutStore } from '../../live/layout/layoutStore';
import { DEFAULT_PROJECT, findLeaf, projectOf } from '../../live/layout/tree';
import type { JumpTarget } from './paletteLogic';

export type Navigate = (path: string) => void;

export function draftKeyOf(leafId: string): string {
  return `draft:${leafId}`;
}

function projectPath(projectId: string): string | null {
  if (projectId === DEFAULT_PROJECT) return null;
  return useRuntimeStore.getState().projects.find((p) => p.id === projectId)?.path ?? null;
}

// A new conversation draft in a pane of its own (narrow windows and the web client reuse
// the focused pane). Returns the draft's pane.
export function startDraftPane(narrow: boolean, projectId?: string): string {
  if (projectId !== undefined && !narrow) useLayoutStore.getState().setActiveProject(projectId);
  const leafId = openDraftPane(narrow || hostCaps.web);
  const key = draftKeyOf(leafId);
  const runtime = useRuntimeStore.getState();
  runtime.startDraft(key);
  const folder = projectId !== undefined ? projectPath(projectId) : null;
  if (folder) runtime.aimDraft(key, folder);
  useDraftStore.getState().requestFocus(key);
  return leafId;
}

// A new conversation in the biome of the active screen: the command palette and the New
// shortcut file it where the person is working, not in the default workspace.
export function startDraftInActiveProject(narrow: boolean): string {
  const layout = useLayoutStore.getState();
  const project = projectOf(layout.groups.find((g) => g.id === layout.activeGroupId));
  return startDraftPane(narrow, project === DEFAULT_PROJECT ? undefined : project);
}

// A new screen with a terminal in the project's folder, else the workspace.
export function openTerminalScreen(projectId: string): void {
  const cwd = projectPath(projectId) ?? workspaceFolder();
  useLayoutStore.getState().addGroup({ kind: 'terminal', ...(cwd ? { cwd } : {}) });
}

// A starter analysis sent in a new draft; the pane takes the conversation once it exists.
export async function sendStarter(prompt: string, narrow: boolean, navigate: Navigate): Promise<void> {
  const leafId = startDraftPane(narrow);
  navigate('/live');
  const result = await useRuntimeStore.getState().sendPrompt(prompt, null, { draftKey: draftKeyOf(leafId) });
  if (!result.sessionId) return;
  const layout = useLayoutStore.getState();
  const still = layout.groups.some((g) => {
    const leaf = findLeaf(g.tree, leafId);
    return !!leaf && leaf.sessionId === null;
  });
  if (still) layout.bindSession(leafId, result.sessionId);
  navigate(`/live/${encodeURIComponent(result.sessionId)}`);
}

export function runJumpTarget(target: JumpTarget, narrow: boolean, navigate: Navigate): void {
  const layout = useLayoutStore.getState();
  switch (target.kind) {
    case 'project':
      layout.setActiveProject(target.projectId);
      navigate('/live');
      return;
    case 'screen':
      layout.setActiveGroup(target.groupId);
      navigate('/live');
      return;
    case 'pane':
      layout.setActiveGroup(target.groupId);
      useLayoutStore.getState().focusLeaf(target.leafId);
      navigate(target.sessionId ? `/live/${encodeURIComponent(target.sessionId)}` : '/live');
      return;
    case 'session':
      layout.openSessionEphemeral(target.sessionId, target.projectId);
      navigate(`/live/${encodeURIComponent(target.sessionId)}`);
      return;
    case 'newScreen':
      layout.addGroup();
      navigate('/live');
      return;
    case 'newTerminal':
      openTerminalScreen(target.projectId);
      navigate('/live');
      return;
    case 'newSession':
      startDraftPane(narrow, target.projectId === DEFAULT_PROJECT ? undefined : target.projectId);
      navigate('/live');
      return;
  }
}
