// The root turn road against the real engine with a configured tool server: which road
// offers the server's tools to the model, and the whole turn on the root road (its stream,
// a tool server call, a permission, a question, an interrupt, and the history that shows
// turns of both roads).
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { MODEL, RealEngine, engineInstalled, until } from '../../test/realEngine';
import { EngineClient } from './client';
import type { RuntimeEvent } from './types';

const ROOT = join(__dirname, '../../../..');
// A stdio tool server of the test suite with one tool, `echo`, that answers its text.
const ECHO_SERVER = join(ROOT, 'tests/agent_tools/echo_server.mjs');
const echoInstalled = existsSync(join(ROOT, 'tests/agent_tools/node_modules/@modelcontextprotocol/sdk'));

describe.skipIf(!engineInstalled || !echoInstalled)('the root turn road against the real engine', () => {
  let engine: RealEngine;
  let root: EngineClient;
  let api: EngineClient;
  const events: RuntimeEvent[] = [];

  // The tools each model request offered and the text of its last message, in order.
  const modelRequests = () => {
    const file = `${engine.folder}/model-requests.jsonl`;
    if (!existsSync(file)) return [];
    return readFileSync(file, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((line) => JSON.parse(line) as { tools?: { function?: { name?: string } }[]; messages?: { content?: unknown }[] })
      .map((body) => ({ tools: (body.tools ?? []).map((t) => t.function?.name ?? ''), last: JSON.stringify(body.messages?.at(-1)?.content ?? '') }));
  };
  const offered = (marker: string) => modelRequests().filter((r) => r.last.includes(marker) && r.tools.length > 0);

  beforeAll(async () => {
    engine = await RealEngine.start({ mcp: { echo: { type: 'local', command: ['node', ECHO_SERVER], enabled: true } } });
    const options = { baseUrl: engine.baseUrl, password: engine.password, directory: engine.workspace, config: engine.configAccessor() };
    root = new EngineClient({ ...options, turnRoad: 'root' });
    api = new EngineClient({ ...options, turnRoad: 'api' });
    root.onEvent((e) => events.push(e));
    await root.connect();
    await api.connect();
    await until(
      'the echo server connected',
      async () => ((await root.listMcpServers()).find((s) => s.name === 'echo')?.status === 'connected' ? true : undefined),
      60000,
    );
    // The engine prepares the model's provider package at its first turn.
    const warm = await root.createSession();
    await root.sendPrompt(warm, 'SAY:ready');
    await until('the first turn', () => of(warm).find((e) => e.type === 'session.idle'), 170000);
  }, 240000);

  afterAll(() => {
    root?.close();
    api?.close();
    engine?.dispose();
  });

  const of = (session: string) => events.filter((e) => 'sessionId' in e && e.sessionId === session);
  const find = <T extends RuntimeEvent['type']>(session: string, type: T, extra: (e: Extract<RuntimeEvent, { type: T }>) => boolean = () => true) =>
    until(`${type} of ${session}`, () =>
      of(session).find((e): e is Extract<RuntimeEvent, { type: T }> => e.type === type && extra(e as Extract<RuntimeEvent, { type: T }>)),
    );

  test("the model is offered the tool server's tool only on the root road, and a root turn calls it through the client's send", async () => {
    // The `/api` road: the same conversation kind, the same engine, only built-in tools.
    const plain = await api.createSession();
    await api.bindModel(plain, MODEL);
    await api.sendPrompt(plain, 'CALL:echo_echo {"text":"from-api"}');
    await until('the /api turn asked the model', () => (offered('from-api').length ? true : undefined));
    expect(offered('from-api')[0].tools).not.toContain('echo_echo');

    const id = await root.createSession();
    await root.bindModel(id, MODEL);
    await root.sendPrompt(id, 'CALL:echo_echo {"text":"from-root"}');
    const call = await find(id, 'tool.updated', (e) => e.tool === 'echo_echo' && e.status === 'success');
    expect(call.output).toBe('from-root');
    expect(offered('from-root')[0].tools).toContain('echo_echo');
    await find(id, 'user.delivered', (e) => e.text === 'CALL:echo_echo {"text":"from-root"}');
    const text = await find(id, 'text.updated', (e) => e.text === 'The work is finished.');
    expect(text.parentMessageID).toBeTruthy();
    await find(id, 'session.idle');
    await find(id, 'message.usage');

    const history = await root.getMessages(id);
    expect(history.map((m) => m.role)).toEqual(['user', 'assistant', 'assistant']);
    expect(history[0].parts[0]).toEqual({ type: 'text', text: 'CALL:echo_echo {"text":"from-root"}' });
    expect(history[1].parts[0]).toMatchObject({ type: 'tool', tool: 'echo_echo', state: { status: 'completed', output: 'from-root' } });
    expect(history[2].parts).toEqual([expect.objectContaining({ type: 'text', text: 'The work is finished.' })]);
    expect(history[2].parentMessageID).toBe(history[0].id);
  }, 120000);

  // The `/api` stream is let go once the root one is open; a turn that must take the `/api`
  // road (the builders' fenced proposal) still gets its events.
  test('a turn sent on the /api road once the root stream is open streams its reply', async () => {
    await until('the root stream open', () => (root.rootRoadOpen() ? true : undefined), 120000);
    const id = await root.createSession();
    await root.bindModel(id, MODEL);
    await root.sendPrompt(id, 'CALL:echo_echo {"text":"forced-api"}', { road: 'api' });
    await find(id, 'session.idle');
    expect(offered('forced-api')[0].tools).not.toContain('echo_echo');
    expect(of(id).some((e) => e.type === 'text.updated')).toBe(true);
  }, 120000);

  test('a permission and a question raised by root turns are answered through the client, and the turns go on', async () => {
    const id = await root.createSession();
    await root.bindModel(id, MODEL);
    await root.sendPrompt(id, 'RUN:echo from-the-root-shell');
    const asked = await find(id, 'permission.asked');
    expect(asked).toMatchObject({ action: 'bash', resources: ['echo from-the-root-shell'], command: 'echo from-the-root-shell' });
    expect((await root.listPermissions()).map((p) => p.id)).toContain(asked.requestId);
    await root.replyPermission(asked.requestId, 'once');
    await find(id, 'permission.resolved', (e) => e.requestId === asked.requestId);
    const done = await find(id, 'tool.updated', (e) => e.tool === 'bash' && e.status === 'success');
    expect(done.output).toContain('from-the-root-shell');
    await find(id, 'session.idle');

    const other = await root.createSession();
    await root.bindModel(other, MODEL);
    await root.sendPrompt(other, 'ASK:Shall I go on?');
    const question = await find(other, 'question.asked');
    expect(question.questions[0]).toMatchObject({ question: 'Shall I go on?', options: [{ label: 'Yes' }, { label: 'No' }] });
    await root.answerQuestion(question.requestId, [['Yes']]);
    await find(other, 'question.resolved');
    const tool = await find(other, 'tool.updated', (e) => e.tool === 'question' && e.status === 'success');
    expect(tool.output).toContain('Yes');
    await find(other, 'session.idle');
  }, 120000);

  test('an interrupt ends a streaming root turn, and the history shows turns of both roads in order', async () => {
    const id = await api.createSession();
    await api.bindModel(id, MODEL);
    await api.sendPrompt(id, 'SAY:first on the api road');
    await until('the /api turn ended', async () => ((await api.getMessages(id)).some((m) => m.role === 'assistant' && m.completed) ? true : undefined));

    await root.bindModel(id, MODEL);
    await root.sendPrompt(id, 'SLOW:200');
    await find(id, 'text.updated', (e) => e.text.startsWith('word0'));
    expect(await root.activeSessions()).toContain(id);
    await root.abortSession(id);
    await find(id, 'session.idle');
    expect(of(id).filter((e) => e.type === 'error')).toEqual([]);

    const history = await root.getMessages(id);
    const users = history.filter((m) => m.role === 'user').map((m) => m.parts[0]);
    expect(users).toEqual([
      { type: 'text', text: 'SAY:first on the api road' },
      { type: 'text', text: 'SLOW:200' },
    ]);
    expect(history.map((m) => m.created)).toEqual([...history.map((m) => m.created)].sort((a, b) => a - b));
  }, 120000);

  // The engine answers a folder's root stream only once it has prepared the folder (tens of
  // seconds after its start); a turn sent before then must neither wait for it nor lose its
  // events when the root stream opens under it.
  test('a turn sent while the root stream is still opening is answered on the /api road, and the turn after it takes the root road', async () => {
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    let rootAnswered = false;
    const early = new EngineClient({
      baseUrl: engine.baseUrl,
      password: engine.password,
      directory: engine.workspace,
      config: engine.configAccessor(),
      turnRoad: 'root',
      fetch: async (url, init) => {
        if (new URL(url).pathname !== '/event') return fetch(url, init);
        await held;
        const answer = await fetch(url, init);
        rootAnswered = true;
        return answer;
      },
    });
    const seen: RuntimeEvent[] = [];
    early.onEvent((e) => seen.push(e));
    try {
      await early.connect();
      const id = await early.createSession();
      await early.bindModel(id, MODEL);
      await early.sendPrompt(id, 'SLOW:17');
      const texts = () => seen.flatMap((e) => (e.type === 'text.updated' && e.sessionId === id ? [e.text] : []));
      await until('the first words of the early turn', () => (texts().some((t) => t.startsWith('word0')) ? true : undefined));
      release();
      await until('the root stream answered', () => (rootAnswered ? true : undefined));
      await until('the end of the early turn', () => seen.find((e) => e.type === 'session.idle' && e.sessionId === id), 60000);
      expect(texts().at(-1)).toBe(Array.from({ length: 17 }, (_, i) => `word${i} `).join(''));
      expect(
        modelRequests()
          .filter((r) => r.last === '"SLOW:17"')
          .flatMap((r) => r.tools),
      ).not.toContain('echo_echo');

      await early.sendPrompt(id, 'CALL:echo_echo {"text":"after-the-opening"}');
      const call = await until('the tool call of the later turn', () =>
        seen.find((e) => e.type === 'tool.updated' && e.sessionId === id && e.tool === 'echo_echo' && e.status === 'success'),
      );
      expect(call).toMatchObject({ output: 'after-the-opening' });
      expect(offered('after-the-opening')[0].tools).toContain('echo_echo');
      const history = await early.getMessages(id);
      expect(history.filter((m) => m.role === 'user').map((m) => m.parts[0])).toEqual([
        { type: 'text', text: 'SLOW:17' },
        { type: 'text', text: 'CALL:echo_echo {"text":"after-the-opening"}' },
      ]);
    } finally {
      release();
      early.close();
    }
  }, 150000);

  test('a revert sets a root turn aside in the history and an unrevert brings it back', async () => {
    const id = await root.createSession();
    await root.bindModel(id, MODEL);
    await root.sendPrompt(id, 'SAY:kept turn');
    await until('the first turn ended', async () => ((await root.getMessages(id)).some((m) => m.role === 'assistant' && m.completed) ? true : undefined));
    const second = await root.sendPrompt(id, 'SAY:reverted turn');
    await until('the second turn ended', async () => ((await root.activeSessions()).has(id) ? undefined : true));
    const texts = async () => (await root.getMessages(id)).filter((m) => m.role === 'user').map((m) => (m.parts[0] as { text: string }).text);
    await until('both turns in the history', async () => ((await texts()).length === 2 ? true : undefined));
    expect(await root.revert(id, second)).toEqual({ kept: false });
    expect(await texts()).toEqual(['SAY:kept turn']);
    await root.unrevert(id);
    expect(await texts()).toEqual(['SAY:kept turn', 'SAY:reverted turn']);
  }, 120000);
});
