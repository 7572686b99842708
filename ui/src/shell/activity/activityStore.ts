// What the activity popover reads while it is open: the resources of everything the
// application started, the SSH hosts and their sessions, and the probes of hosts (one per
// host per interface session). Failures keep the last answer.
import { create } from 'zustand';
import { computeProbe, listSshHosts, quamorLabUsage, sshSessions, systemResources, type SshSession, type SystemResources } from '../../bridge/commands';
import { labCap } from './formats';

export const ACTIVITY_REFRESH_MS = 60_000;

export type Probe = { state: 'probing' } | { state: 'done'; answer: Record<string, unknown> } | { state: 'failed'; message: string };

interface ActivityState {
  open: boolean;
  resources: SystemResources | null;
  hosts: string[] | null;
  sessions: SshSession[];
  probes: Record<string, Probe>;
  labCap: { usedPercent: number; resetsAt: string } | null;
  refreshLabCap(): Promise<void>;
  setOpen(open: boolean): void;
  refresh(): Promise<void>;
  probe(host: string): void;
}

export const useActivityStore = create<ActivityState>()((set, get) => ({
  open: false,
  resources: null,
  hosts: null,
  sessions: [],
  probes: {},
  labCap: null,
  async refreshLabCap() {
    try {
      set({ labCap: labCap(await quamorLabUsage()) });
    } catch {
      // Without the cloud there is no cap to show; the last answer stays.
    }
  },
  setOpen: (open) => set({ open }),
  async refresh() {
    const [resources, hosts, sessions] = await Promise.all([
      systemResources().catch(() => undefined),
      listSshHosts().catch(() => undefined),
      sshSessions().catch(() => undefined),
    ]);
    set({
      resources: resources ?? get().resources,
      hosts: hosts ?? get().hosts,
      sessions: sessions ?? get().sessions,
    });
  },
  probe(host) {
    if (get().probes[host]) return;
    set({ probes: { ...get().probes, [host]: { state: 'probing' } } });
    computeProbe(host).then(
      (answer) => set({ probes: { ...get().probes, [host]: { state: 'done', answer } } }),
      (error: unknown) => set({ probes: { ...get().probes, [host]: { state: 'failed', message: typeof error === 'string' ? error : '' } } }),
    );
  },
}));

export type HostDot = 'green' | 'red' | 'grey';

export function hostDot(host: string, probes: Record<string, Probe>, sessions: SshSession[]): HostDot {
  if (sessions.some((s) => s.host === host && s.status === 'connected')) return 'green';
  const p = probes[host];
  if (p?.state === 'done') return p.answer.reachable === true ? 'green' : 'red';
  if (p?.state === 'failed') return 'red';
  return 'grey';
}

// Connected hosts first, each group in the order of the configuration.
export function orderedHosts(hosts: string[], sessions: SshSession[]): string[] {
  const connected = new Set(sessions.filter((s) => s.status === 'connected').map((s) => s.host));
  return [...hosts.filter((h) => connected.has(h)), ...hosts.filter((h) => !connected.has(h))];
}
