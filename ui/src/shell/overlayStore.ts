// Open flags of the overlays that any screen can raise; not stored.
import { create } from 'zustand';

interface OverlayState {
  helpOpen: boolean;
  jumpOpen: boolean;
  setHelpOpen(open: boolean): void;
  setJumpOpen(open: boolean): void;
}

export const useOverlayStore = create<OverlayState>()((set) => ({
  helpOpen: false,
  jumpOpen: false,
  setHelpOpen: (open) => set({ helpOpen: open }),
  setJumpOpen: (open) => set({ jumpOpen: open }),
}));
