// Opening a biome: a screen of its own on wide windows with a draft sent to its folder, the
// focused pane on narrow ones, the tab remembered, and nothing restarted when that blank
// draft is already there.
import { afterEach, beforeEach, expect, test, vi } from 'vitest';

// The conversation store's first import is slow on a loaded machine.
vi.setConfig({ testTimeout: 30_000 });
import { installWindow, uninstallWindow } from '../../../test/fakeWindow';

let workspace: string | null = null;
vi.mock('../../../agents/engineStore', async (original) => ({ ...(await original<object>()), workspaceFolder: () => workspace }));

const biome = { id: 'b1', path: '/w/assays' };

async function load() {
  vi.resetModules();
  installWindow({ desktop: true });
  const { openBiome } = await import('./opener');
  const { useRuntimeStore } = await import('../../../agents/runtimeStore');
  const { useLayoutStore } = await import('../../../live/layout/layoutStore');
  const { useBiomePageStore } = await import('../../../biome/pageStore');
  const aimed: [string, string][] = [];
  // Stands for the workspace switch: the draft is aimed and the engine follows the folder.
  useRuntimeStore.setState({
    startDraftInWorkspace: async (folder: string, key: string) => {
      aimed.push([folder, key]);
      useRuntimeStore.getState().aimDraft(key, folder);
      workspace = folder;
    },
  });
  return { openBiome, useRuntimeStore, useLayoutStore, useBiomePageStore, aimed };
}

beforeEach(() => {
  workspace = null;
});
afterEach(() => uninstallWindow());

test('wide: a screen bound to the biome, its draft sent to the folder, the tab remembered; again: only the shown conversation let go', async () => {
  const { openBiome, useRuntimeStore, useLayoutStore, useBiomePageStore, aimed } = await load();
  const screensBefore = useLayoutStore.getState().groups.length;
  await openBiome(biome, false, 'brain');
  const layout = useLayoutStore.getState();
  expect(layout.groups).toHaveLength(screensBefore + 1);
  expect(layout.groups.find((g) => g.id === layout.activeGroupId)?.projectId).toBe('b1');
  expect(aimed).toEqual([['/w/assays', `draft:${layout.focusedLeafId}`]]);
  expect(useBiomePageStore.getState().tabs).toEqual({ b1: 'brain' });

  useRuntimeStore.setState({ currentId: 'elsewhere' });
  await openBiome(biome, false);
  expect(useLayoutStore.getState().groups).toHaveLength(screensBefore + 1);
  expect(aimed).toHaveLength(1);
  expect(useRuntimeStore.getState().currentId).toBeNull();
});

test('narrow: the focused pane becomes the biome draft, no new screen', async () => {
  const { openBiome, useLayoutStore, aimed } = await load();
  useLayoutStore.getState().reset('ses_1');
  const before = useLayoutStore.getState();
  await openBiome(biome, true);
  const after = useLayoutStore.getState();
  expect(after.groups).toHaveLength(before.groups.length);
  expect(aimed).toEqual([['/w/assays', `draft:${before.focusedLeafId}`]]);
});
