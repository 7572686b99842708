// Opening a biome for a new conversation, the same way from the sidebar's rows, their tab
// lists and their "+" buttons: a new screen bound to the biome on wide windows (the focused
// pane on narrow ones and in the web client), with a draft aimed at the biome's folder.
import { workspaceFolder } from '../../../agents/engineStore';
import { useRuntimeStore } from '../../../agents/runtimeStore';
import type { ProjectRecord } from '../../../bridge/commands';
import { hostCaps } from '../../../bridge/host';
import { useBiomePageStore, type BiomeTab } from '../../../biome/pageStore';
import { openDraftPane } from '../../../live/layout/address';
import { useLayoutStore } from '../../../live/layout/layoutStore';
import { draftKeyOf } from '../../palettes/actions';

// Resolves once the draft is aimed (and the workspace switched when it had to be); the
// caller goes to "/live" at once, so the screen follows while the engine reconnects.
export async function openBiome(project: Pick<ProjectRecord, 'id' | 'path'>, narrow: boolean, tab?: BiomeTab): Promise<void> {
  if (tab) useBiomePageStore.getState().setTab(project.id, tab);
  const leafId = narrow || hostCaps.web ? openDraftPane(true) : useLayoutStore.getState().openInNewGroup(null, project.id, true);
  const key = draftKeyOf(leafId);
  const runtime = useRuntimeStore.getState();
  const empty = (runtime.threads[key]?.blocks.length ?? 0) === 0;
  if (empty && workspaceFolder() === project.path && runtime.draftWorkspaces[key] === project.path) {
    // Already a blank draft of this biome: only the conversation shown is let go.
    useRuntimeStore.setState({ currentId: null });
    return;
  }
  runtime.startDraft(key);
  await runtime.startDraftInWorkspace(project.path, key);
}
