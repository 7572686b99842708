// The conversation store's own decisions with a scripted engine: permission requests
// answered together, the stall guard's status line, interruption, and a failed send.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { checkCall, installWindow, uninstallWindow } from '../test/fakeWindow';
import { until } from '../test/realEngine';
import type { EngineEvent } from './engine/events';
import { queueSnapshot, runRecord } from '../test/answers';

interface Sent {
  method: string;
  url: string;
  body: string;
}

async function setup(answer: (r: Sent) => Response = () => new Response('{"data":{}}', { status: 200, headers: { 'content-type': 'application/json' } })) {
  const host = installWindow({ desktop: true });
  host.answers.set('workspace_path', () => '/w');
  host.answers.set('runtime_failure', () => ({ exits: 0, message: '' }));
  await (await import('../i18n')).initTexts();
  const engine = await import('./engineStore');
  const { EngineClient } = await import('./engine/client');
  const sent: Sent[] = [];
  const fetchImpl = async (url: string, init?: RequestInit) => {
    const r = { method: init?.method ?? 'GET', url, body: String(init?.body ?? '') };
    if (/\/event(\?|$)/.test(url)) return new Response(new ReadableStream(), { status: 200 });
    sent.push(r);
    return answer(r);
  };
  // The scripted engine speaks the `/api` family (its events are fed in that shape); the
  // root turn road is tested against the real engine.
  engine.setClientFactory((s) => new EngineClient({ ...s, fetch: fetchImpl, turnRoad: 'api' }));
  const store = await import('./runtimeStore');
  await engine.useEngineStore.getState().connectRetry(1);
  await new Promise((r) => setTimeout(r, 0));
  const feed = (type: string, data: Record<string, unknown>) =>
    engine.getClient()!.receive({ type, location: { directory: '/w' }, data: { sessionID: 's1', assistantMessageID: 'a1', ...data } } as EngineEvent);
  return { engine, store, sent, feed, host };
}

afterEach(() => uninstallWindow());

