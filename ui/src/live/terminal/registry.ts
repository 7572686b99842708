// The live terminals of this window, by pane id. An emulator outlives the pane element
// that shows it: moving a pane, zooming it or switching screens only detaches and
// re-attaches its container, so the scrollback and the running program survive. The
// layout prunes the registry after every save, which closes the shells of panes that left.
import type { Terminal } from '@xterm/xterm';
import type { SearchAddon } from '@xterm/addon-search';
import type { FitAddon } from '@xterm/addon-fit';
import { terminalClose, terminalEnvPrune } from '../../bridge/commands';

export interface TerminalEntry {
  term: Terminal;
  fit: FitAddon;
  search: SearchAddon;
  container: HTMLElement;
  // Removes the event listeners, the input handler, the link provider, the size observer
  // and a pending frame request.
  dispose(): void;
}

const live = new Map<string, TerminalEntry>();
const used = new Set<string>();

export function getTerminal(id: string): TerminalEntry | undefined {
  return live.get(id);
}

export function putTerminal(id: string, entry: TerminalEntry): void {
  live.set(id, entry);
}

export function markTerminalUsed(id: string): void {
  used.add(id);
}

export function isTerminalUsed(id: string): boolean {
  return used.has(id);
}

export function destroyTerminal(id: string): void {
  used.delete(id);
  const entry = live.get(id);
  if (!entry) return;
  live.delete(id);
  try {
    entry.dispose();
    entry.term.dispose();
  } catch {
    // A half-built emulator may fail to dispose; the shell is closed below all the same.
  }
  entry.container.remove();
  void terminalClose(id).catch(() => {});
}

export function liveTerminalIds(): string[] {
  return [...live.keys()];
}

export function pruneTerminals(keep: Iterable<string>): void {
  const kept = new Set(keep);
  for (const id of liveTerminalIds()) if (!kept.has(id)) destroyTerminal(id);
}

export function pruneTerminalEnv(open: string[]): void {
  void terminalEnvPrune(open).catch(() => {});
}

// A benchmark page (one that defines `window.__vexaBenchHooks` before the interface
// loads) reaches the live emulators here, to set the bridge's throughput beside writes
// from memory into the same emulator. The real window gives a benchmark no way to run a
// script before the interface loads, so there it sets "vexa.benchHooks" in local storage
// and reloads the page instead.
function benchHooksOf(): Record<string, unknown> | undefined {
  if (typeof window === 'undefined') return undefined;
  const page = window as { __vexaBenchHooks?: Record<string, unknown> };
  if (page.__vexaBenchHooks) return page.__vexaBenchHooks;
  try {
    if (window.localStorage?.getItem('vexa.benchHooks') === '1') return (page.__vexaBenchHooks = {});
  } catch {
    // Storage may be refused (a sandboxed page); no benchmark runs there.
  }
  return undefined;
}
const benchHooks = benchHooksOf();
if (benchHooks) benchHooks.getTerminal = getTerminal;
