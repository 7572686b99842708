// Delegated tasks: work an account conversation hands to another account agent. The
// backend's instruction queue keeps the tasks; this loop claims each queued task of a
// parent, starts its child conversation on the task's account and binds the child to the
// task. Everything that touches the agents or the stored bindings comes in through
// `DelegationPorts`, so the loop's order and its clean-up are the same for every host.

export type TaskState = 'proposed' | 'queued' | 'starting' | 'running' | 'waiting' | 'completed' | 'failed' | 'cancelled' | 'unknown';

export interface AgentTask {
  id: string;
  state: TaskState;
  parentSessionId: string;
  parentAccountId?: string | null;
  accountId: string;
  role?: string | null;
  directory: string;
  text: string;
  modelConfig?: Record<string, string> | null;
  readOnly?: boolean;
  automatic?: boolean;
  childSessionId?: string | null;
  promptId?: string | null;
  // The host names each claim with a string token.
  attempt?: string;
  access?: { denied?: string[]; skills?: string[]; labProjectId?: string | null };
  // The files handed to the child, its answer and the question it asked, as the host keeps
  // them; times are epoch milliseconds.
  files?: string[];
  result?: string | null;
  question?: string | null;
  createdAt?: number;
  updatedAt?: number;
}

export interface TaskSnapshot {
  tasks?: AgentTask[];
  task?: AgentTask | null;
}

export const taskActive = (task: AgentTask) => !['completed', 'failed', 'cancelled'].includes(task.state);

// What the parent conversation is now, read again before anything is started for a task.
export interface ParentInfo {
  accountId: string | null;
  directory: string | null;
  isTask: boolean;
}

export interface DelegationPorts {
  // One `agentTask` request of the instruction queue; answers the queue snapshot.
  taskRequest(request: Record<string, unknown> & { type: string }): Promise<TaskSnapshot>;
  parent(parentId: string): ParentInfo | null;
  delegationRunning(parentId: string): boolean;
  accountRegistered(accountId: string): boolean;
  // Builds the task's role profile and grants under `toolsKey`, starts the account agent
  // and creates the child conversation with the task's model selections applied. Calls
  // `created` as soon as the child exists, so a later failure can still close it.
  startChild(task: AgentTask, toolsKey: string, created: (childId: string) => void): Promise<string>;
  // Saves the child's binding and records it under its parent.
  saveChild(childId: string, task: AgentTask, toolsKey: string): void;
  // Revokes the grant and closes and deletes the child conversation and its binding.
  discardChild(childId: string | null, toolsKey: string): Promise<void>;
  log(line: string): void;
}

export function toolsKeyForTask(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return `quamor-task-${[...bytes].map((b) => b.toString(16).padStart(2, '0')).join('')}`;
}

const running = new Set<string>();
const again = new Set<string>();

export const delegationLoopRunning = (parentId: string) => running.has(parentId);

// Starts every queued task of the parent, one at a time. A second call while the loop runs
// makes it look once more at the end instead of starting a loop of its own. Answers the
// last task list it read (null when it read none).
export async function runDelegation(parentId: string, tasks: AgentTask[], ports: DelegationPorts): Promise<AgentTask[] | null> {
  if (running.has(parentId)) {
    again.add(parentId);
    return null;
  }
  running.add(parentId);
  let latest: AgentTask[] | null = null;
  try {
    let list = tasks;
    for (;;) {
      again.delete(parentId);
      const next = list.find((t) => t.parentSessionId === parentId && t.state === 'queued');
      if (!next || !ports.delegationRunning(parentId)) {
        if (again.has(parentId)) continue;
        return latest;
      }
      await startTask(parentId, next, ports);
      latest = (await ports.taskRequest({ type: 'list' })).tasks ?? [];
      list = latest;
    }
  } finally {
    running.delete(parentId);
    again.delete(parentId);
  }
}

async function startTask(parentId: string, queued: AgentTask, ports: DelegationPorts): Promise<void> {
  const claimed = (await ports.taskRequest({ type: 'claim', taskId: queued.id })).task;
  const attempt = claimed?.attempt;
  if (!claimed || typeof attempt !== 'string' || attempt === '') throw new Error("The host did not confirm this delegated task's claim.");
  const task = { ...queued, ...claimed };
  const toolsKey = toolsKeyForTask();
  let childId: string | null = null;
  let bindSent = false;
  try {
    const parent = ports.parent(parentId);
    if (!parent || parent.isTask || parent.accountId !== (task.parentAccountId ?? null) || parent.directory !== task.directory) {
      throw new Error("The delegated task's parent account or workspace changed. No message was sent.");
    }
    if (!ports.delegationRunning(parentId)) throw new Error('Delegation was stopped before sending.');
    if (!ports.accountRegistered(task.accountId)) {
      throw new Error("The delegated task's account is unavailable. Reconnect that account before requesting new work.");
    }
    childId = await ports.startChild(task, toolsKey, (id) => (childId = id));
    ports.saveChild(childId, task, toolsKey);
    bindSent = true;
    await ports.taskRequest({ type: 'bind', taskId: task.id, attempt, childSessionId: childId });
    ports.log(`delegation: task ${task.id} → ${childId}`);
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    if (bindSent) {
      // The bind may have reached the host before its answer was lost. Only a task that is
      // still without a child, and still starting or already cancelled, is undone here;
      // any other state belongs to a child that is live now.
      const listed = ((await ports.taskRequest({ type: 'list' })).tasks ?? []).find((t) => t.id === task.id);
      const undo = !!listed && !listed.childSessionId && (listed.state === 'starting' || listed.state === 'cancelled');
      if (!undo) throw error;
    }
    ports.log(`delegation FAILED for ${task.id}: ${message}`);
    await ports.taskRequest({ type: 'fail', taskId: task.id, attempt, error: message });
    await ports.discardChild(childId, toolsKey).catch((e) => ports.log(`delegation clean-up: ${e instanceof Error ? e.message : String(e)}`));
  }
}

// After the loop: which conversations get automatic delivery. A running task's child gets
// it when its first queued item is the task's prompt; the parent gets it when its first
// item carries a task's result back.
export function deliveryTargets(
  parentId: string,
  tasks: AgentTask[],
  firstItem: (sessionId: string) => { id: string } | undefined,
  childTask: (childId: string) => string | undefined,
): string[] {
  const out: string[] = [];
  for (const t of tasks) {
    if (t.parentSessionId !== parentId || t.state !== 'running' || !t.childSessionId) continue;
    if (childTask(t.childSessionId) !== t.id) continue;
    const first = firstItem(t.childSessionId);
    if (first && t.promptId && first.id === t.promptId) out.push(t.childSessionId);
  }
  if (firstItem(parentId)?.id.startsWith('agent-result:')) out.push(parentId);
  return out;
}
