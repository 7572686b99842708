import { describe, expect, it } from 'vitest';
import { deliveryTargets, runDelegation, type AgentTask, type DelegationPorts, type ParentInfo } from './delegation';

const ACCOUNT = 'cli-codex~work';

function task(id: string, extra: Partial<AgentTask> = {}): AgentTask {
  return { id, state: 'queued', parentSessionId: 'p1', parentAccountId: 'cli-claude-code~me', accountId: ACCOUNT, directory: '/w', text: `do ${id}`, ...extra };
}

// A task host written from the queue's description: claim moves a queued task to
// "starting" with an attempt, bind gives it its child and "running", fail ends it.
function fakeHost(tasks: AgentTask[], options: { loseBind?: boolean; bindLands?: boolean; failStart?: string; claimWithoutAttempt?: boolean } = {}) {
  const requests: Record<string, unknown>[] = [];
  const discarded: (string | null)[] = [];
  const saved: string[] = [];
  let children = 0;
  const parentInfo: { value: ParentInfo | null } = { value: { accountId: 'cli-claude-code~me', directory: '/w', isTask: false } };
  const ports: DelegationPorts = {
    async taskRequest(request) {
      requests.push(request);
      const t = tasks.find((x) => x.id === request.taskId);
      switch (request.type) {
        case 'claim':
          t!.state = 'starting';
          t!.attempt = String(Number(t!.attempt ?? 0) + 1);
          return { task: options.claimWithoutAttempt ? { ...t!, attempt: undefined } : { ...t! } };
        case 'bind':
          if (options.bindLands !== false) Object.assign(t!, { state: 'running', childSessionId: request.childSessionId });
          if (options.loseBind) throw new Error('connection lost');
          return { task: { ...t! } };
        case 'fail':
          Object.assign(t!, { state: 'failed' });
          return { task: { ...t! } };
        default:
          return { tasks: tasks.map((x) => ({ ...x })) };
      }
    },
    parent: () => parentInfo.value,
    delegationRunning: () => true,
    accountRegistered: (id) => id === ACCOUNT,
    async startChild(t, _key, created) {
      const id = `child-${++children}`;
      created(id);
      if (options.failStart) throw new Error(options.failStart);
      return id;
    },
    saveChild: (id) => void saved.push(id),
    async discardChild(id) {
      discarded.push(id);
    },
    log: () => {},
  };
  return { ports, requests, discarded, saved, parentInfo };
}

