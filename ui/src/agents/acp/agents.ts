// The outside agents this interface knows (local storage "vexa.acp.agents.v1") and their
// running protocol clients: one start per agent at a time, events fed into the
// conversation store like the engine's.
import { hostCaps } from '../../bridge/host';
import { tr } from '../../i18n';
import { debugLog, useEngineStore } from '../engineStore';
import { feedRuntimeEvent } from '../runtimeStore';
import { CLAUDE_CODE_INITIAL_MODE, claudeCodeMeta } from './profile';
import { conversationPorts } from '../ports';
import { AcpRuntime, type AgentEntry } from './runtime';

export const AGENTS_KEY = 'vexa.acp.agents.v1';
export const LEGACY_AGENT = 'legacy-unassigned';

// Entries without an id or a command, and later repeats of an id, are dropped.
export function readAgents(text: string | null): AgentEntry[] {
  let raw: unknown;
  try {
    raw = JSON.parse(text ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(raw)) return [];
  const seen = new Set<string>();
  const out: AgentEntry[] = [];
  for (const item of raw) {
    const r = (item ?? {}) as Record<string, unknown>;
    if (typeof r.id !== 'string' || r.id === '' || seen.has(r.id)) continue;
    if (typeof r.command !== 'string' || r.command.trim() === '') continue;
    seen.add(r.id);
    out.push({
      id: r.id,
      name: typeof r.name === 'string' && r.name.trim() ? r.name : r.command.trim(),
      command: r.command,
      args: Array.isArray(r.args) ? r.args.filter((a): a is string => typeof a === 'string') : [],
    });
  }
  return out;
}

// Whether a conversation bound to this agent can still run on it: a conversation saved
// before agents were recorded, or on an agent since removed, needs another one.
export function agentAvailable(agentId: string, registry: AgentEntry[] = readAgents(localStorage.getItem(AGENTS_KEY))): boolean {
  return agentId !== LEGACY_AGENT && registry.some((a) => a.id === agentId);
}

const runtimes = new Map<string, AcpRuntime>();
const starting = new Map<string, Promise<AcpRuntime>>();
// The runtime of each start in flight, so that a stop can cancel it.
const startingRuntimes = new Map<string, { runtime: AcpRuntime; cancelled: boolean }>();

export function startAcpAgent(agentId: string, registry: AgentEntry[] = readAgents(localStorage.getItem(AGENTS_KEY)), attachOnly = false): Promise<AcpRuntime> {
  if (!hostCaps.desktop) return Promise.reject(new Error('ACP agents run on the desktop host, not in the browser client'));
  if (agentId === LEGACY_AGENT) {
    return Promise.reject(new Error('This saved conversation has no recorded agent. Reconnect it to its original agent before continuing.'));
  }
  const agent = registry.find((a) => a.id === agentId);
  if (!agent) {
    return Promise.reject(
      new Error(
        `The agent this conversation runs on is no longer configured (${agentId}). Configure its original agent/account in Settings, then reconnect it using this conversation's agent picker.`,
      ),
    );
  }
  if (!useEngineStore.getState().serverUrl) return Promise.reject(new Error('Connect the local runtime before using this agent.'));
  const running = runtimes.get(agentId);
  if (running && running.getStatus() === 'ready') return Promise.resolve(running);
  const pending = starting.get(agentId);
  if (pending) return pending;
  const start = (async () => {
    // A Claude Code account runs every conversation in its default mode with its own
    // credentials only (see claudeCodeMeta).
    const setup = agentId.startsWith('cli-claude-code~') ? { initialMode: CLAUDE_CODE_INITIAL_MODE, meta: claudeCodeMeta() } : {};
    const runtime = new AcpRuntime(
      conversationPorts().acpHost,
      agent,
      agentId.startsWith('cli-') ? 'Reconnect this account in Settings → Models.' : undefined,
      setup,
    );
    runtime.onEvent((event) => feedRuntimeEvent(event));
    const start = { runtime, cancelled: false };
    startingRuntimes.set(agentId, start);
    try {
      await runtime.connect(attachOnly);
      if (start.cancelled) throw new Error(tr('session:acp.startCancelled'));
    } catch (error) {
      // A stop during the start closed the runtime already: whatever the handshake then
      // reported, the caller learns that the start was cancelled and nothing was sent.
      if (start.cancelled) {
        runtime.close();
        throw new Error(tr('session:acp.startCancelled'));
      }
      runtime.detach();
      debugLog(`acp start FAILED (${agent.command}): ${error instanceof Error ? error.message : String(error)}`);
      throw error;
    } finally {
      startingRuntimes.delete(agentId);
    }
    runtimes.set(agentId, runtime);
    return runtime;
  })().finally(() => starting.delete(agentId));
  starting.set(agentId, start);
  return start;
}

export function stopAcpAgent(agentId: string): void {
  const start = startingRuntimes.get(agentId);
  if (start) {
    start.cancelled = true;
    start.runtime.close();
  }
  runtimes.get(agentId)?.close();
  runtimes.delete(agentId);
}

// The name an agent's refusals give it: the running client's, else the registry's.
export function agentDisplayName(agentId: string): string {
  return runtimes.get(agentId)?.name ?? readAgents(localStorage.getItem(AGENTS_KEY)).find((a) => a.id === agentId)?.name ?? '';
}

export function acpRuntime(agentId: string): AcpRuntime | undefined {
  return runtimes.get(agentId);
}
