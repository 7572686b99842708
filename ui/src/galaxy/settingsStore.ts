// The galaxy's settings and its rotation pause, shared by every galaxy of the window and
// kept in local storage; each change is stored at once.
import { create } from 'zustand';
import { reducedMotion } from './sky';
import { PAUSED_KEY, SETTINGS_KEY, readPaused, readSettings, type GalaxySettings } from './viewLogic';

const stored = (key: string): string | null => {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
};
const store = (key: string, value: string) => {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Private windows refuse storage: the choice lasts for this window only.
  }
};

interface SettingsState {
  settings: GalaxySettings;
  paused: boolean;
  // Bumped by "Replay": each galaxy plays its opening again.
  replay: number;
  set<K extends keyof GalaxySettings>(key: K, value: GalaxySettings[K]): void;
  setPaused(paused: boolean): void;
  playAgain(): void;
}

export const useGalaxySettings = create<SettingsState>()((set, get) => ({
  settings: readSettings(stored(SETTINGS_KEY)),
  paused: readPaused(stored(PAUSED_KEY), reducedMotion()),
  replay: 0,
  set(key, value) {
    const settings = { ...get().settings, [key]: value };
    store(SETTINGS_KEY, JSON.stringify(settings));
    set({ settings });
  },
  setPaused(paused) {
    store(PAUSED_KEY, paused ? '1' : '0');
    set({ paused });
  },
  playAgain: () => set({ replay: get().replay + 1 }),
}));
