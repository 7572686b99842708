// Taking up outside agents that kept running while no window was attached (the window was
// reloaded or reopened): their conversations' threads are rebuilt from the host's journal,
// and turns the host retained as interrupted or failed are shown as such and held from
// automatic delivery, because nothing about them is retried on its own.
import { acpRunning, acpTurns } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { historyToThread, type ThreadTexts } from '../conversation/thread';
import type { Thread } from '../conversation/thread';
import { debugLog } from '../engineStore';
import { readBindings } from './bindings';
import type { AcpRuntime } from './runtime';

export const UNKNOWN_TURN =
  'This work was interrupted and its result is uncertain. Check its files and external effects before sending another instruction. Nothing was retried.';
export const FAILED_TURN = 'This work did not finish normally. Check its result before sending another instruction. Nothing was retried.';

export interface RetainedTurn {
  agentId: string;
  sessionId: string;
  state: string;
}

// What re-attaching needs from the conversation store and the agents.
export interface ReattachPorts {
  loadQueue(): Promise<void>;
  running(): Promise<string[]>;
  turns(): Promise<RetainedTurn[]>;
  attach(agentId: string): Promise<AcpRuntime>;
  thread(sessionId: string): Thread | undefined;
  setThread(sessionId: string, thread: Thread): void;
  hold(sessionId: string): void;
  markRunning(sessionId: string): void;
  texts(): ThreadTexts;
}

const readTurns = (raw: unknown[]): RetainedTurn[] =>
  raw
    .map((t) => (t ?? {}) as Record<string, unknown>)
    .filter((t) => typeof t.agentId === 'string' && typeof t.sessionId === 'string' && typeof t.state === 'string')
    .map((t) => ({ agentId: t.agentId as string, sessionId: t.sessionId as string, state: t.state as string }));

export const desktopReattach = (): Pick<ReattachPorts, 'running' | 'turns'> => ({
  running: () => acpRunning(),
  turns: async () => readTurns(await acpTurns()),
});

export async function reattachAgents(ports: ReattachPorts, store: Pick<Storage, 'getItem'> = localStorage): Promise<void> {
  await ports.loadQueue();
  const [running, turns] = await Promise.all([ports.running().catch(() => [] as string[]), ports.turns().catch(() => [] as RetainedTurn[])]);
  const bindings = readBindings(store);
  const notices = new Map<string, string>();
  for (const turn of turns) {
    if (bindings[turn.sessionId]?.agentId !== turn.agentId) continue;
    if (turn.state === 'unknown') notices.set(turn.sessionId, UNKNOWN_TURN);
    else if (turn.state === 'failed') notices.set(turn.sessionId, FAILED_TURN);
    else continue;
    ports.hold(turn.sessionId);
  }
  for (const agentId of running) {
    const mine = Object.entries(bindings).filter(([, b]) => b.agentId === agentId && b.directory);
    if (mine.length === 0) continue;
    let runtime: AcpRuntime;
    try {
      runtime = await ports.attach(agentId);
    } catch (error) {
      debugLog(`acp re-attach FAILED (${agentId}): ${errorText(error)}`);
      continue;
    }
    const held = new Set(runtime.sessionIds());
    for (const [sessionId] of mine) {
      if (!held.has(sessionId)) continue;
      const history = runtime.history(sessionId);
      if (history.length === 0) continue;
      ports.setThread(sessionId, historyToThread(history, [], new Set(), ports.texts()));
      if (runtime.isSessionBusy(sessionId)) ports.markRunning(sessionId);
    }
  }
  // The retained-turn notice ends the conversation's thread, rebuilt or not.
  for (const [sessionId, text] of notices) {
    const t = ports.thread(sessionId) ?? { blocks: [], index: {}, loaded: false };
    ports.setThread(sessionId, { ...t, blocks: [...t.blocks, { kind: 'status-line', text, tone: 'error' }] });
  }
  await ports.loadQueue();
}
