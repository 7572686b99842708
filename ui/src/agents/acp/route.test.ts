// Prompts routed to outside agents by the conversation store: a draft aimed at an account
// agent creates its conversation there under the account's profile and grant, the turn
// streams into the same thread model, approvals go back to the agent, and the refusals
// leave nothing written. The engine is scripted, the agent is a scripted protocol peer.
import { afterEach, describe, expect, test } from 'vitest';
import { installWindow, uninstallWindow } from '../../test/fakeWindow';
import { until } from '../../test/realEngine';
import type { AcpHost, JournalFrame, LineEvent } from './transport';
import { queueSnapshot } from '../../test/answers';

const ACCOUNT = 'cli-claude-code~a1';
const rpc = (message: object) => JSON.stringify({ jsonrpc: '2.0', ...message });

// A protocol peer that answers each request through `answer`; `push` sends lines to the client.
function scriptedAgent(answer: (method: string, params: Record<string, unknown>, push: (m: object) => void) => object | null) {
  const lines = new Set<(e: LineEvent) => void>();
  const sent: { id?: number; method?: string; params?: Record<string, unknown>; result?: unknown }[] = [];
  const contexts: Record<string, unknown>[] = [];
  let sequence = 0;
  const push = (m: object) => {
    sequence += 1;
    for (const l of lines) l({ agentId: ACCOUNT, generation: '00000000000000000000000000000001', sequence, line: rpc(m) });
  };
  const host: AcpHost = {
    start: async () => ({ generation: '00000000000000000000000000000001', clientId: 'c1', sequence: 0, frames: [] as JournalFrame[], truncated: false }),
    send: async (_a, _g, _c, line, context) => {
      const m = JSON.parse(line) as { id?: number; method?: string; params?: Record<string, unknown> };
      sent.push(m);
      contexts.push(context);
      if (m.id === undefined || !m.method) return;
      const { id, method } = m;
      queueMicrotask(() => {
        if (method === 'initialize')
          return push({ id, result: { protocolVersion: 1, agentCapabilities: { sessionCapabilities: { systemPrompt: true, close: {}, delete: {} } } } });
        const reply = answer(method, m.params ?? {}, push);
        if (reply) push({ id, ...reply });
      });
    },
    stop: async () => {},
    onLine: (l) => {
      lines.add(l);
      return () => lines.delete(l);
    },
    onExit: () => () => {},
  };
  return { host, sent, contexts, push };
}

async function setup(answer: Parameters<typeof scriptedAgent>[0]) {
  const fake = installWindow({ desktop: true });
  fake.answers.set('workspace_path', () => '/w');
  fake.answers.set('runtime_failure', () => ({ exits: 0, message: '' }));
  const server = { name: 'quamor-tools', command: '/app', args: ['--quamor-tools-mcp'], env: [] };
  fake.answers.set('prepare_acp_tools', () => server);
  fake.answers.set('revoke_acp_tools', () => null);
  fake.answers.set('agent_account_catalog_cwd', () => '/catalog');
  fake.answers.set('read_opencode_config', () => ({ mcp: { files: { type: 'local', command: ['/bin/files', '--mcp'], enabled: true } } }));
  localStorage.setItem('vexa.acp.agents.v1', JSON.stringify([{ id: ACCOUNT, name: 'Claude Code · a@b.org', command: 'quamor-account', args: [] }]));
  await (await import('../../i18n')).initTexts();
  const engine = await import('../engineStore');
  const { EngineClient } = await import('../engine/client');
  const json = (body: unknown) => new Response(JSON.stringify(body), { status: 200, headers: { 'content-type': 'application/json' } });
  (await import('../ports')).installConversationPorts({
    engineClient: (s) =>
      new EngineClient({
        ...s,
        fetch: async (url) => (/\/event(\?|$)/.test(String(url)) ? new Response(new ReadableStream(), { status: 200 }) : json({ data: [] })),
      }),
  });
  const store = await import('../runtimeStore');
  const { readBindings } = await import('./bindings');
  const agent = scriptedAgent(answer);
  (await import('../start')).installAgentPorts({ acpHost: agent.host });
  await engine.useEngineStore.getState().connectRetry(1);
  return { fake, server, store, agent, readBindings, state: () => store.useRuntimeStore.getState() };
}

