// The seam of the agent engine store that the shell needs now: whether any turn runs,
// and the restart the cloud switch asks for. The engine client fills it in later.
import { create } from 'zustand';

export interface EngineState {
  status: 'idle' | 'connecting' | 'ready' | 'error';
  error: string | null;
  runningSessions: Record<string, boolean>;
  sending: boolean;
  bootstrap(): Promise<void>;
  loadCatalog(): Promise<void>;
  reconnect(): Promise<void>;
}

export const useEngineStore = create<EngineState>()(() => ({
  status: 'idle',
  error: null,
  runningSessions: {},
  sending: false,
  async bootstrap() {},
  async loadCatalog() {},
  async reconnect() {},
}));

export function anyTurnRunning(): boolean {
  return Object.values(useEngineStore.getState().runningSessions).some(Boolean);
}

export function replyInProgress(): boolean {
  return anyTurnRunning() || useEngineStore.getState().sending;
}

// The new-conversation routine of the Live screen. Refused while the focused
// conversation is still sending or working.
export function startNewDraft(): boolean {
  return !replyInProgress();
}
