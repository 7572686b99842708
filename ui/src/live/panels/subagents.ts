// The subagent branches of a conversation: every "task" tool call or call that started a
// child conversation, then every delegated task of the conversation (which replaces the
// tool-call row of the same child), then the child conversations known only from the
// conversation list; built again for each child, never visiting a conversation twice.
import type { Block, BlockStatus } from '../../agents/conversation/thread';
import type { AgentTask } from '../../agents/conversation/delegation';
import type { SessionSummary } from '../../agents/engine/types';

export type BranchState = BlockStatus | 'paused' | 'none';

export interface SubagentBranch {
  key: string;
  title: string;
  childSessionId: string | null;
  state: BranchState;
  // The tool status or task state the row shows as text.
  status: string;
  startedAt: number | null;
  endedAt: number | null;
  task: AgentTask | null;
  children: SubagentBranch[];
}

export interface BranchSources {
  blocks(sessionId: string): readonly Block[];
  tasks: readonly AgentTask[];
  sessions: readonly SessionSummary[];
  // When a task last changed, for the end time of a finished one.
  taskUpdatedAt?(task: AgentTask): number | null;
}

const ENDED = new Set(['completed', 'failed', 'cancelled', 'waiting', 'unknown']);

function taskState(task: AgentTask): BranchState {
  switch (task.state) {
    case 'completed':
      return 'success';
    case 'running':
    case 'starting':
      return 'running';
    case 'failed':
      return 'failed';
    case 'proposed':
    case 'waiting':
      return 'waiting-approval';
    case 'cancelled':
      return 'paused';
    case 'unknown':
      return 'none';
    default:
      return 'pending';
  }
}

export function subagentBranches(sessionId: string, sources: BranchSources, visited: Set<string> = new Set([sessionId])): SubagentBranch[] {
  const rows: SubagentBranch[] = [];
  const byChild = new Map<string, number>();
  const add = (row: SubagentBranch) => {
    if (row.childSessionId && byChild.has(row.childSessionId)) {
      rows[byChild.get(row.childSessionId) as number] = row;
      return;
    }
    if (row.childSessionId) byChild.set(row.childSessionId, rows.length);
    rows.push(row);
  };
  sources.blocks(sessionId).forEach((b, i) => {
    if (b.kind !== 'tool-call' || (b.tool !== 'task' && !b.childSessionId)) return;
    add({
      key: `call/${i}`,
      title: b.title,
      childSessionId: b.childSessionId ?? null,
      state: b.status,
      status: b.status,
      startedAt: b.startedAt ?? null,
      endedAt: b.endedAt ?? null,
      task: null,
      children: [],
    });
  });
  for (const task of sources.tasks.filter((t) => t.parentSessionId === sessionId)) {
    const updated = sources.taskUpdatedAt?.(task) ?? task.updatedAt ?? null;
    add({
      key: `task/${task.id}`,
      title: task.text,
      childSessionId: task.childSessionId ?? null,
      state: taskState(task),
      status: task.state,
      startedAt: task.createdAt ?? null,
      endedAt: ENDED.has(task.state) ? updated : null,
      task,
      children: [],
    });
  }
  for (const s of sources.sessions.filter((x) => x.parentId === sessionId)) {
    if (byChild.has(s.id)) continue;
    add({
      key: `child/${s.id}`,
      title: s.title,
      childSessionId: s.id,
      state: 'none',
      status: '',
      startedAt: s.created,
      endedAt: null,
      task: null,
      children: [],
    });
  }
  for (const row of rows) {
    const child = row.childSessionId;
    if (!child || visited.has(child)) continue;
    visited.add(child);
    row.children = subagentBranches(child, sources, visited);
  }
  return rows;
}

// Whole seconds under a minute, else minutes and seconds.
export function elapsed(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return s < 60 ? `${s}s` : `${Math.floor(s / 60)}m ${s % 60}s`;
}
