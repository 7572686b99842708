// Whether this window may change anything. A browser that reaches the desktop app through
// the local gateway may hold a read-only token; the gateway says which on "/v1/whoami".
// The desktop window and the cloud web client always write. Until the gateway has
// answered, the access counts as read-only, so nothing offers a change it would refuse.
import { create } from 'zustand';
import { gatewayGet } from '../bridge/gateway';
import { hostCaps } from '../bridge/host';

export interface AccessState {
  webReadOnly: boolean;
  known: boolean;
  load(): Promise<void>;
}

const asksGateway = hostCaps.web && !hostCaps.cloudWeb;
let loading: Promise<void> | null = null;

// The gateway's answer, read strictly: only the mode "read-only" makes the access read-only.
export function readOnlyOf(answer: unknown): boolean {
  return !!answer && typeof answer === 'object' && (answer as { mode?: unknown }).mode === 'read-only';
}

export const useAccessStore = create<AccessState>()((set) => ({
  webReadOnly: asksGateway,
  known: !asksGateway,
  load() {
    if (!asksGateway) return Promise.resolve();
    loading ??= gatewayGet('/v1/whoami')
      .then((answer) => set({ webReadOnly: readOnlyOf(answer), known: true }))
      .catch(() => {
        // Asked again at the next load: a gateway that did not answer leaves nothing writable.
        loading = null;
      });
    return loading;
  },
}));
