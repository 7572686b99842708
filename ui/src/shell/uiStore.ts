// The interface preferences shared by every screen, persisted per window.
import { create } from 'zustand';
import { detectLanguage, LOCALE_KEY } from '../i18n/languages';
import { readStored, writeStored } from './storage';

export const SIDEBAR_MIN = 184;
export const SIDEBAR_MAX = 340;
export const SIDEBAR_DEFAULT = 232;
export const INSPECTOR_MIN = 360;
export const INSPECTOR_MAX = 960;
export const INSPECTOR_DEFAULT = 560;
export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 3;
export const ZOOM_STEP = 0.1;
export const CONTENT_FONT_MIN = 12;
export const CONTENT_FONT_MAX = 20;
export const CONTENT_FONT_DEFAULT = 15;
export const FIRST_NAME_MAX = 40;
export const THEMES = ['light', 'dark', 'system'] as const;
export type Theme = (typeof THEMES)[number];

export const KEYS = {
  theme: 'vexa.theme.v2',
  themeLegacy: 'vexa.theme',
  locale: LOCALE_KEY,
  contentFontSize: 'vexa.contentFontSize',
  firstName: 'vexa.profile.firstName',
  betaVoice: 'vexa.beta.voice',
  betaExperiments: 'vexa.beta.experiments',
  betaWorkflows: 'vexa.beta.workflows',
  sidebarCollapsed: 'vexa.sidebar.collapsed',
  sidebarWidth: 'vexa.sidebar.width',
  inspectorWidth: 'vexa.inspector.width',
  zoom: 'vexa.zoom',
} as const;

// ---- Validators of the stored forms ----

function parseTheme(raw: string | null): Theme | null {
  if (raw === 'warm') return 'light';
  return raw === 'light' || raw === 'dark' || raw === 'system' ? raw : null;
}

export function systemPrefersDark(): boolean {
  try {
    return typeof window !== 'undefined' && !!window.matchMedia?.('(prefers-color-scheme: dark)').matches;
  } catch {
    return false;
  }
}

// The current key first, then the older one; a stored "warm" reads as "light" and the
// key is rewritten so the old value does not linger.
export function readTheme(): Theme {
  const current = readStored(KEYS.theme);
  const fromCurrent = parseTheme(current);
  if (fromCurrent) {
    if (current !== fromCurrent) writeStored(KEYS.theme, fromCurrent);
    return fromCurrent;
  }
  if (current === null) {
    const legacy = readStored(KEYS.themeLegacy);
    const fromLegacy = parseTheme(legacy);
    if (fromLegacy) {
      if (legacy !== fromLegacy) writeStored(KEYS.themeLegacy, fromLegacy);
      return fromLegacy;
    }
  }
  return systemPrefersDark() ? 'dark' : 'light';
}

export function clampContentFontSize(value: number): number {
  if (!Number.isFinite(value)) return CONTENT_FONT_DEFAULT;
  return Math.min(CONTENT_FONT_MAX, Math.max(CONTENT_FONT_MIN, Math.round(value)));
}

export function readContentFontSize(raw: string | null): number {
  if (raw === null || raw.trim() === '') return CONTENT_FONT_DEFAULT;
  const n = Number(raw);
  if (!Number.isInteger(n) || n < CONTENT_FONT_MIN || n > CONTENT_FONT_MAX) return CONTENT_FONT_DEFAULT;
  return n;
}

export function normalizeFirstName(value: string): string {
  return value.trim().replace(/\s+/g, ' ').slice(0, FIRST_NAME_MAX).trim();
}

export function readFlag(raw: string | null): boolean {
  return raw === '1';
}

function clampNumber(raw: string | number | null, min: number, max: number, fallback: number): number {
  if (raw === null || raw === '') return fallback;
  const n = typeof raw === 'number' ? raw : Number(raw);
  if (!Number.isFinite(n) || n === 0) return fallback;
  return Math.min(max, Math.max(min, n));
}

export function clampSidebarWidth(raw: string | number | null): number {
  return Math.round(clampNumber(raw, SIDEBAR_MIN, SIDEBAR_MAX, SIDEBAR_DEFAULT));
}

export function clampInspectorWidth(raw: string | number | null): number {
  return Math.round(clampNumber(raw, INSPECTOR_MIN, INSPECTOR_MAX, INSPECTOR_DEFAULT));
}

export function clampZoom(raw: string | number | null): number {
  if (raw === null || raw === '') return 1;
  const n = typeof raw === 'number' ? raw : Number(raw);
  if (!Number.isFinite(n) || n <= 0) return 1;
  return Math.round(Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, n)) * 100) / 100;
}

// ---- The store ----

export interface UiState {
  theme: Theme;
  resolvedTheme: 'light' | 'dark';
  locale: string;
  contentFontSize: number;
  firstName: string;
  betaVoiceEnabled: boolean;
  betaExperimentsEnabled: boolean;
  betaWorkflowsEnabled: boolean;
  sidebarCollapsed: boolean;
  sidebarWidth: number;
  inspectorWidth: number;
  zoom: number;
  inspectorOpen: boolean;
  inspectorMaximized: boolean;
  chatSpace: boolean;
  isFullscreen: boolean;
  paletteOpen: boolean;
  composerDraft: string | null;

