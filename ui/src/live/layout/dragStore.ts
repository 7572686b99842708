// What a pane drag is over right now, for the tinted drop hint and the screen tabs.
import { create } from 'zustand';
import type { Edge } from './tree';

export type DragPayload = { kind: 'pane'; leafId: string } | { kind: 'session'; sessionId: string };

export interface DragState {
  payload: DragPayload | null;
  overLeaf: { leafId: string; edge: Edge } | null;
  overTab: string | null;
  set(patch: Partial<Pick<DragState, 'payload' | 'overLeaf' | 'overTab'>>): void;
}

export const useDragStore = create<DragState>()((set) => ({
  payload: null,
  overLeaf: null,
  overTab: null,
  set: (patch) => set(patch),
}));
