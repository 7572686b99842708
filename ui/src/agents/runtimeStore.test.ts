// The conversation store's own decisions with a scripted engine: permission requests
// answered together, the stall guard's status line, interruption, and a failed send.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { installWindow, uninstallWindow } from '../test/fakeWindow';
import { scriptedStore as setup, type Sent } from '../test/conversationStore';
import { until } from '../test/realEngine';
import type { EngineEvent } from './engine/events';
import { queueSnapshot, runRecord } from '../test/answers';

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
    // The sweep's answer reaches the thread through the ports the app hands in at start.
    (await import('./start')).installAgentPorts();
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

    test("the job agent's effort goes with its model, and yields to the conversation's own choice", async () => {
      const { store, engine, sent } = await setup();
      const rt = store.useRuntimeStore;
      rt.setState({ sessionJobAgents: { s1: 'analyst' }, sessionModels: {}, sessionVariants: {}, reasoningVariant: 'low' });
      engine.useEngineStore.setState({ agentModels: { analyst: 'fake/big-model' }, agentVariants: { analyst: 'high' } });
      await rt.getState().sendPrompt('one', 's1');
      rt.getState().setSessionModel('s1', 'fake/small-model');
      await rt.getState().sendPrompt('two', 's1');
      rt.getState().setSessionModel('s1', null);
      rt.getState().setSessionVariant('s1', 'medium');
      await rt.getState().sendPrompt('three', 's1');
      const bound = onS1(sent).filter((l) => l.startsWith('POST model'));
      expect(bound).toEqual([
        'POST model {"model":{"providerID":"fake","id":"big-model","variant":"high"}}',
        // Another model: the agent's effort is not that model's; the window's default applies.
        'POST model {"model":{"providerID":"fake","id":"small-model","variant":"low"}}',
        'POST model {"model":{"providerID":"fake","id":"big-model","variant":"medium"}}',
      ]);
      rt.setState({ sessionJobAgents: {}, sessionModels: {}, sessionVariants: {}, reasoningVariant: null });
      engine.useEngineStore.setState({ agentModels: {}, agentVariants: {} });
    });

    test("an outside agent's report of its window is kept per conversation", async () => {
      const { store } = await setup();
      store.feedRuntimeEvent({ type: 'context.updated', sessionId: 's1', used: 12_000, size: 200_000 });
      await new Promise((r) => setTimeout(r, 0));
      expect(store.useRuntimeStore.getState().contextReadings.s1).toEqual({ used: 12_000, size: 200_000 });
    });
  });
});

describe('reconnecting a conversation whose agent is gone', { timeout: 20000 }, () => {
  const NEW = 'cli-codex~new';
  // The conversation "s7" was made in /w on an account since removed; the account still
  // registered answers through `answer`.
  async function withAgent(answer: (method: string, params: Record<string, unknown>, push: (m: object) => void) => object, binding: object = {}) {
    const t = await setup();
    const { AGENTS_KEY } = await import('./acp/agents');
    const { BINDINGS_KEY, bindingOf } = await import('./acp/bindings');
    const { scriptedHost } = await import('../test/scriptedAgent');
    localStorage.setItem(AGENTS_KEY, JSON.stringify([{ id: NEW, name: 'Codex', command: 'codex-acp' }]));
    localStorage.setItem(BINDINGS_KEY, JSON.stringify({ s7: { agentId: 'cli-codex~gone', title: 'Fit', directory: '/w', jobAgent: 'reviewer', ...binding } }));
    const agent = scriptedHost({ loadSession: true, sessionCapabilities: { list: {} } }, answer, NEW);
    (await import('./start')).installAgentPorts({ acpHost: agent.host });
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
