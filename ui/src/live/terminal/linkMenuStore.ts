// The one link menu of the window (terminal links and links of conversation messages).
import { create } from 'zustand';

export type LinkTarget = { kind: 'url'; url: string } | { kind: 'path'; rel: string; root: string; isDir: boolean; cited: string };

export interface LinkMenu {
  x: number;
  y: number;
  target: LinkTarget;
}

export const useLinkMenuStore = create<{ menu: LinkMenu | null; open(menu: LinkMenu | null): void }>()((set) => ({
  menu: null,
  open: (menu) => set({ menu }),
}));

// Where the menu goes: 4 px below the pointer, at most 360 px wide (never wider than the
// window less 16 px), kept 8 px inside the window, above the pointer when it would leave
// the bottom.
export function placeMenu(x: number, y: number, height: number, win: { width: number; height: number }) {
  const width = Math.min(360, win.width - 16);
  const left = Math.max(8, Math.min(x, win.width - width - 8));
  const below = y + 4;
  const top = below + height > win.height ? Math.max(8, y - 4 - height) : below;
  return { left, top, width };
}
