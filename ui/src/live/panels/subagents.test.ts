import { expect, test } from 'vitest';
import type { Block } from '../../agents/conversation/thread';
import type { AgentTask } from '../../agents/conversation/delegation';
import type { SessionSummary } from '../../agents/engine/types';
import { elapsed, subagentBranches } from './subagents';

const call = (title: string, child?: string, tool = 'task'): Block => ({ kind: 'tool-call', tool, title, status: 'success', childSessionId: child });
const session = (id: string, parentId?: string): SessionSummary => ({
  id,
  title: id,
  directory: '/w',
  parentId,
  created: 1,
  updated: 1,
  archived: 0,
  metadata: {},
});
const task = (id: string, child: string, state: AgentTask['state']): AgentTask => ({
  id,
  state,
  parentSessionId: 'p',
  accountId: 'acc',
  directory: '/w',
  text: `task ${id}`,
  childSessionId: child,
});

test('a delegated task shown also as a task call is listed once, with the task', () => {
  const blocks: Record<string, Block[]> = {
    p: [call('explore', 'c1'), call('read', undefined, 'read'), call('other', 'c2')],
    c1: [call('nested', 'c3')],
    c3: [call('back to parent', 'p')],
  };
  const rows = subagentBranches('p', {
    blocks: (id) => blocks[id] ?? [],
    tasks: [task('t1', 'c1', 'cancelled')],
    sessions: [session('p'), session('c1', 'p'), session('c4', 'p')],
    taskUpdatedAt: () => 99,
  });
  expect(rows.map((r) => [r.key, r.childSessionId, r.state])).toEqual([
    ['task/t1', 'c1', 'paused'],
    ['call/2', 'c2', 'success'],
    ['child/c4', 'c4', 'none'],
  ]);
  expect(rows[0].endedAt).toBe(99);
  // Children nest, and a cycle back to the parent is not followed.
  expect(rows[0].children.map((r) => r.childSessionId)).toEqual(['c3']);
  expect(rows[0].children[0].children.map((r) => [r.childSessionId, r.children.length])).toEqual([['p', 0]]);
});

test.each([
  [0, '0s'],
  [59_999, '59s'],
  [61_000, '1m 1s'],
  [3_725_000, '62m 5s'],
])('elapsed(%s) = %s', (ms, text) => expect(elapsed(ms)).toBe(text));

test("a delegated task's row runs from the task's creation to its last update once it has ended", () => {
  const at = (state: AgentTask['state']) => ({ ...task('t', 'c', state), createdAt: 1_000, updatedAt: 61_000 });
  const rows = (state: AgentTask['state']) => subagentBranches('p', { blocks: () => [], tasks: [at(state)], sessions: [] })[0];
  expect([rows('completed').startedAt, rows('completed').endedAt]).toEqual([1_000, 61_000]);
  // A running task has no end yet: the panel counts to now.
  expect(rows('running').endedAt).toBeNull();
});
