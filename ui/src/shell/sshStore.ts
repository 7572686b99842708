// The shared SSH sign-ins of this window: the sessions the backend holds (replaced whole by
// every "ssh:state" event), whether connection sharing works here, and the one sign-in
// dialog. The secret typed into the dialog goes to `ssh_answer` and nowhere else: it is
// never kept in the store, logged or shown.
import { create } from 'zustand';
import { sshAnswer, sshConnect, sshDisconnect, sshSessions, sshSharingSupported, type SshSession } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { listenEvent } from '../bridge/events';
import { hostCaps } from '../bridge/host';

export interface SshState {
  sessions: Record<string, SshSession>;
  sharingSupported: boolean | null;
  dialogHost: string | null;
  submitting: boolean;
  init(): void;
  connect(host: string): Promise<void>;
  answer(text: string): Promise<void>;
  cancel(): void;
  dismiss(): void;
  disconnect(host: string): Promise<void>;
}

let started = false;

// What one "ssh:state" list does to the store: the map is replaced, the dialog moves to
// the first host that asks a question (else stays), and closes once its host connected.
export function applySessions(state: Pick<SshState, 'dialogHost'>, list: SshSession[]): Pick<SshState, 'sessions' | 'dialogHost' | 'submitting'> {
  const sessions: Record<string, SshSession> = {};
  for (const s of list) sessions[s.host] = s;
  let dialogHost = list.find((s) => s.status === 'prompt')?.host ?? state.dialogHost;
  if (dialogHost && sessions[dialogHost]?.status === 'connected') dialogHost = null;
  return { sessions, dialogHost, submitting: false };
}

const failed = (host: string, error: unknown): SshSession => ({ host, status: 'failed', error: errorText(error) });

export const useSshStore = create<SshState>()((set, get) => ({
  sessions: {},
  sharingSupported: null,
  dialogHost: null,
  submitting: false,

  init() {
    if (started) return;
    started = true;
    if (!hostCaps.desktopWindow) {
      set({ sharingSupported: false });
      return;
    }
    void sshSharingSupported()
      .then((v) => set({ sharingSupported: v }))
      .catch(() => set({ sharingSupported: false }));
    void sshSessions()
      .then((list) => set(applySessions(get(), list)))
      .catch(() => undefined);
    void listenEvent<SshSession[]>('ssh:state', (event) => {
      if (Array.isArray(event.payload)) set(applySessions(get(), event.payload));
    }).catch(() => undefined);
  },

  async connect(host) {
    set({ dialogHost: host });
    try {
      await sshConnect(host);
    } catch (error) {
      set((s) => ({ sessions: { ...s.sessions, [host]: failed(host, error) } }));
    }
  },

  async answer(text) {
    const host = get().dialogHost;
    if (!host || !text) return;
    set({ submitting: true });
    try {
      await sshAnswer(host, text);
    } catch (error) {
      set((s) => ({ submitting: false, sessions: { ...s.sessions, [host]: failed(host, error) } }));
    }
  },

  cancel() {
    const host = get().dialogHost;
    set({ dialogHost: null, submitting: false });
    if (host) void get().disconnect(host);
  },

  dismiss() {
    set({ dialogHost: null, submitting: false });
  },

  async disconnect(host) {
    try {
      await sshDisconnect(host);
    } finally {
      set((s) => {
        const sessions = { ...s.sessions };
        delete sessions[host];
        return { sessions };
      });
    }
  },
}));