afterEach(() => uninstallWindow());

describe('prompts to outside agents', { timeout: 20000 }, () => {
  test("a draft on an account starts its conversation there under the account's limits, and the turn streams into its thread", async () => {
    let finish: (id: number) => void = () => {};
    const t = await setup((method, params, push) => {
      if (method === 'session/new') return { result: { sessionId: 'ext-1' } };
      if (method === 'session/prompt') {
        finish = (id) => {
          push({
            method: 'session/update',
            params: {
              sessionId: params.sessionId,
              update: { sessionUpdate: 'agent_message_chunk', messageId: 'm1', content: { type: 'text', text: 'Done it.' } },
            },
          });
          push({ id, result: { stopReason: 'end_turn' } });
        };
        return null;
      }
      return { result: {} };
    });
    t.state().aimDraft('draft', '/w');
    t.state().setDraftAgent('draft', ACCOUNT);
    const sent = await t.state().sendPrompt('hello agent', null);
    expect(sent).toEqual({ sessionId: 'ext-1', attempted: true, confirmed: true });
    const created = t.agent.sent.find((m) => m.method === 'session/new')!.params as Record<string, any>;
    // A plain account conversation keeps the engine's tool servers beside its own grant, and
    // the account runs with its own credentials only.
    expect(created.mcpServers).toEqual([{ name: 'files', command: '/bin/files', args: ['--mcp'], env: [] }, t.server]);
    expect(created._meta.claudeCode.options).toMatchObject({
      allowDangerouslySkipPermissions: false,
      settingSources: [],
      strictMcpConfig: true,
      settings: { permissions: { ask: ['Bash', 'PowerShell'] }, env: { ANTHROPIC_API_KEY: '' } },
    });
    expect(created._meta.claudeCode.options.disallowedTools).toEqual(expect.arrayContaining(['Skill', 'Agent', 'Task']));
    expect(t.agent.sent.find((m) => m.method === 'session/set_mode')?.params).toEqual({ sessionId: 'ext-1', modeId: 'default' });
    expect(t.readBindings(localStorage)['ext-1']).toMatchObject({ agentId: ACCOUNT, title: 'hello agent', directory: '/w' });
    const promptAt = t.agent.sent.findIndex((m) => m.method === 'session/prompt');
    expect(t.agent.sent[promptAt].params).toEqual({ sessionId: 'ext-1', prompt: [{ type: 'text', text: 'hello agent' }] });
    const user = t.state().threads['ext-1'].blocks[0];
    expect(user).toMatchObject({ kind: 'user', text: 'hello agent' });
    expect(t.agent.contexts[promptAt]).toMatchObject({
      userText: 'hello agent',
      messageID: (user as { messageID: string }).messageID,
      delegation: { key: expect.stringMatching(/^quamor-role-/) },
    });
    finish(t.agent.sent[promptAt].id as number);
    await until('the end of the turn', () => (t.state().threads['ext-1'].blocks.some((b) => b.kind === 'status-line') ? true : undefined));
    expect(t.state().threads['ext-1'].blocks.map((b) => b.kind)).toEqual(['user', 'agent', 'status-line']);
    expect(t.state().draftAgents).toEqual({});
    // Opened again later, its thread comes from the agent's side, not from the engine.
    t.store.useRuntimeStore.setState({ threads: {} });
    await t.state().openSession('ext-1');
    expect(t.state().threads['ext-1']).toMatchObject({
      loaded: true,
      blocks: [
        { kind: 'user', text: 'hello agent' },
        { kind: 'agent', markdown: 'Done it.' },
      ],
    });
  });

  test("an agent's approval request is answered through the agent, with the option the decision picks", async () => {
    const t = await setup((method, params, push) => {
      if (method === 'session/new') return { result: { sessionId: 'ext-2' } };
      if (method === 'session/prompt') {
        push({
          id: 900,
          method: 'session/request_permission',
          params: {
            sessionId: params.sessionId,
            toolCall: { toolCallId: 't1', title: 'Run', kind: 'execute', rawInput: { command: 'make' } },
            options: [
              { optionId: 'yes', kind: 'allow_once' },
              { optionId: 'no', kind: 'reject_once' },
            ],
          },
        });
        return null;
      }
      return { result: {} };
    });
    t.state().aimDraft('draft', '/w');
    t.state().setDraftAgent('draft', ACCOUNT);
    await t.state().sendPrompt('build it', null);
    const request = await until('the approval request', () => Object.values(t.state().permissions)[0]);
    expect(request).toMatchObject({ sessionId: 'ext-2', action: 'execute', resources: ['make'] });
    await t.state().replyPermission(request.requestId, 'reject');
    await until('the answer', () => t.agent.sent.find((m) => m.id === 900));
    expect(t.agent.sent.find((m) => m.id === 900)?.result).toEqual({ outcome: { outcome: 'selected', optionId: 'no' } });
  });

  test("a delegated task's child starts under the task's limits with the model chosen for it, and may not change its mode", async () => {
    const model = (value: string) => ({
      id: 'model',
      name: 'Model',
      category: 'model',
      currentValue: value,
      options: [{ value: 'default' }, { value: 'opus' }],
    });
    const mode = { id: 'mode', name: 'Mode', category: 'mode', currentValue: 'default', options: [{ value: 'default' }, { value: 'bypassPermissions' }] };
    let n = 0;
    const t = await setup((method, params) => {
      if (method === 'session/new') return { result: { sessionId: `child-${(n += 1)}`, configOptions: [model('default'), mode] } };
      if (method === 'session/set_config_option') return { result: { configOptions: [model(String(params.value)), mode] } };
      return { result: {} };
    });
    const { prepareAcpTools } = await import('../../bridge/commands');
    const { delegationHost } = await import('./delegationHost');
    const reviewer = { name: 'reviewer', description: 'Checks', prompt: '', rules: [{ permission: 'edit', pattern: '*', action: 'deny' as const }] };
    const ports = delegationHost(localStorage, {
      roles: async () => [reviewer],
      skills: async () => [],
      cloudSignedIn: () => false,
      labProjectId: () => null,
      prepare: (r) => prepareAcpTools(r),
    });
    const task = {
      id: 'task-1',
      state: 'starting' as const,
      parentSessionId: 'p',
      accountId: ACCOUNT,
      role: 'reviewer',
      directory: '/w',
      text: 'check it',
      modelConfig: { model: 'opus' },
    };
    const child = await ports.startChild(task, 'quamor-task-0a', () => {});
    expect(child).toBe('child-1');
    expect(t.fake.calls.find((c) => c.cmd === 'prepare_acp_tools')?.args).toMatchObject({
      key: 'quamor-task-0a',
      delegation: null,
      policy: { denied: ['task', 'edit'] },
    });
    expect(t.agent.sent.find((m) => m.method === 'session/new')?.params?.mcpServers).toEqual([t.server]);
    expect(t.agent.sent.find((m) => m.method === 'session/set_config_option')?.params).toEqual({ sessionId: 'child-1', configId: 'model', value: 'opus' });
    await expect(ports.startChild({ ...task, modelConfig: { mode: 'bypassPermissions' } }, 'quamor-task-0b', () => {})).rejects.toThrow(
      "Delegation may select a model and reasoning level, not change the role's permissions",
    );
  });

  test('a model chosen while a turn runs waits for the end of the turn, then applies', async () => {
    const model = (value: string) => ({
      id: 'model',
      name: 'Model',
      category: 'model',
      currentValue: value,
      options: [{ value: 'default' }, { value: 'opus' }],
    });
    let promptId = 0;
    const t = await setup((method, params, push) => {
      if (method === 'session/new') return { result: { sessionId: 'ext-3', configOptions: [model('default')] } };
      if (method === 'session/set_config_option') return { result: { configOptions: [model(String(params.value))] } };
      if (method === 'session/prompt') {
        promptId = t.agent.sent.filter((m) => m.method === 'session/prompt').at(-1)?.id ?? 0;
        return null;
      }
      return { result: {} };
    });
    t.state().aimDraft('draft', '/w');
    t.state().setDraftAgent('draft', ACCOUNT);
    await t.state().sendPrompt('long work', null);
    await t.state().setAcpConfigOption('ext-3', 'model', 'opus');
    expect(t.state().pendingAcpSettings['ext-3']).toEqual({ options: { model: 'opus' } });
    expect(t.agent.sent.some((m) => m.method === 'session/set_config_option')).toBe(false);
    await until('the prompt', () => promptId || undefined);
    t.agent.push({ id: promptId, result: { stopReason: 'end_turn' } });
    await until('the selection', () => t.state().acpConfigOptions['ext-3']?.[0]?.currentValue === 'opus' || undefined);
    expect(t.agent.sent.find((m) => m.method === 'session/set_config_option')?.params).toEqual({ sessionId: 'ext-3', configId: 'model', value: 'opus' });
    expect(t.state().pendingAcpSettings).toEqual({});
  });

  test.each<[string, string[], object]>([
    ['offers its models', ['default', 'opus'], { status: 'ready', options: [{ id: 'model', currentValue: 'default' }] }],
    ['offers no model to choose', ['default'], { status: 'error', error: 'This account did not return any selectable models.' }],
  ])("an account's model catalog %s, read from a probe conversation that is closed and deleted", async (_name, values, catalog) => {
    const t = await setup((method) =>
      method === 'session/new'
        ? {
            result: {
              sessionId: 'probe-1',
              configOptions: [{ id: 'model', name: 'Model', category: 'model', currentValue: 'default', options: values.map((value) => ({ value })) }],
            },
          }
        : { result: {} },
    );
    expect(await t.state().loadAcpCatalog(ACCOUNT)).toMatchObject(catalog);
    expect(t.agent.sent.find((m) => m.method === 'session/new')?.params).toMatchObject({ cwd: '/catalog', mcpServers: [] });
    expect(t.agent.sent.filter((m) => m.method === 'session/close' || m.method === 'session/delete').map((m) => m.method)).toEqual([
      'session/close',
      'session/delete',
    ]);
    expect(t.state().acpCatalogs[ACCOUNT]).toMatchObject(catalog);
  });

  test("a delegated task's selections are read with its configuration applied; only model selections come back, and a forced reload asks again", async () => {
    const t = await setup((method, params) => {
      if (method === 'session/new') {
        const n = t.agent.sent.filter((m) => m.method === 'session/new').length;
        return {
          result: {
            sessionId: `probe-${n}`,
            configOptions: [
              { id: 'mode', name: 'Mode', category: 'mode', currentValue: 'default', options: [{ value: 'default' }, { value: 'plan' }] },
              { id: 'model', name: 'Model', category: 'model', currentValue: 'sonnet', options: [{ value: 'sonnet' }, { value: 'opus', name: 'Opus' }] },
            ],
          },
        };
      }
      if (method === 'session/set_config_option') {
        return {
          result: {
            configOptions: [
              { id: 'model', name: 'Model', category: 'model', currentValue: params.value, options: [{ value: 'sonnet' }, { value: 'opus', name: 'Opus' }] },
            ],
          },
        };
      }
      return { result: {} };
    });
    const options = await t.state().delegationOptions(ACCOUNT, { model: 'opus' });
    expect(options).toEqual([expect.objectContaining({ id: 'model', currentValue: 'opus' })]);
    expect(t.agent.sent.find((m) => m.method === 'session/set_config_option')?.params).toMatchObject({ configId: 'model', value: 'opus' });
    await t.state().delegationOptions(ACCOUNT, { model: 'opus' });
    expect(t.agent.sent.filter((m) => m.method === 'session/new')).toHaveLength(1);
    await t.state().delegationOptions(ACCOUNT, { model: 'opus' }, true);
    expect(t.agent.sent.filter((m) => m.method === 'session/new')).toHaveLength(2);
    await expect(t.state().delegationOptions('plain-agent', {})).rejects.toThrow('This account is not available on this desktop.');
  });

  test("removing an agent's conversation takes its children, retained turns and grants along, and is refused while work remains", async () => {
    const t = await setup(() => ({ result: {} }));
    let items: unknown[] = [{ id: 'q1', sessionId: 'parent', state: 'queued', text: 'later', directory: '/w' }];
    const requests: string[] = [];
    t.fake.answers.set('instruction_queue', (args) => {
      const request = (args as { request: { type: string } }).request;
      requests.push(request.type);
      return queueSnapshot({ items: items as object[], tasks: [] });
    });
    t.fake.answers.set('acp_forget_turn', () => null);
    localStorage.setItem(
      'vexa.acp.sessionBindings.v2',
      JSON.stringify({
        parent: { agentId: ACCOUNT, title: 'p', directory: '/w', toolsKey: 'quamor-role-p' },
        child: { agentId: 'cli-codex~b', title: 'c', directory: '/w', parentSessionId: 'parent', taskId: 'task-1', toolsKey: 'quamor-task-c' },
        other: { agentId: ACCOUNT, title: 'o', directory: '/w' },
      }),
    );
    await expect(t.state().deleteSession('child')).rejects.toThrow('Delegated history belongs to its parent conversation.');
    await expect(t.state().deleteSession('parent')).rejects.toThrow('Remove or send its queued instructions before removing this conversation.');
    items = [];
    await t.state().deleteSession('parent');
    expect(t.fake.calls.filter((c) => c.cmd === 'acp_forget_turn').map((c) => c.args)).toEqual([
      { agentId: ACCOUNT, sessionId: 'parent' },
      { agentId: 'cli-codex~b', sessionId: 'child' },
    ]);
    expect(requests.at(-1)).toBe('deleteSession');
    expect(t.fake.calls.filter((c) => c.cmd === 'revoke_acp_tools').map((c) => c.args)).toEqual([{ key: 'quamor-role-p' }, { key: 'quamor-task-c' }]);
    expect(Object.keys(t.readBindings(localStorage))).toEqual(['other']);
  });

  test.each([
    [
      'a delegated task conversation',
      { agentId: ACCOUNT, title: 't', directory: '/w', taskId: 'task-1', parentSessionId: 'p' },
      'Send a bounded follow-up through the parent conversation, or stop this delegated task.',
    ],
    [
      'a chat conversation',
      { agentId: ACCOUNT, title: 't', directory: '/base/.quamor-chats' },
      "This agent cannot enforce Quamor Chat's read-only permissions. Start a Work conversation to use it.",
    ],
  ])('%s is refused with nothing written', async (_name, binding, message) => {
    const t = await setup(() => ({ result: {} }));
    localStorage.setItem('vexa.acp.sessionBindings.v2', JSON.stringify({ ext: binding }));
    const sent = await t.state().sendPrompt('more', 'ext');
    expect(sent).toEqual({ sessionId: 'ext', attempted: false, confirmed: false });
    expect(t.state().error).toBe(message);
    expect(t.agent.sent).toEqual([]);
  });
});
