// The inbox's finished list, kept across restarts in local storage. Storage failures are
// ignored: the list then lives only in memory.
import { create } from 'zustand';
import { INBOX_KEY, sanitizeFinished, withFinished } from './inboxEntries';

function load(): string[] {
  try {
    return sanitizeFinished(JSON.parse(localStorage.getItem(INBOX_KEY) ?? '[]'));
  } catch {
    return [];
  }
}

function save(list: string[]): void {
  try {
    localStorage.setItem(INBOX_KEY, JSON.stringify(list));
  } catch {
    // Kept in memory only.
  }
}

export interface InboxState {
  finished: string[];
  addFinished(ids: readonly string[]): void;
  markRead(ids: readonly string[]): void;
  clearFinished(): void;
}

export const useInboxStore = create<InboxState>()((set, get) => ({
  finished: load(),
  addFinished(ids) {
    if (ids.length === 0) return;
    const finished = withFinished(get().finished, ids);
    save(finished);
    set({ finished });
  },
  markRead(ids) {
    const drop = new Set(ids);
    if (!get().finished.some((id) => drop.has(id))) return;
    const finished = get().finished.filter((id) => !drop.has(id));
    save(finished);
    set({ finished });
  },
  clearFinished() {
    save([]);
    set({ finished: [] });
  },
}));
