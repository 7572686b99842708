// The delegation loop's reach into the outside agents: the stored bindings tell which
// account a parent runs on, the agent registry which accounts exist, and a child is
// started on its account with its own tool grant.
import { revokeAcpTools } from '../../bridge/commands';
import type { AgentTask, DelegationPorts } from '../conversation/delegation';
import { debugLog } from '../engineStore';
import { AGENTS_KEY, acpRuntime, readAgents, startAcpAgent } from './agents';
import { readBindings, writeBindings, type Binding } from './bindings';
import { defaultToolServers, prepareProfile, type ProfilePorts } from './send';

type Ports = Omit<DelegationPorts, 'taskRequest' | 'delegationRunning'>;

const ACCOUNT = /^cli-(claude-code|codex)~/;

function storage(): Storage | null {
  try {
    return localStorage;
  } catch {
    return null;
  }
}

export function childBinding(task: AgentTask, toolsKey: string, now = Date.now()): Binding {
  return {
    agentId: task.accountId,
    jobAgent: task.role ?? null,
    toolsKey,
    title: task.text.slice(0, 80) || 'New session',
    directory: task.directory,
    parentSessionId: task.parentSessionId,
    taskId: task.id,
    delegateAccountId: null,
    created: now,
    updated: now,
  };
}

export function delegationHost(store: Storage | null = storage(), ports?: ProfilePorts): Ports {
  const bindings = () => (store ? readBindings(store) : {});
  return {
    parent(parentId) {
      const b = bindings()[parentId];
      if (!b) return null;
      return { accountId: ACCOUNT.test(b.agentId) ? b.agentId : null, directory: b.directory ?? null, isTask: !!b.taskId };
    },
    accountRegistered(accountId) {
      return ACCOUNT.test(accountId) && readAgents(store?.getItem(AGENTS_KEY) ?? null).some((a) => a.id === accountId);
    },
    async startChild(task, toolsKey, created) {
      const runtime = await startAcpAgent(task.accountId);
      // The task's role profile and grant exist before the child does, so no conversation on
      // the account ever runs without its limits.
      const profile = await prepareProfile(
        { agent: runtime.agent, jobAgent: task.role ?? null, toolsKey, directory: task.directory, sessionId: null, task },
        ports,
      );
      const id = await runtime.createSession(task.text.slice(0, 80) || 'New session', task.directory, profile, ports ? [] : await defaultToolServers());
      created(id);
      if (bindings()[id]) throw new Error('The agent returned an existing conversation ID. No delegated message was sent.');
      // The model the person chose for the task; a role's permissions stay as they are.
      if (task.modelConfig && Object.keys(task.modelConfig).length) await runtime.applyConfigOptions(id, task.modelConfig, { delegation: true });
      return id;
    },
    saveChild(childId, task, toolsKey) {
      writeBindings(store, { ...bindings(), [childId]: childBinding(task, toolsKey) });
    },
    async discardChild(childId, toolsKey) {
      await revokeAcpTools(toolsKey).catch((error) => debugLog(`revoke ${toolsKey}: ${String(error)}`));
      if (!childId) return;
      const all = bindings();
      const b = all[childId];
      if (b && b.taskId) {
        await acpRuntime(b.agentId)
          ?.abortSession(childId)
          .catch(() => {});
        delete all[childId];
        writeBindings(store, all);
      }
    },
    log: (line) => debugLog(line),
  };
}