  setTheme(theme: Theme): void;
  setResolvedTheme(theme: 'light' | 'dark'): void;
  toggleTheme(): void;
  setLocale(code: string): void;
  setContentFontSize(size: number): void;
  setFirstName(name: string): void;
  setBetaVoiceEnabled(on: boolean): void;
  setBetaExperimentsEnabled(on: boolean): void;
  setBetaWorkflowsEnabled(on: boolean): void;
  setSidebarCollapsed(collapsed: boolean): void;
  toggleSidebar(): void;
  setSidebarWidth(width: number): void;
  setInspectorWidth(width: number): void;
  setZoom(zoom: number): void;
  zoomBy(steps: number): void;
  resetZoom(): void;
  setInspectorOpen(open: boolean): void;
  setInspectorMaximized(maximized: boolean): void;
  setChatSpace(on: boolean): void;
  setIsFullscreen(on: boolean): void;
  setPaletteOpen(open: boolean): void;
  setComposerDraft(draft: string | null): void;
}

const flag = (on: boolean) => (on ? '1' : '0');

export function createUiState(set: (partial: Partial<UiState>) => void, get: () => UiState): UiState {
  const theme = readTheme();
  return {
    theme,
    resolvedTheme: theme === 'system' ? (systemPrefersDark() ? 'dark' : 'light') : theme,
    locale: detectLanguage(),
    contentFontSize: readContentFontSize(readStored(KEYS.contentFontSize)),
    firstName: (readStored(KEYS.firstName) ?? '').slice(0, FIRST_NAME_MAX),
    betaVoiceEnabled: readFlag(readStored(KEYS.betaVoice)),
    betaExperimentsEnabled: readFlag(readStored(KEYS.betaExperiments)),
    betaWorkflowsEnabled: readFlag(readStored(KEYS.betaWorkflows)),
    sidebarCollapsed: readFlag(readStored(KEYS.sidebarCollapsed)),
    sidebarWidth: clampSidebarWidth(readStored(KEYS.sidebarWidth)),
    inspectorWidth: clampInspectorWidth(readStored(KEYS.inspectorWidth)),
    zoom: clampZoom(readStored(KEYS.zoom)),
    inspectorOpen: true,
    inspectorMaximized: false,
    chatSpace: false,
    isFullscreen: false,
    paletteOpen: false,
    composerDraft: null,

    setTheme(next) {
      writeStored(KEYS.theme, next);
      set({ theme: next });
    },
    setResolvedTheme(next) {
      set({ resolvedTheme: next });
    },
    toggleTheme() {
      // "system" is not part of the cycle: toggling from it lands on "light".
      get().setTheme(get().theme === 'light' ? 'dark' : 'light');
    },
    setLocale(code) {
      writeStored(KEYS.locale, code);
      set({ locale: code });
    },
    setContentFontSize(size) {
      const next = clampContentFontSize(size);
      writeStored(KEYS.contentFontSize, String(next));
      set({ contentFontSize: next });
    },
    setFirstName(name) {
      const next = name.slice(0, FIRST_NAME_MAX);
      writeStored(KEYS.firstName, next);
      set({ firstName: next });
    },
    setBetaVoiceEnabled(on) {
      writeStored(KEYS.betaVoice, flag(on));
      set({ betaVoiceEnabled: on });
    },
    setBetaExperimentsEnabled(on) {
      writeStored(KEYS.betaExperiments, flag(on));
      set({ betaExperimentsEnabled: on });
    },
    setBetaWorkflowsEnabled(on) {
      writeStored(KEYS.betaWorkflows, flag(on));
      set({ betaWorkflowsEnabled: on });
    },
    setSidebarCollapsed(collapsed) {
      writeStored(KEYS.sidebarCollapsed, flag(collapsed));
      set({ sidebarCollapsed: collapsed });
    },
    toggleSidebar() {
      get().setSidebarCollapsed(!get().sidebarCollapsed);
    },
    setSidebarWidth(width) {
      const next = clampSidebarWidth(width);
      writeStored(KEYS.sidebarWidth, String(next));
      set({ sidebarWidth: next });
    },
    setInspectorWidth(width) {
      const next = clampInspectorWidth(width);
      writeStored(KEYS.inspectorWidth, String(next));
      set({ inspectorWidth: next });
    },
    setZoom(zoom) {
      const next = clampZoom(zoom);
      writeStored(KEYS.zoom, String(next));
      set({ zoom: next });
    },
    zoomBy(steps) {
      get().setZoom(get().zoom + steps * ZOOM_STEP);
    },
    resetZoom() {
      get().setZoom(1);
    },
    setInspectorOpen: (open) => set({ inspectorOpen: open }),
    setInspectorMaximized: (maximized) => set({ inspectorMaximized: maximized }),
    setChatSpace: (on) => set({ chatSpace: on }),
    setIsFullscreen: (on) => set({ isFullscreen: on }),
    setPaletteOpen: (open) => set({ paletteOpen: open }),
    setComposerDraft: (draft) => set({ composerDraft: draft }),
  };
}

export const useUiStore = create<UiState>()((set, get) => createUiState(set, get));
