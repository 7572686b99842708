// The side panel of each conversation pane: an open artifact or one of the panels (files,
// runs, subagents, trajectory, library). The state is kept per pane key (the pane's
// conversation id or its draft key) so that a pane keeps its panel while the person looks
// elsewhere. Turning a panel on closes every other one; an artifact replaces them all.

export interface PanelArtifact {
  kind: 'artifact';
  path: string;
  filename: string;
  artifact: string;
  language?: string;
  content?: string;
  presentation?: { title?: string; mode?: string; requestId?: string };
}

export type PanelFlag = 'showFiles' | 'showRuns' | 'showAgents' | 'showTrajectory' | 'showLibrary';

export interface PaneSideState {
  artifact: PanelArtifact | null;
  showFiles: boolean;
  showRuns: boolean;
  showAgents: boolean;
  showTrajectory: boolean;
  showLibrary: boolean;
}

export const NO_SIDE_PANEL: PaneSideState = Object.freeze({
  artifact: null,
  showFiles: false,
  showRuns: false,
  showAgents: false,
  showTrajectory: false,
  showLibrary: false,
});

export function openArtifactIn(_state: PaneSideState, artifact: PanelArtifact): PaneSideState {
  return { ...NO_SIDE_PANEL, artifact };
}

// The same document pressed again closes it; another one replaces what was open.
export function toggleArtifactIn(state: PaneSideState, artifact: PanelArtifact): PaneSideState {
  return state.artifact?.path === artifact.path ? { ...state, artifact: null } : openArtifactIn(state, artifact);
}

export function closeArtifactIn(state: PaneSideState): PaneSideState {
  return { ...state, artifact: null };
}

export function setFlagIn(state: PaneSideState, flag: PanelFlag, on: boolean): PaneSideState {
  return on ? { ...NO_SIDE_PANEL, [flag]: true } : { ...state, [flag]: false };
}

export interface SidePanelsState {
  panes: Record<string, PaneSideState>;
  openArtifact(artifact: PanelArtifact, key?: string): void;
  toggleArtifact(artifact: PanelArtifact, key?: string): void;
  closeArtifact(key?: string): void;
  setShowFiles(on: boolean, key?: string): void;
  setShowRuns(on: boolean, key?: string): void;
  setShowAgents(on: boolean, key?: string): void;
  setShowTrajectory(on: boolean, key?: string): void;
  setShowLibrary(on: boolean, key?: string): void;
}

interface Host extends SidePanelsState {
  currentId: string | null;
}

// Without a key the current conversation's panel changes, else the store's own draft's.
export function sidePanelsSlice(set: (partial: Partial<Host>) => void, get: () => Host, draftKey: string): SidePanelsState {
  const change = (key: string | undefined, fn: (s: PaneSideState) => PaneSideState) => {
    const k = key ?? get().currentId ?? draftKey;
    set({ panes: { ...get().panes, [k]: fn(get().panes[k] ?? NO_SIDE_PANEL) } });
  };
  return {
    panes: {},
    openArtifact: (artifact, key) => change(key, (s) => openArtifactIn(s, artifact)),
    toggleArtifact: (artifact, key) => change(key, (s) => toggleArtifactIn(s, artifact)),
    closeArtifact: (key) => change(key, closeArtifactIn),
    setShowFiles: (on, key) => change(key, (s) => setFlagIn(s, 'showFiles', on)),
    setShowRuns: (on, key) => change(key, (s) => setFlagIn(s, 'showRuns', on)),
    setShowAgents: (on, key) => change(key, (s) => setFlagIn(s, 'showAgents', on)),
    setShowTrajectory: (on, key) => change(key, (s) => setFlagIn(s, 'showTrajectory', on)),
    setShowLibrary: (on, key) => change(key, (s) => setFlagIn(s, 'showLibrary', on)),
  };
}