describe('delegated task loop', () => {
  it('starts every queued task of the parent in order, binding each child, and leaves other parents alone', async () => {
    const tasks = [task('task-a'), task('task-other', { parentSessionId: 'p2' }), task('task-b'), task('task-p', { state: 'proposed' })];
    const host = fakeHost(tasks);
    await runDelegation('p1', tasks, host.ports);
    const order = host.requests.filter((r) => r.type !== 'list').map((r) => `${r.type}:${r.taskId}`);
    expect(order).toEqual(['claim:task-a', 'bind:task-a', 'claim:task-b', 'bind:task-b']);
    expect(host.requests.find((r) => r.type === 'bind')).toMatchObject({ attempt: '1', childSessionId: 'child-1' });
    expect(tasks.map((t) => t.state)).toEqual(['running', 'queued', 'running', 'proposed']);
    expect(host.saved).toEqual(['child-1', 'child-2']);
  });

  it.each([
    [
      'parent moved to another folder',
      (h: ReturnType<typeof fakeHost>) => (h.parentInfo.value = { accountId: 'cli-claude-code~me', directory: '/elsewhere', isTask: false }),
      "The delegated task's parent account or workspace changed. No message was sent.",
    ],
    [
      'parent is itself a task',
      (h: ReturnType<typeof fakeHost>) => (h.parentInfo.value = { accountId: 'cli-claude-code~me', directory: '/w', isTask: true }),
      "The delegated task's parent account or workspace changed. No message was sent.",
    ],
    [
      'account not registered',
      (h: ReturnType<typeof fakeHost>) => (h.ports.accountRegistered = () => false),
      "The delegated task's account is unavailable. Reconnect that account before requesting new work.",
    ],
  ])('refuses before starting anything when the %s', async (_name, change, message) => {
    const tasks = [task('task-a')];
    const host = fakeHost(tasks);
    change(host);
    let started = false;
    const start = host.ports.startChild;
    host.ports.startChild = (...args) => ((started = true), start(...args));
    await runDelegation('p1', tasks, host.ports);
    expect(started).toBe(false);
    expect(host.requests.find((r) => r.type === 'fail')).toMatchObject({ taskId: 'task-a', attempt: '1', error: message });
    expect(host.requests.some((r) => r.type === 'bind')).toBe(false);
  });

  it('a child that fails after it was created is failed on the host and closed, with its grant', async () => {
    const tasks = [task('task-a')];
    const host = fakeHost(tasks, { failStart: 'The agent returned an existing conversation ID. No delegated message was sent.' });
    await runDelegation('p1', tasks, host.ports);
    expect(host.discarded).toEqual(['child-1']);
    expect(tasks[0].state).toBe('failed');
  });

  it('a lost bind answer keeps a child the host did bind, and undoes one it did not', async () => {
    const landed = [task('task-a')];
    const kept = fakeHost(landed, { loseBind: true });
    await expect(runDelegation('p1', landed, kept.ports)).rejects.toThrow('connection lost');
    expect(kept.discarded).toEqual([]);
    expect(kept.requests.some((r) => r.type === 'fail')).toBe(false);
    expect(landed[0]).toMatchObject({ state: 'running', childSessionId: 'child-1' });

    const lost = [task('task-a')];
    const undone = fakeHost(lost, { loseBind: true, bindLands: false });
    await runDelegation('p1', lost, undone.ports);
    expect(undone.discarded).toEqual(['child-1']);
    expect(lost[0].state).toBe('failed');
  });

  it('a claim without an attempt number stops the loop with the claim sentence', async () => {
    const tasks = [task('task-a')];
    const host = fakeHost(tasks, { claimWithoutAttempt: true });
    await expect(runDelegation('p1', tasks, host.ports)).rejects.toThrow("The host did not confirm this delegated task's claim.");
    expect(host.requests.some((r) => r.type === 'bind')).toBe(false);
  });

  it('runs one loop per parent: a call during a loop makes it look again instead of starting twice', async () => {
    const tasks = [task('task-a')];
    const host = fakeHost(tasks);
    const first = runDelegation('p1', tasks, host.ports);
    tasks.push(task('task-b'));
    const second = await runDelegation('p1', tasks, host.ports);
    await first;
    expect(second).toBeNull();
    expect(host.requests.filter((r) => r.type === 'claim').map((r) => r.taskId)).toEqual(['task-a', 'task-b']);
  });
});

describe('delivery after delegation', () => {
  it('delivers to a running child whose first item is its task prompt, and to the parent holding a result', () => {
    const tasks = [
      task('task-a', { state: 'running', childSessionId: 'c1', promptId: 'q1' }),
      task('task-b', { state: 'running', childSessionId: 'c2', promptId: 'q2' }),
      task('task-c', { state: 'running', childSessionId: 'c3', promptId: 'q3' }),
    ];
    const first: Record<string, { id: string }> = { c1: { id: 'q1' }, c2: { id: 'other' }, c3: { id: 'q3' }, p1: { id: 'agent-result:task-z' } };
    // c3's binding does not carry its task (a stale child), so it gets nothing.
    const bound: Record<string, string> = { c1: 'task-a', c2: 'task-b', c3: 'task-x' };
    expect(
      deliveryTargets(
        'p1',
        tasks,
        (id) => first[id],
        (id) => bound[id],
      ),
    ).toEqual(['c1', 'p1']);
  });
});
