// Minimal stand-in for the pane layout store: one screen holding one leaf, with the few
// actions the conversation pane calls. The full store replaces this file.
import { create } from 'zustand';

export type PaneContent = { kind: string; [key: string]: unknown };

export interface LeafNode {
  kind: 'leaf';
  id: string;
  sessionId: string | null;
  content?: PaneContent;
  zoom?: number;
}

export interface LayoutState {
  tree: LeafNode | null;
  focusedLeafId: string | null;
  bindSession(leafId: string, sessionId: string | null): void;
  focusLeaf(leafId: string): void;
  setLeafZoom(leafId: string, zoom: number): void;
  pinEphemeral(): void;
  dockSession(target: string, edge: 'left' | 'right' | 'top' | 'bottom', sessionId: string | null): string;
  openContentPane(content: PaneContent, direction?: 'row' | 'col'): void;
  closeLeaf(leafId: string): void;
}

export const useLayoutStore = create<LayoutState>()((set, get) => ({
  tree: { kind: 'leaf', id: 'p1', sessionId: null },
  focusedLeafId: 'p1',
  bindSession(leafId, sessionId) {
    const tree = get().tree;
    if (tree?.id === leafId) set({ tree: { ...tree, sessionId } });
  },
  focusLeaf(leafId) {
    set({ focusedLeafId: leafId });
  },
  setLeafZoom(leafId, zoom) {
    const tree = get().tree;
    if (tree?.id === leafId) set({ tree: { ...tree, zoom } });
  },
  pinEphemeral() {},
  dockSession(target) {
    return target;
  },
  openContentPane() {},
  closeLeaf() {},
}));
