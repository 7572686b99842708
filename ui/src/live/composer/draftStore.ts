// Drafts of the composers, per conversation id or draft key, kept for the life of the
// window: a draft survives its pane being closed and reopened, a screen switch and a
// remount. An entry with neither text nor files is removed.
import { create } from 'zustand';

export interface Draft {
  text: string;
  files: string[];
}

export interface DraftState {
  drafts: Record<string, Draft>;
  put(key: string, draft: Draft): void;
  // Removes the entry only while it still holds what was sent.
  clearIfSent(key: string, sent: Draft): void;
  // The draft key whose composer should take the keyboard focus once it is drawn: a new
  // conversation started from a palette or a shortcut is typed into at once.
  focusKey: string | null;
  requestFocus(key: string | null): void;
}

export const useDraftStore = create<DraftState>()((set, get) => ({
  drafts: {},
  focusKey: null,
  requestFocus(key) {
    set({ focusKey: key });
  },
  put(key, draft) {
    const drafts = { ...get().drafts };
    if (!draft.text && draft.files.length === 0) delete drafts[key];
    else drafts[key] = draft;
    set({ drafts });
  },
  clearIfSent(key, sent) {
    const now = get().drafts[key];
    if (now && now.text === sent.text && now.files.join('\n') === sent.files.join('\n')) get().put(key, { text: '', files: [] });
  },
}));