describe('the conversation store', { timeout: 20000 }, () => {
  test('two requests for the same command in one conversation are answered by one reply', async () => {
    const { store, sent, feed } = await setup();
    feed('permission.v2.asked', { id: 'per_1', action: 'bash', resources: ['make'] });
    feed('permission.v2.asked', { id: 'per_2', action: 'bash', resources: ['make'] });
    feed('permission.v2.asked', { id: 'per_3', action: 'bash', resources: ['rm -rf x'] });
    await store.useRuntimeStore.getState().replyPermission('per_1', 'once');
    expect(sent.filter((r) => r.url.includes('/permission/')).map((r) => `${r.url.split('/permission/')[1].split('?')[0]} ${r.body}`)).toEqual([
      'per_1/reply {"reply":"once"}',
      'per_2/reply {"reply":"once"}',
    ]);
    expect(Object.keys(store.useRuntimeStore.getState().permissions)).toEqual(['per_3']);
  });

  test('an approval request is announced once, and a finished turn when turn notices are on', async () => {
    const { store, feed, host } = await setup();
    store.useRuntimeStore.getState().setTurnNotify(true);
    feed('permission.v2.asked', { id: 'per_1', action: 'bash', resources: ['make all'] });
    feed('permission.v2.asked', { id: 'per_1', action: 'bash', resources: ['make all'] });
    feed('session.next.step.ended', { finish: 'stop' });
    await new Promise((r) => setTimeout(r, 10));
    const notices = host.calls.filter((c) => c.cmd === 'plugin:notification|notify').map((c) => (c.args as { options: unknown }).options);
    expect(notices).toEqual([
      { title: 'Quamor needs your approval', body: 'bash\nmake all' },
      { title: 'Quamor finished', body: 's1' },
    ]);
  });

  test('a shell call repeated with the same result shows one stall line when the guard is on', async () => {
    const { store, engine, feed } = await setup();
    store.useRuntimeStore.setState({ stallGuard: { enabled: true, channelAEnabled: false, silenceMinutes: 10, channelBEnabled: true, repeatThreshold: 3 } });
    expect(engine.useEngineStore.getState().status).toBe('ready');
    await store.useRuntimeStore.getState().sendPrompt('go', 's1');
    for (let i = 0; i < 4; i += 1) {
      feed('session.next.tool.called', { callID: `c${i}`, tool: 'bash', input: { command: 'ls' } });
      feed('session.next.tool.success', { callID: `c${i}`, content: [{ type: 'text', text: 'same' }] });
    }
    const stalls = store.useRuntimeStore.getState().threads.s1.blocks.filter((b) => b.kind === 'status-line' && b.stall);
    expect(stalls).toHaveLength(1);
    expect(stalls[0]).toMatchObject({ stall: { key: 'B:bash({"command":"ls"})' }, text: expect.stringContaining('3') });
  });

  test('a turn silent for the configured minutes gets one silence line', async () => {
    const { store } = await setup();
    store.useRuntimeStore.setState({ stallGuard: { enabled: true, channelAEnabled: true, silenceMinutes: 10, channelBEnabled: false, repeatThreshold: 3 } });
    await store.useRuntimeStore.getState().sendPrompt('go', 's1');
    store.checkStalls(Date.now() + 9 * 60000);
    store.checkStalls(Date.now() + 11 * 60000);
    store.checkStalls(Date.now() + 30 * 60000);
    const lines = store.useRuntimeStore.getState().threads.s1.blocks.filter((b) => b.kind === 'status-line');
    expect(lines).toEqual([{ kind: 'status-line', tone: 'error', stall: { key: 'A' }, text: 'Nothing has happened in this conversation for 10 minutes.' }]);
  });

  test('"Keep waiting" removes its stall line and the silence is reported again only after another full period; "stop" interrupts', async () => {
    const { store, sent } = await setup();
    store.useRuntimeStore.getState().setStallGuard({ enabled: true, channelAEnabled: true, silenceMinutes: 10 });
    expect(JSON.parse(localStorage.getItem('vexa.stallGuard.v1') ?? 'null')).toEqual({
      enabled: true,
      channelAEnabled: true,
      silenceMinutes: 10,
      channelBEnabled: true,
      repeatThreshold: 3,
    });
    await store.useRuntimeStore.getState().sendPrompt('go', 's1');
    const stallLines = () => store.useRuntimeStore.getState().threads.s1.blocks.filter((b) => b.kind === 'status-line' && b.stall);
    store.checkStalls(Date.now() + 11 * 60000);
    expect(stallLines()).toHaveLength(1);
    await store.useRuntimeStore.getState().stallAction('s1', 'A', 'keep-waiting');
    expect(stallLines()).toEqual([]);
    expect(store.useRuntimeStore.getState().threads.s1.blocks.map((b) => b.kind)).toEqual(['user']);
    // The person's answer counts as activity: the silence starts again from it.
    store.checkStalls(Date.now() + 9 * 60000);
    expect(stallLines()).toEqual([]);
    store.checkStalls(Date.now() + 11 * 60000);
    expect(stallLines()).toHaveLength(1);
    // Switching the guard off takes every stall line away.
    store.useRuntimeStore.getState().setStallGuard({ enabled: false });
    expect(stallLines()).toEqual([]);
    await store.useRuntimeStore.getState().stallAction('s1', 'A', 'stop');
    expect(sent.at(-1)).toMatchObject({ method: 'POST', url: expect.stringContaining('/api/session/s1/interrupt') });
  });

  test('the switches are kept for the next window, and turn notices stay off while they are off', async () => {
    const { store, feed, host } = await setup();
    const s = store.useRuntimeStore.getState();
    s.setAutoReview(true);
    s.setTurnNotify(true);
    expect([localStorage.getItem(store.AUTO_REVIEW_KEY), localStorage.getItem(store.TURN_NOTIFY_KEY)]).toEqual(['1', '1']);
    s.setTurnNotify(false);
    s.setAutoReview(false);
    expect([localStorage.getItem(store.AUTO_REVIEW_KEY), localStorage.getItem(store.TURN_NOTIFY_KEY)]).toEqual([null, null]);
    feed('session.next.step.ended', { finish: 'stop' });
    await new Promise((r) => setTimeout(r, 10));
    expect(host.calls.filter((c) => c.cmd === 'plugin:notification|notify')).toEqual([]);
    s.setTurnNotify(true);
    // A new window reads what the last one chose.
    vi.resetModules();
    const again = await import('./runtimeStore');
    expect(again.useRuntimeStore.getState().turnNotify).toBe(true);
  });

  test('an interrupt stops the turn, puts waiting tools back to pending, drops its requests and pauses its queue', async () => {
    const { store, sent, feed } = await setup();
    feed('session.next.tool.called', { callID: 'c1', tool: 'bash', input: { command: 'sleep 100' } });
    feed('permission.v2.asked', { id: 'per_1', action: 'bash', resources: ['sleep 100'] });
    expect(store.isRunning('s1')).toBe(true);
    store.useRuntimeStore.setState({ queueRunning: { s1: true } });
    await store.useRuntimeStore.getState().interrupt('s1');
    expect(sent.at(-1)).toMatchObject({ method: 'POST', url: expect.stringContaining('/api/session/s1/interrupt') });
    const state = store.useRuntimeStore.getState();
    expect(store.isRunning('s1')).toBe(false);
    expect(state.permissions).toEqual({});
    expect(state.queueRunning.s1).toBe(false);
    expect(state.threads.s1.blocks.map((b) => (b.kind === 'tool-call' ? b.status : b.kind))).toEqual(['pending', 'status-line']);
  });

  test('a reply stopped while it streams is marked interrupted even when the engine ends the turn before it answers the stop', async () => {
    let stopAnswered: (() => void) | null = null;
    const { store } = await setup((r) => {
      if (r.url.includes('/interrupt')) stopAnswered?.();
      return new Response('{"data":{}}', { status: 200, headers: { 'content-type': 'application/json' } });
    });
    const rt = store.useRuntimeStore;
    store.feedRuntimeEvent({ type: 'text.updated', sessionId: 's1', partId: 'p1', text: 'word0 word1', messageID: 'a1' });
    store.flushStreamedText();
    stopAnswered = () => {
      store.feedRuntimeEvent({ type: 'session.idle', sessionId: 's1' });
      store.flushStreamedText();
    };
    await rt.getState().interrupt('s1');
    const blocks = rt.getState().threads.s1.blocks;
    expect(blocks.at(-1)).toMatchObject({ kind: 'status-line', text: 'Interrupted', tone: 'error' });
    expect(blocks.filter((b) => b.kind === 'status-line')).toHaveLength(1);
  });

  test('interrupting a parent pauses the queues of its sub-conversations and delegated children and cancels its tasks', async () => {
    const { store, host } = await setup();
    host.answers.set('instruction_queue', () => queueSnapshot());
    const task = { id: 'task-a', state: 'running', parentSessionId: 's1', accountId: 'cli-codex~w', directory: '/w', text: 'x', childSessionId: 'c1' };
    store.useRuntimeStore.setState({
      sessions: [{ id: 'sub', parentId: 's1', title: 'sub', directory: '/w' } as never, { id: 'other', title: 'o', directory: '/w' } as never],
      agentTasks: [task as never],
      queueRunning: { s1: true, c1: true, sub: true, other: true },
    });
    await store.useRuntimeStore.getState().interrupt('s1');
    const state = store.useRuntimeStore.getState();
    expect(state.queueRunning).toEqual({ s1: false, c1: false, sub: false, other: true });
    expect(state.interrupted).toMatchObject({ s1: true, c1: true, sub: true });
    const cancels = host.calls.filter((c) => c.cmd === 'instruction_queue').map((c) => (c.args as { request: unknown }).request);
    expect(cancels).toContainEqual({ type: 'agentTask', request: { type: 'cancel', sessionId: 's1' } });
  });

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
    store.setDelegationPorts({
      parent: () => ({ accountId: 'cli-claude-code~me', directory: '/w', isTask: false }),
      accountRegistered: (id) => id === 'cli-codex~w',
      startChild: async (_t, key, created) => (created('c9'), saved.push(key), 'c9'),
      saveChild: () => {},
      discardChild: async () => {},
      log: () => {},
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
    store.setDelegationPorts({
      parent: () => ({ accountId: 'cli-claude-code~me', directory: '/w', isTask: false }),
      accountRegistered: () => true,
      startChild: async (_t, _k, created) => (await held, created('c1'), 'c1'),
      saveChild: () => {},
      discardChild: async () => {},
      log: () => {},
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
    const { writeBindings } = await import('./acp/bindings');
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

  test('help is refused on a conversation bound to an outside agent, and nothing is sent', async () => {
    const { store, sent } = await setup();
    const { writeBindings } = await import('./acp/bindings');
    writeBindings(localStorage, { 'acp-s1': { agentId: 'codex-acp', title: 'On codex', directory: '/w' } });
    const before = sent.length;
    const result = await store.useRuntimeStore.getState().sendPrompt('how do I?', 'acp-s1', { help: { context: 'ctx', ownModel: true } });
    expect(result).toMatchObject({ attempted: false });
    expect(store.useRuntimeStore.getState().error).toBe("Help runs on Quamor's own engine only. No message was sent.");
    expect(sent.slice(before).filter((r) => r.method !== 'GET')).toEqual([]);
  });

  test('a conversation list the engine did not answer is asked again until it answers', async () => {
    let lists = 0;
    const { store } = await setup((r) => {
      if (r.method === 'GET' && /\/session\?/.test(r.url)) {
        lists += 1;
        if (lists === 1) return new Response('starting', { status: 503 });
        return new Response(JSON.stringify([{ id: 's9', directory: '/w', title: 'Later', time: { created: 1, updated: 2 } }]), {
          status: 200,
          headers: { 'content-type': 'application/json' },
        });
      }
      return new Response('{"data":{}}', { status: 200, headers: { 'content-type': 'application/json' } });
    });
    await store.useRuntimeStore.getState().refreshSessions();
    expect(store.useRuntimeStore.getState().error).toMatch(/Failed to list sessions/);
    await until('the list asked again', () => (store.useRuntimeStore.getState().sessions.some((s) => s.id === 's9') ? true : undefined), 10000);
    expect(store.useRuntimeStore.getState().sessionsStatus).toBe('ready');
    // The failure was true while the engine was starting; once it answers, it is withdrawn.
    expect(store.useRuntimeStore.getState().error).toBeNull();
  });

  test('a send the engine refuses twice shows the failure in the conversation and leaves it idle', async () => {
    let prompts = 0;
    const { store } = await setup((r) => {
      if (r.url.endsWith('/prompt')) {
        prompts += 1;
        return new Response('{"data":{"message":"session is locked"}}', { status: 409, headers: { 'content-type': 'application/json' } });
      }
      return new Response('{"data":{}}', { status: 200, headers: { 'content-type': 'application/json' } });
    });
    const result = await store.useRuntimeStore.getState().sendPrompt('hello', 's1');
    expect(result).toMatchObject({ attempted: true, confirmed: false });
    expect(prompts).toBe(2);
    const blocks = store.useRuntimeStore.getState().threads.s1.blocks;
    expect(blocks.at(-1)).toMatchObject({ kind: 'status-line', tone: 'error', text: 'Send failed: Failed to send prompt (409: session is locked)' });
    expect(store.isRunning('s1')).toBe(false);
    expect(store.useRuntimeStore.getState().sendingSessions).toEqual({});
  });

  test("a new conversation's first runs are filed in the folder it was created in, before the engine lists it", async () => {
    const { store, host } = await setup((r) =>
      r.method === 'POST' && /\/api\/session(\?|$)/.test(r.url)
        ? new Response('{"data":{"id":"ses_new"}}', { status: 200, headers: { 'content-type': 'application/json' } })
        : new Response('{"data":{}}', { status: 200, headers: { 'content-type': 'application/json' } }),
    );
    host.answers.set('record_run', (args) => {
      const { command, status } = args as { command: string; status: string };
      return runRecord({ runId: 'run-1', ts: 1, command, status });
    });
    host.answers.set('new_dated_workspace', () => '/w');
    const result = await store.useRuntimeStore.getState().sendPrompt('train it', null);
    expect([result.sessionId, store.useRuntimeStore.getState().error]).toEqual(['ses_new', null]);
    expect(store.useRuntimeStore.getState().sessions.find((s) => s.id === 'ses_new')).toBeUndefined();
    store.feedRuntimeEvent({
      type: 'tool.updated',
      sessionId: 'ses_new',
      callId: 'c1',
      tool: 'bash',
      status: 'success',
      input: { command: 'python3 train.py' },
      output: 'done',
    } as never);
    await until('the run to be recorded', () => host.calls.find((c) => c.cmd === 'record_run'), 5000);
    expect(host.calls.find((c) => c.cmd === 'record_run')?.args).toMatchObject({ sessionId: 'ses_new', directory: '/w' });
  });

  test('a lab question the cloud routes to an exhaustive search: stored without reply, followed to its answer in the thread', async () => {
    const { store, sent, host } = await setup();
    const { useCloudStore } = await import('./cloudStore');
    useCloudStore.setState({ status: 'signedIn', cloudEnabled: true });
    host.answers.set('quamor_knowledge_route', () => ({ mode: 'exhaustive' }));
    host.answers.set('quamor_sweep_prepare', () => ({
      sweepId: 'sw1',
      criterion: 'Runs that failed',
      computation: null,
      pages: [],
      poolCapped: false,
      reused: false,
      started: true,
    }));
    // The lab spells the project's id its own way; the lab's spelling is the one used.
    host.answers.set('quamor_lab_projects', () => ({ projects: [{ desktopBiome: false, id: 'lab-1', name: 'Lab' }], activeProjectId: null }));
    host.answers.set('quamor_sweep_status', () => ({
      status: 'done',
      answer: 'Two [[runs]]',
      read: 5,
      readPageIds: [],
      total: 5,
      relevant: 2,
      poolCapped: false,
    }));
    store.useRuntimeStore.setState({
      projects: [{ id: 'p', name: 'P', path: '/w', webWorkspaceId: 'LAB-1' }],
      sessions: [{ id: 's1', title: 'New session - 2026-01-01T00:00:00.000Z', directory: '/w' } as never],
      sessionModels: { s1: 'prov/m1' },
    });
    await store.useRuntimeStore.getState().sendKnowledge('How many runs failed?', 's1');
    const route = host.calls.find((c) => c.cmd === 'quamor_knowledge_route');
    expect(route?.args).toEqual({ question: 'How many runs failed?', model: 'm1' });
    expect(host.calls.find((c) => c.cmd === 'quamor_sweep_prepare')?.args).toEqual({ question: 'How many runs failed?', projectId: 'lab-1', model: 'm1' });
    const prompt = sent.find((r) => /\/api\/session\/s1\/(prompt|message)/.test(r.url));
    expect(prompt?.body).toContain('How many runs failed?');
    const blocks = await until(
      'the answer block',
      () => {
        const b = store.useRuntimeStore.getState().threads.s1?.blocks ?? [];
        return b.some((x) => x.kind === 'exhaustive') ? b : undefined;
      },
      10000,
    );
    expect(blocks.map((b) => b.kind)).toEqual(['user', 'exhaustiveRun', 'exhaustive']);
    expect(blocks[0]).toMatchObject({ exhaustive: true, text: 'How many runs failed?' });
    expect(blocks[2]).toMatchObject({ answer: 'Two [[runs]]', read: 5, relevant: 2 });
    expect(store.useRuntimeStore.getState().sessions[0].title).toBe('How many runs failed?');
    expect(host.calls.filter((c) => c.cmd === 'quamor_set_lab_project').map((c) => c.args)).toEqual([{ sessionId: 's1', projectId: 'lab-1' }]);
    expect(store.isRunning('s1')).toBe(false);
    expect(store.useRuntimeStore.getState().sendingSessions).toEqual({});
  });

  test('a lab question whose route the cloud cannot give yet is sent as an ordinary turn', async () => {
    const { store, sent, host } = await setup();
    const { useCloudStore } = await import('./cloudStore');
    useCloudStore.setState({ status: 'signedIn', cloudEnabled: true });
    host.answers.set('quamor_knowledge_route', () => {
      throw new Error('Lab services are not available yet.');
    });
    store.useRuntimeStore.setState({
      projects: [{ id: 'p', name: 'P', path: '/w', webWorkspaceId: 'LAB-1' }],
      sessions: [{ id: 's1', title: 't', directory: '/w' } as never],
    });
    await store.useRuntimeStore.getState().sendKnowledge('Which samples?', 's1');
    expect(sent.filter((r) => r.body.includes('Which samples?'))).toHaveLength(1);
    expect(host.calls.some((c) => c.cmd === 'quamor_sweep_prepare')).toBe(false);
    // The lab lists none of this project: the turn is stored as outside any lab project.
    expect(host.calls.filter((c) => c.cmd === 'quamor_set_lab_project').map((c) => c.args)).toEqual([{ sessionId: 's1', projectId: '__none__' }]);
    expect(store.useRuntimeStore.getState().threads.s1.blocks.map((b) => b.kind)).toEqual(['user']);
  });

  test("a question to a biome's documents starts a knowledge conversation there with the asking conversation's model, without leaving the conversation on screen", async () => {
    const { store, sent, engine } = await setup((r) =>
      r.method === 'POST' && r.url.endsWith('/api/session')
        ? new Response('{"data":{"id":"ses_ask","directory":"/w"}}', { status: 200, headers: { 'content-type': 'application/json' } })
        : new Response('{"data":{}}', { status: 200, headers: { 'content-type': 'application/json' } }),
    );
    const { useCloudStore } = await import('./cloudStore');
    store.useRuntimeStore.setState({ currentId: 's1', sessionModels: { s1: 'fake/m2' } });
    expect(store.useRuntimeStore.getState().canAskBrain()).toBe(false);
    useCloudStore.setState({ status: 'signedIn', cloudEnabled: true });
    engine.useEngineStore.setState({
      catalog: { ...engine.useEngineStore.getState().catalog, agents: [{ id: 'knowledge', description: '', mode: 'primary', hidden: false }] },
    });
    expect(store.useRuntimeStore.getState().canAskBrain()).toBe(true);
    await store.useRuntimeStore.getState().askBrain('What do the notes say about drift?', { id: 'b1', path: '/w' }, 's1');
    const state = store.useRuntimeStore.getState();
    expect(state.currentId).toBe('s1');
    expect(state.sessionJobAgents.ses_ask).toBe('knowledge');
    expect(state.sessionModels.ses_ask).toBe('fake/m2');
    expect(state.threads.ses_ask.blocks[0]).toMatchObject({ kind: 'user', text: 'What do the notes say about drift?' });
    const asked = sent.filter((r) => r.url.includes('/api/session/ses_ask/'));
    // The knowledge agent is bound before the prompt goes out.
    expect(asked.findIndex((r) => r.body.includes('knowledge'))).toBeGreaterThanOrEqual(0);
    expect(asked.findIndex((r) => r.body.includes('knowledge'))).toBeLessThan(asked.findIndex((r) => r.body.includes('drift')));
  });

  test('a sentence saying the engine did not answer is withdrawn once it is ready; other errors stay', async () => {
    const { store, engine } = await setup();
    const { unreachable } = await import('./engine/errors');
    const rt = store.useRuntimeStore;
    await new Promise((r) => setTimeout(r, 0));
    const timedOut = unreachable('Timed out waiting for OpenCode').message;
    engine.useEngineStore.setState({ status: 'connecting' });
    rt.setState({ error: timedOut });
    engine.useEngineStore.setState({ status: 'ready' });
    expect(rt.getState().error).toBeNull();
    engine.useEngineStore.setState({ status: 'connecting' });
    rt.setState({ error: 'The folder could not be opened.' });
    engine.useEngineStore.setState({ status: 'ready' });
    expect(rt.getState().error).toBe('The folder could not be opened.');
  });

  describe('the context window', () => {
    // The toast store of the modules the test's setup loaded.
    const toasts = async () => (await import('../base/toastStore')).useToastStore.getState().toasts.map((t) => ({ tone: t.tone, message: t.message }));
    const json = (data: unknown, status = 200) => new Response(JSON.stringify({ data }), { status, headers: { 'content-type': 'application/json' } });
    const onS1 = (sent: Sent[]) =>
      sent.filter((r) => r.url.includes('/api/session/s1/')).map((r) => `${r.method} ${r.url.split('/api/session/s1/')[1].split('?')[0]} ${r.body}`);

    test("compaction runs once at a time on the model the next turn would use (the job agent's), and never while a turn runs", async () => {
      const { store, engine, sent, feed } = await setup();
      const rt = store.useRuntimeStore;
      rt.setState({ sessionJobAgents: { s1: 'analyst' }, sessionModels: {} });
      engine.useEngineStore.setState({ agentModels: { analyst: 'fake/big-model' } });
      const first = rt.getState().compactContext('s1');
      expect(rt.getState().compacting).toEqual({ s1: true });
      await rt.getState().compactContext('s1');
      await first;
      expect(rt.getState().compacting).toEqual({});
      expect(onS1(sent)).toEqual(['POST model {"model":{"providerID":"fake","id":"big-model"}}', 'POST compact {}']);

      feed('session.next.tool.called', { callID: 'c1', tool: 'bash', input: { command: 'make' } });
      await rt.getState().compactContext('s1');
      expect(await toasts()).toContainEqual({ tone: 'error', message: 'Wait for the current turn to finish before compacting the context.' });
      expect(onS1(sent)).toHaveLength(2);
      rt.setState({ sessionJobAgents: {} });
      engine.useEngineStore.setState({ agentModels: {} });
    });

    test('a compaction the engine refuses is told as a toast and leaves the conversation compactable', async () => {
      const { store } = await setup((r) => (r.url.includes('/compact') ? json({ message: 'busy' }, 500) : json({})));
      const rt = store.useRuntimeStore;
      await rt.getState().compactContext('s1');
      expect((await toasts()).find((t) => t.tone === 'error')?.message).toMatch(/^The context could not be compacted: Failed to compact the session/);
      expect(rt.getState().compacting).toEqual({});
    });

    test('the compaction toasts come from the catalogue in the interface language; the end of a summary is announced', async () => {
      const { store, feed } = await setup();
      const { i18n } = await import('../i18n');
      await i18n.changeLanguage('de');
      try {
        feed('session.compaction.ended', { reason: 'manual' });
        feed('session.next.tool.called', { callID: 'c1', tool: 'bash', input: { command: 'make' } });
        await store.useRuntimeStore.getState().compactContext('s1');
        expect(await toasts()).toEqual([
          { tone: 'success', message: 'Die früheren Runden wurden zusammengefasst. Die nächste Antwort läuft mit dem kürzeren Kontext.' },
          { tone: 'error', message: 'Warte, bis die aktuelle Runde fertig ist, bevor du den Kontext verdichtest.' },
        ]);
      } finally {
        await i18n.changeLanguage('en');
      }
    });

    test("a turn follows the job agent's model until a model is picked for the conversation", async () => {
      const { store, engine, sent } = await setup();
      const rt = store.useRuntimeStore;
      rt.setState({ sessionJobAgents: { s1: 'analyst' }, sessionModels: {} });
      engine.useEngineStore.setState({ agentModels: { analyst: 'fake/big-model' } });
      await rt.getState().sendPrompt('one', 's1');
      rt.getState().setSessionModel('s1', 'fake/small-model');
      await rt.getState().sendPrompt('two', 's1');
      const bound = onS1(sent).filter((l) => l.startsWith('POST model'));
      expect(bound).toEqual(['POST model {"model":{"providerID":"fake","id":"big-model"}}', 'POST model {"model":{"providerID":"fake","id":"small-model"}}']);
      rt.setState({ sessionJobAgents: {}, sessionModels: {} });
      engine.useEngineStore.setState({ agentModels: {} });
    });

    test("an outside agent's report of its window is kept per conversation", async () => {
      const { store } = await setup();
      store.feedRuntimeEvent({ type: 'context.updated', sessionId: 's1', used: 12_000, size: 200_000 });
      await new Promise((r) => setTimeout(r, 0));
      expect(store.useRuntimeStore.getState().contextReadings.s1).toEqual({ used: 12_000, size: 200_000 });
    });
  });
});

describe('reading the instruction queue', { timeout: 20000 }, () => {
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

describe('reconnecting a conversation whose agent is gone', { timeout: 20000 }, () => {
  const NEW = 'cli-codex~new';
  // The conversation "s7" was made in /w on an account since removed; the account still
  // registered answers through `answer`.
  async function withAgent(answer: (method: string, params: Record<string, unknown>, push: (m: object) => void) => object, binding: object = {}) {
    const t = await setup();
    const { AGENTS_KEY, setAcpHost } = await import('./acp/agents');
    (await import('./start')).installAgentPorts();
    const { BINDINGS_KEY, bindingOf } = await import('./acp/bindings');
    const { scriptedHost } = await import('../test/scriptedAgent');
    localStorage.setItem(AGENTS_KEY, JSON.stringify([{ id: NEW, name: 'Codex', command: 'codex-acp' }]));
    localStorage.setItem(BINDINGS_KEY, JSON.stringify({ s7: { agentId: 'cli-codex~gone', title: 'Fit', directory: '/w', jobAgent: 'reviewer', ...binding } }));
    const agent = scriptedHost({ loadSession: true, sessionCapabilities: { list: {} } }, answer, NEW);
    setAcpHost(agent.host);
    return { ...t, agent, bindingOf };
  }
  const listing = (cwd: string) => (method: string) =>
    method === 'session/list' ? { result: { sessions: [{ sessionId: 's7', cwd, title: 'Fit' }] } } : { result: {} };

  test.each<[string, () => ReturnType<typeof withAgent>, (s: Awaited<ReturnType<typeof withAgent>>) => void, string | null]>([
    ['an agent that is still registered is left alone', () => withAgent(listing('/w'), { agentId: NEW }), () => {}, null],
    [
      'a pending operation',
      () => withAgent(listing('/w')),
      (t) => t.store.useRuntimeStore.setState({ sendingSessions: { s7: true } }),
      "Wait for this conversation's pending operation before reconnecting its account.",
    ],
    [
      'an agent that does not hold the conversation',
      () => withAgent((m) => (m === 'session/list' ? { result: { sessions: [{ sessionId: 'other', cwd: '/w' }] } } : { result: {} })),
      () => {},
      'This agent could not find the saved conversation and its original folder. Choose its original agent/account.',
    ],
    [
      'the same id in another folder',
      () => withAgent(listing('/elsewhere')),
      () => {},
      "This agent's conversation belongs to another folder. Choose its original agent/account.",
    ],
  ])('%s is refused and the binding kept', async (_name, make, before, message) => {
    const t = await make();
    const was = t.bindingOf('s7');
    before(t);
    expect(await t.store.useRuntimeStore.getState().recoverAcpSession('s7', NEW)).toBe(false);
    expect(t.store.useRuntimeStore.getState().error).toBe(message);
    expect(t.bindingOf('s7')).toEqual(was);
    expect(t.agent.sent.some((m) => m.method === 'session/load')).toBe(false);
  });

  test('without an open workspace nothing is asked of the agent', async () => {
    installWindow({ desktop: true });
    const store = await import('./runtimeStore');
    (await import('./start')).installAgentPorts();
    const { BINDINGS_KEY } = await import('./acp/bindings');
    localStorage.setItem(BINDINGS_KEY, JSON.stringify({ s7: { agentId: 'cli-codex~gone', title: 'Fit', directory: '/w' } }));
    expect(await store.useRuntimeStore.getState().recoverAcpSession('s7', NEW)).toBe(false);
    expect(store.useRuntimeStore.getState().error).toBe('Open a workspace before reconnecting this conversation.');
  });

  test('the conversation is bound to the picked agent, keeping the rest of its record, and its history replayed', async () => {
    const t = await withAgent((method, params, push) => {
      if (method === 'session/load') {
        const update = (u: object) => push({ method: 'session/update', params: { sessionId: params.sessionId, update: u } });
        update({ sessionUpdate: 'user_message_chunk', messageId: 'u1', content: { type: 'text', text: 'Fit the curve' } });
        update({ sessionUpdate: 'agent_message_chunk', messageId: 'm1', content: { type: 'text', text: 'Fitted.' } });
      }
      return listing('/w/')(method);
    });
    expect(await t.store.useRuntimeStore.getState().recoverAcpSession('s7', NEW)).toBe(true);
    expect(t.bindingOf('s7')).toMatchObject({ agentId: NEW, title: 'Fit', directory: '/w', jobAgent: 'reviewer' });
    expect(t.agent.sent.find((m) => m.method === 'session/load')?.params).toMatchObject({ sessionId: 's7', cwd: '/w' });
    expect(t.store.useRuntimeStore.getState().threads.s7.blocks).toMatchObject([
      { kind: 'user', text: 'Fit the curve' },
      { kind: 'agent', markdown: 'Fitted.' },
    ]);
    expect(t.store.useRuntimeStore.getState().error).toBeNull();
  });
});
