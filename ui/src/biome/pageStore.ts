// The biome page's window-wide state, shared with the home sidebar: the tab remembered for
// each biome, the biome whose page is visible, and the one biome unfolded in the sidebar.
import { create } from 'zustand';

export const BIOME_TABS = ['home', 'conversations', 'files', 'brain', 'settings'] as const;
export type BiomeTab = (typeof BIOME_TABS)[number];

export const isBiomeTab = (tab: unknown): tab is BiomeTab => (BIOME_TABS as readonly unknown[]).includes(tab);

export interface BiomePageState {
  tabs: Record<string, BiomeTab>;
  shown: string | null;
  unfolded: string | null;
  setTab(projectId: string, tab: BiomeTab): void;
  setShown(projectId: string | null): void;
  setUnfolded(projectId: string | null): void;
}

export const useBiomePageStore = create<BiomePageState>()((set, get) => ({
  tabs: {},
  shown: null,
  unfolded: null,
  setTab(projectId, tab) {
    set({ tabs: { ...get().tabs, [projectId]: tab } });
  },
  setShown(projectId) {
    set({ shown: projectId });
  },
  setUnfolded(projectId) {
    set({ unfolded: projectId });
  },
}));

// The tab a biome's page opens on: the remembered one, "home" when none or unknown.
export function tabOf(tabs: Record<string, unknown>, projectId: string): BiomeTab {
  const tab = tabs[projectId];
  return isBiomeTab(tab) ? tab : 'home';
}
