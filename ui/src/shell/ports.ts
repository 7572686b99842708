// What the window's pieces reach across the shell: the router, the live layout's panes and
// the voice room. The pieces that use them (the help tools, the rail's activity popover,
// the live panels, the hand-off, the composer's voice control) sit beside or below the
// layout and the router, so they cannot import them; the shell hands them in once, where
// it mounts (shell/App.tsx), the way the conversation store is handed its agent hosts. A
// test installs the few it drives; the rest keep their harmless defaults.
import { useRuntimeStore } from '../agents/runtimeStore';
import type { VoiceRoom } from '../live/composer/voice/session';

// What a hand-off asks of the live layout and the composer.
export interface HandoffPorts {
  // The leaf id of the focused pane, or of a new pane opened in a new screen.
  focusedLeaf(): string | null;
  openInNewGroup(): string | null;
  // A draft that is being sent or whose turn runs cannot take a hand-off.
  draftBusy(key: string): boolean;
  setDraftRuntime(key: string, runtime: string | null): void;
  setDraftAcpConfigOption(key: string, configId: string, value: string): Promise<void>;
  setSessionModel(key: string, model: string): void;
  setAgentMode(key: string, mode: string): void;
  setJobAgent(key: string, agent: string): void;
  // The chat attachment names of a conversation (read from the engine).
  attachmentPaths(sessionId: string): Promise<string[]>;
}

export interface AppPorts {
  // Moves the window to a route; help's "Go to" and its screen tool use it.
  navigate(path: string, state?: unknown): void;
  // Opens a file the live panels list, as a viewer or editor pane.
  openPanelFile(path: string, directory: string): void;
  // Opens a terminal pane running ssh to a host of the SSH configuration.
  openHostTerminal(host: string): void;
  handoff: HandoffPorts;
  // The window's voice room client; none is available on this machine, so there is none
  // unless a host (or a test) hands one in.
  voiceRoom: (() => VoiceRoom) | null;
}

export type AppPortsChange = Partial<Omit<AppPorts, 'handoff'>> & { handoff?: Partial<HandoffPorts> };

// Until the shell hands in the layout, a hand-off keeps its draft in the focused pane.
const defaults = (): AppPorts => ({
  navigate: () => {},
  openPanelFile: () => {},
  openHostTerminal: () => {},
  handoff: {
    focusedLeaf: () => 'main',
    openInNewGroup: () => null,
    draftBusy: (key) => useRuntimeStore.getState().sendingSessions[key] === true,
    setDraftRuntime: () => {},
    setDraftAcpConfigOption: async () => {},
    setSessionModel: (key, model) => useRuntimeStore.setState({ sessionModels: { ...useRuntimeStore.getState().sessionModels, [key]: model } }),
    setAgentMode: () => {},
    setJobAgent: () => {},
    attachmentPaths: async () => [],
  },
  voiceRoom: null,
});

let installed: AppPorts | null = null;

// Hands in the ports the caller names; the others keep what was installed before, or
// their defaults.
export function installAppPorts(change: AppPortsChange): void {
  const base = installed ?? defaults();
  installed = { ...base, ...change, handoff: { ...base.handoff, ...change.handoff } };
}

export function appPorts(): AppPorts {
  return (installed ??= defaults());
}
