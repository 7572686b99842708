// Delivery of queued instructions and delegated tasks with a scripted engine and queue host:
// proposals read through the task list, a child's result turning its parent's delivery on,
// approved proposals, one delegation loop per parent, claims that no longer hold, and the
// queue read one load at a time.
import { afterEach, describe, expect, test } from 'vitest';
import { checkCall, uninstallWindow } from '../../test/fakeWindow';
import { until } from '../../test/realEngine';
import { queueSnapshot } from '../../test/answers';
import { scriptedStore as setup } from '../../test/conversationStore';

afterEach(() => uninstallWindow());

describe('delivering queued instructions and delegated tasks', { timeout: 20000 }, () => {
  test("the desktop reads the queue through the task list, so a conversation's proposals reach the store", async () => {
    const { store, host } = await setup();
    const task = { id: 'task-p', state: 'proposed', parentSessionId: 's1', accountId: 'cli-codex~w', directory: '/w', text: 'x' };
    // Like the real queue host: only a task request's snapshot lists the tasks.
    host.answers.set('instruction_queue', (args) =>
      (args as { request: { type: string } }).request.type === 'agentTask' ? queueSnapshot({ tasks: [task] }) : queueSnapshot(),
    );
    await store.useRuntimeStore.getState().loadQueuedPrompts(true);
    const reads = host.calls.filter((c) => c.cmd === 'instruction_queue').map((c) => (c.args as { request: unknown }).request);
    expect(reads.at(-1)).toEqual({ type: 'agentTask', request: { type: 'list' } });
    expect(store.useRuntimeStore.getState().agentTasks).toEqual([task]);
  });

  test("a child's result that reaches its parent after the delegation loop turns the parent's delivery on", async () => {
    const { store, host } = await setup();
    const report = { id: 'agent-result:agent-task:task-a:start', sessionId: 's1', agentId: 'cli-codex~w', directory: '/w', text: 'report', state: 'queued' };
    host.answers.set('instruction_queue', () => queueSnapshot({ items: [report], tasks: [] }));
    store.useRuntimeStore.setState({ agentTasksRunning: { s1: true, s2: false }, queueRunning: {} });
    await store.useRuntimeStore.getState().loadQueuedPrompts(true);
    expect(store.useRuntimeStore.getState().queueRunning.s1).toBe(true);
    // Without a running delegation the parent's queue stays as the person left it.
    host.answers.set('instruction_queue', () => queueSnapshot({ items: [{ ...report, sessionId: 's2' }], tasks: [] }));
    await store.useRuntimeStore.getState().loadQueuedPrompts(true);
    expect(store.useRuntimeStore.getState().queueRunning.s2).toBeUndefined();
  });

  test('an approved proposal starts its child, binds it, and turns delivery on for the task prompt waiting there', async () => {
    const { store, host } = await setup();
    // The task host answers from the queue's description: resolve queues the proposal,
    // claim makes it "starting" with attempt 1, bind makes it "running" on its child.
    const task: Record<string, unknown> = {
      id: 'task-a',
      state: 'proposed',
      parentSessionId: 's1',
      parentAccountId: 'cli-claude-code~me',
      accountId: 'cli-codex~w',
      directory: '/w',
      text: 'count the files',
      promptId: 'q1',
    };
    const requests: Record<string, unknown>[] = [];
    host.answers.set('instruction_queue', (args) => {
      const request = (args as { request: Record<string, unknown> }).request;
      const inner = (request.request ?? {}) as Record<string, unknown>;
      requests.push(request.type === 'agentTask' ? inner : request);
      if (inner.type === 'resolve') Object.assign(task, { state: 'queued' });
      if (inner.type === 'claim') Object.assign(task, { state: 'starting', attempt: '1' });
      if (inner.type === 'bind') Object.assign(task, { state: 'running', childSessionId: inner.childSessionId });
      const items = task.childSessionId ? [{ id: 'q1', sessionId: 'c9', directory: '/w', text: 'count the files', state: 'queued' }] : [];
      return queueSnapshot({ items, tasks: [{ ...task }], task: { ...task } });
    });
    const saved: string[] = [];
    (await import('../ports')).installConversationPorts({
      ...(await import('../start')).agentHostPorts(),
      delegationHost: () => ({
        parent: () => ({ accountId: 'cli-claude-code~me', directory: '/w', isTask: false }),
        accountRegistered: (id) => id === 'cli-codex~w',
        startChild: async (_t, key, created) => (created('c9'), saved.push(key), 'c9'),
        saveChild: () => {},
        discardChild: async () => {},
        log: () => {},
      }),
    });
    store.useRuntimeStore.setState({ sessions: [{ id: 's1', title: 'p', directory: '/w' } as never] });
    await store.useRuntimeStore.getState().loadQueuedPrompts();
    await expect(store.useRuntimeStore.getState().resolveAgentTask('task-a', { accountId: 'gone', modelConfig: {} })).rejects.toThrow(
      'The selected account is unavailable. Reconnect it or customize this proposal.',
    );
    await store.useRuntimeStore.getState().resolveAgentTask('task-a', { accountId: 'cli-codex~w', modelConfig: {} });
    expect(requests.map((r) => r.type)).toEqual(expect.arrayContaining(['resolve', 'claim', 'bind']));
    expect(requests.find((r) => r.type === 'bind')).toEqual({ type: 'bind', taskId: 'task-a', attempt: '1', childSessionId: 'c9' });
    expect(saved[0]).toMatch(/^quamor-task-[0-9a-f]{32}$/);
    expect(store.useRuntimeStore.getState().queueRunning.c9).toBe(true);
    await expect(store.useRuntimeStore.getState().resolveAgentTask('task-a', null)).rejects.toThrow(
      'This proposal is no longer awaiting approval in this conversation.',
    );
  });

  test('reloading the queue while a delegation loop runs does not start a second loop or a stream of reloads', async () => {
    const { store, host } = await setup();
    const task: Record<string, unknown> = {
      id: 'task-a',
      state: 'queued',
      parentSessionId: 's1',
      parentAccountId: 'cli-claude-code~me',
      accountId: 'cli-codex~w',
      directory: '/w',
      text: 't',
    };
    const kinds: string[] = [];
    host.answers.set('instruction_queue', (args) => {
      const request = (args as { request: Record<string, unknown> }).request;
      const inner = (request.request ?? {}) as Record<string, unknown>;
      kinds.push(String(inner.type ?? request.type));
      const t = inner.taskId === 'task-b' ? second : task;
      if (inner.type === 'claim') Object.assign(t, { state: 'starting', attempt: '1' });
      if (inner.type === 'bind') Object.assign(t, { state: 'running', childSessionId: inner.childSessionId });
      return queueSnapshot({ tasks: [{ ...task }, { ...second }], task: { ...t } });
    });
    // A second task waits queued behind the first while the loop is held.
    const second: Record<string, unknown> = { ...task, id: 'task-b' };
    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    (await import('../ports')).installConversationPorts({
      ...(await import('../start')).agentHostPorts(),
      delegationHost: () => ({
        parent: () => ({ accountId: 'cli-claude-code~me', directory: '/w', isTask: false }),
        accountRegistered: () => true,
        startChild: async (_t, _k, created) => (await held, created('c1'), 'c1'),
        saveChild: () => {},
        discardChild: async () => {},
        log: () => {},
      }),
    });
    store.useRuntimeStore.setState({ agentTasks: [task as never, second as never], agentTasksRunning: { s1: true } });
    const loop = store.useRuntimeStore.getState().runAgentTasks('s1');
    await store.useRuntimeStore.getState().loadQueuedPrompts();
    await new Promise((r) => setTimeout(r, 50));
    const whileHeld = kinds.length;
    expect(whileHeld).toBeLessThan(6);
    release();
    await loop;
    await until('the second task bound', () => (second.state === 'running' ? true : undefined));
    expect(kinds.filter((k) => k === 'claim')).toHaveLength(2);
  });

  test('a queued instruction that never reached the prompt request is settled "failed" and the queue pauses', async () => {
    const { store, engine } = await setup((r) =>
      r.url.endsWith('/model')
        ? new Response('{"data":{"message":"no such model"}}', { status: 400, headers: { 'content-type': 'application/json' } })
        : new Response('{"data":{}}', { status: 200, headers: { 'content-type': 'application/json' } }),
    );
    engine.useEngineStore.setState({ catalog: { ...engine.emptyCatalog(), defaultModel: { providerID: 'gone', id: 'model' } } });
    const requests: Record<string, unknown>[] = [];
    const item = { id: 'i1', sessionId: 's1', directory: '/w', text: 'later', state: 'queued', attempt: '0' };
    // The queue host answers from the Part's description: the claim confirms attempt 1.
    const host = (globalThis as unknown as { window: { __vexa: { invoke: unknown } } }).window.__vexa;
    const invoke = host.invoke as (cmd: string, args: unknown) => Promise<unknown>;
    host.invoke = async (cmd: string, args: unknown) => {
      if (cmd !== 'instruction_queue') return invoke(cmd, args);
      // This stand-in answers the queue itself, so it makes the fake's contract check too.
      checkCall(cmd, args);
      const request = (args as { request: Record<string, unknown> }).request;
      requests.push(request);
      if (request.type === 'claim')
        return { items: [{ ...item, state: 'dispatching', attempt: '1' }], claimed: { ...item, state: 'dispatching', attempt: '1' } };
      return { items: [item], claimed: null };
    };
    store.useRuntimeStore.setState({ queuedPrompts: { s1: [item] }, queueRunning: { s1: true } });
    await expect(store.useRuntimeStore.getState().deliverQueued('s1')).resolves.toBe('failed');
    expect(requests.find((r) => r.type === 'settle')).toEqual({
      type: 'settle',
      id: 'i1',
      attempt: '1',
      state: 'failed',
      error: 'This instruction was not sent.',
    });
    expect(store.useRuntimeStore.getState().queueRunning.s1).toBe(false);
  });

  // A turn that ends while the engine reconnects finds the store not "ready": its queue's
  // first item must go out once the engine is ready again, not wait for another turn.
  test('a running queue that could not deliver while the engine reconnected delivers once it is ready', async () => {
    const { store, host, engine } = await setup();
    const item = { id: 'i1', sessionId: 's1', directory: '/w', text: 'later', state: 'queued' };
    const requests: string[] = [];
    host.answers.set('instruction_queue', (args) => {
      const request = (args as { request: { type: string } }).request;
      requests.push(request.type);
      return queueSnapshot({ items: [item] });
    });
    engine.useEngineStore.setState({ status: 'connecting' });
    store.useRuntimeStore.setState({ queuedPrompts: { s1: [item] }, queueRunning: { s1: true } });
    await expect(store.useRuntimeStore.getState().deliverQueued('s1')).resolves.toBeNull();
    expect(requests).not.toContain('claim');
    engine.useEngineStore.setState({ status: 'ready' });
    await until('the claim once the engine is ready', () => (requests.includes('claim') ? true : undefined), 5000);
  });

  test.each([
    ['the queue is paused', 'pause'],
    ['another window claimed the item again', 'reclaim'],
  ])('a claimed queue delivery sends nothing when, during its waits, %s', async (_what, change) => {
    // The model binding stands for the slow steps before the send; it answers only after
    // the queue changed underneath the delivery.
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    let bindingSeen: () => void = () => {};
    const binding = new Promise<void>((resolve) => (bindingSeen = resolve));
    const { store, engine, sent } = await setup((r) => {
      if (r.url.endsWith('/model')) {
        bindingSeen();
        return held.then(() => new Response('{"data":{}}', { status: 200, headers: { 'content-type': 'application/json' } })) as unknown as Response;
      }
      return new Response('{"data":{}}', { status: 200, headers: { 'content-type': 'application/json' } });
    });
    engine.useEngineStore.setState({ catalog: { ...engine.emptyCatalog(), defaultModel: { providerID: 'p', id: 'm' } } });
    const item = { id: 'i1', sessionId: 's1', directory: '/w', text: 'later', state: 'queued' };
    let attempt = '1';
    const requests: Record<string, unknown>[] = [];
    const host = (globalThis as unknown as { window: { __vexa: { invoke: unknown } } }).window.__vexa;
    const invoke = host.invoke as (cmd: string, args: unknown) => Promise<unknown>;
    host.invoke = async (cmd: string, args: unknown) => {
      if (cmd !== 'instruction_queue') return invoke(cmd, args);
      // This stand-in answers the queue itself, so it makes the fake's contract check too.
      checkCall(cmd, args);
      const request = (args as { request: Record<string, unknown> }).request;
      requests.push(request);
      const claimed = { ...item, state: 'dispatching', attempt };
      if (request.type === 'claim') return { items: [claimed], claimed };
      return { items: [claimed], claimed: null };
    };
    store.useRuntimeStore.setState({ queuedPrompts: { s1: [item] }, queueRunning: { s1: true } });
    const delivery = store.useRuntimeStore.getState().deliverQueued('s1');
    await binding;
    if (change === 'pause') store.useRuntimeStore.getState().pausePromptQueue('s1');
    else attempt = '2';
    release();
    await expect(delivery).resolves.toBe('failed');
    expect(sent.filter((r) => r.url.includes('/prompt'))).toEqual([]);
    expect(requests.find((r) => r.type === 'settle')).toMatchObject({ id: 'i1', attempt: '1', state: 'failed' });
    expect(store.useRuntimeStore.getState().error).toBe('Queued instruction ownership changed or its queue was paused. No message was sent.');
  });

  // An outside agent's prompt line carries the claim's receipt and its host settles the item
  // at the turn's end (with the turn's text as a delegated task's result); the send returns
  // once the line is written.
  test.each([
    ['its turn still running', { held: true, running: true }, false],
    ['already settled by the host', { held: false, running: false }, false],
    ['left by the host with no turn running', { held: true, running: false }, true],
  ])('an outside agent delivery %s is settled here only when nobody else will', async (_what, host, settles) => {
    const { store, engine } = await setup();
    const item = { id: 'i1', sessionId: 's1', agentId: 'cli-codex~acct', directory: '/w', text: 'task prompt', state: 'queued' };
    const claimed = { ...item, state: 'dispatching', attempt: '1' };
    const requests: Record<string, unknown>[] = [];
    const bridge = (globalThis as unknown as { window: { __vexa: { invoke: unknown } } }).window.__vexa;
    const invoke = bridge.invoke as (cmd: string, args: unknown) => Promise<unknown>;
    bridge.invoke = async (cmd: string, args: unknown) => {
      if (cmd !== 'instruction_queue') return invoke(cmd, args);
      checkCall(cmd, args);
      const request = (args as { request: Record<string, unknown> }).request;
      requests.push(request);
      if (request.type === 'claim') return { items: [claimed], claimed };
      return { items: host.held ? [claimed] : [], claimed: null };
    };
    store.useRuntimeStore.setState({
      queuedPrompts: { s1: [item] },
      queueRunning: { s1: true },
      sendPrompt: (async () => {
        if (host.running) engine.useEngineStore.setState({ runningSessions: { s1: true } });
        return { confirmed: true, attempted: true };
      }) as never,
    });
    await store.useRuntimeStore.getState().deliverQueued('s1');
    expect(requests.some((r) => r.type === 'settle')).toBe(settles);
    expect(store.useRuntimeStore.getState().queueRunning.s1).toBe(settles || !host.held);
  });

  test('a queued instruction of a conversation on an outside agent names that agent, whose host checks it', async () => {
    const [sessionId, agentId] = ['acp-s1', 'codex-acp'];
    const { store } = await setup();
    const { writeBindings } = await import('../acp/bindings');
    writeBindings(localStorage, { 'acp-s1': { agentId: 'codex-acp', title: 'On codex', directory: '/w' } });
    const requests: Record<string, unknown>[] = [];
    const host = (globalThis as unknown as { window: { __vexa: { invoke: unknown } } }).window.__vexa;
    const invoke = host.invoke as (cmd: string, args: unknown) => Promise<unknown>;
    host.invoke = async (cmd: string, args: unknown) => {
      if (cmd !== 'instruction_queue') return invoke(cmd, args);
      requests.push((args as { request: Record<string, unknown> }).request);
      return { items: [] };
    };
    await store.useRuntimeStore.getState().enqueuePrompt(sessionId, 'later');
    const add = requests.find((r) => r.type === 'add') as { instruction: Record<string, unknown> } | undefined;
    expect(add?.instruction).toMatchObject({ sessionId, agentId, text: 'later' });
  });

  test('a call during a load shares it; a forced one reads once more afterwards, whatever the number of forced calls', async () => {
    const { store, host } = await setup();
    const answers: (() => void)[] = [];
    let served = 0;
    host.answers.set(
      'instruction_queue',
      () =>
        new Promise((resolve) => {
          const n = ++served;
          answers.push(() => resolve(queueSnapshot({ items: [{ id: `i${n}`, sessionId: 's1', directory: '/w', text: `snapshot ${n}`, state: 'queued' }] })));
        }),
    );
    const lists = () => host.calls.filter((c) => c.cmd === 'instruction_queue').length;
    const s = store.useRuntimeStore.getState();
    const first = s.loadQueuedPrompts();
    await until('the first list asked', () => (answers.length === 1 ? true : undefined), 5000);
    const shared = s.loadQueuedPrompts();
    const forced = [s.loadQueuedPrompts(true), s.loadQueuedPrompts(true)];
    expect(lists()).toBe(1);
    answers[0]();
    await Promise.all([first, shared]);
    await until('the forced list asked', () => (answers.length === 2 ? true : undefined), 5000);
    answers[1]();
    await Promise.all(forced);
    expect(lists()).toBe(2);
    expect(store.useRuntimeStore.getState().queuedPrompts.s1.map((i) => i.text)).toEqual(['snapshot 2']);
  });
});
