// Every few seconds, while any terminal is live, the backend reports each shell's current
// folder and the coding agent running in it; the layout records them on the panes.
import { terminalProbe } from '../../bridge/commands';
import { useLayoutStore } from '../layout/layoutStore';
import { liveTerminalIds } from './registry';

export const PROBE_MS = 3000;
let timer: ReturnType<typeof setInterval> | null = null;

export async function probeOnce(): Promise<void> {
  if (liveTerminalIds().length === 0) return;
  let answer: Awaited<ReturnType<typeof terminalProbe>>;
  try {
    answer = await terminalProbe();
  } catch {
    return;
  }
  for (const [id, report] of Object.entries(answer ?? {})) {
    useLayoutStore.getState().recordTerminal(id, { cwd: report?.cwd ?? null, agent: report?.agent ?? null });
  }
}

// Started once per interface session, with the first terminal.
export function ensureProbe(): void {
  if (timer) return;
  timer = setInterval(() => void probeOnce(), PROBE_MS);
}
