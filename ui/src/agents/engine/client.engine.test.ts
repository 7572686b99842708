// The engine client against the real engine: the route table against the engine's own
// description of its routes, and whole turns with a permitted shell call, a question, an
// interrupt, a repeated prompt and a folder client.
import { mkdirSync, readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { MODEL, RealEngine, engineInstalled, startFakeMcpOAuth, until } from '../../test/realEngine';
import { COMPACT_UNAVAILABLE, EngineClient, SHELL_LINE_REFUSED } from './client';
import { ROUTES, type RouteName } from './routes';
import type { RuntimeEvent } from './types';

type Schema = Record<string, unknown>;

// Just enough of JSON Schema to say whether the engine would refuse a body we send.
function schemaErrors(doc: Schema, schema: Schema | undefined, value: unknown, at = 'body'): string[] {
  if (!schema) return [];
  if (typeof schema.$ref === 'string') {
    const name = schema.$ref.split('/').pop() as string;
    return schemaErrors(doc, (doc.components as { schemas: Record<string, Schema> }).schemas[name], value, at);
  }
  for (const key of ['anyOf', 'oneOf'] as const) {
    const options = schema[key] as Schema[] | undefined;
    if (options && !options.some((o) => schemaErrors(doc, o, value, at).length === 0)) return [`${at} matches no ${key} branch`];
  }
  if (Array.isArray(schema.enum) && !schema.enum.includes(value)) return [`${at} is not one of ${JSON.stringify(schema.enum)}`];
  if (typeof schema.pattern === 'string' && typeof value === 'string' && !new RegExp(schema.pattern).test(value)) {
    return [`${at} does not match ${schema.pattern}`];
  }
  const type = schema.type;
  if (type === 'object') {
    if (!value || typeof value !== 'object' || Array.isArray(value)) return [`${at} is not an object`];
    const props = (schema.properties ?? {}) as Record<string, Schema>;
    const out: string[] = [];
    for (const key of (schema.required as string[] | undefined) ?? []) if (!(key in value)) out.push(`${at}.${key} is missing`);
    for (const [key, v] of Object.entries(value)) {
      if (props[key]) out.push(...schemaErrors(doc, props[key], v, `${at}.${key}`));
      else if (schema.additionalProperties === false) out.push(`${at}.${key} is refused`);
    }
    return out;
  }
  if (type === 'array') {
    if (!Array.isArray(value)) return [`${at} is not an array`];
    return value.flatMap((v, i) => schemaErrors(doc, schema.items as Schema, v, `${at}[${i}]`));
  }
  if (type === 'string' && typeof value !== 'string') return [`${at} is not a string`];
  if (type === 'boolean' && typeof value !== 'boolean') return [`${at} is not a boolean`];
  return [];
}

// One sample call of every route, with the fullest body each can send.
const SAMPLES: { [N in RouteName]: Parameters<(typeof ROUTES)[N]['path']>[0] } = {
  event: undefined as never,
  createSession: { directory: '/w', agent: 'build', model: { providerID: 'p', id: 'm', variant: 'high' } },
  patchSession: { id: 'ses_1', patch: { title: 't', metadata: { vexa: { space: 's' } }, time: { archived: 1 } }, message: '' },
  sessionInfo: { id: 'ses_1' },
  listSessions: { limit: 10, search: 'x' },
  activeSessions: undefined as never,
  syncHistory: { directory: '/w', known: { ses_1: 2147483647 } },
  syncReplay: { directory: '/w', events: [{ id: 'evt_1', aggregateID: 'ses_1', seq: 0, type: 'session.created.1', data: {} }] },
  deleteSession: { id: 'ses_1' },
  moveSession: { id: 'ses_1', directory: '/w/elsewhere' },
  messages: { id: 'ses_1', cursor: 'c' },
  revertStage: { id: 'ses_1', messageID: 'msg_1' },
  revertCommit: { id: 'ses_1' },
  revertClear: { id: 'ses_1' },
  interrupt: { id: 'ses_1' },
  compact: { id: 'ses_1' },
  skills: undefined as never,
  agents: undefined as never,
  commands: undefined as never,
  models: undefined as never,
  providers: undefined as never,
  integrations: undefined as never,
  connectKey: { id: 'openai', key: 'k' },
  bindAgent: { id: 'ses_1', agent: 'build' },
  bindModel: { id: 'ses_1', model: { providerID: 'p', id: 'm', variant: 'v' } },
  prompt: { id: 'ses_1', messageID: 'msg_1', text: 't', files: [{ uri: 'file:///a', name: 'a' }], delivery: 'queue', resume: false },
  mcpStatus: { directory: '/w' },
  addMcp: { directory: '/w', name: 'mcp_1', config: { type: 'local', command: ['x'] } },
  mcpAuthStart: { directory: '/w', name: 'mcp_1' },
  mcpDisconnect: { directory: '/w', name: 'mcp_1' },
  mcpConnect: { directory: '/w', name: 'mcp_1' },
  mcpAuthCallback: { directory: '/w', name: 'mcp_1', code: 'c' },
  mcpAuthenticate: { directory: '/w', name: 'mcp_1' },
  integration: { id: 'openai' },
  connectOAuth: { id: 'openai', methodID: 'm', inputs: { a: 'b' } },
  oauthAttempt: { attemptID: 'con_1' },
  oauthComplete: { attemptID: 'con_1', code: 'c' },
  oauthCancel: { attemptID: 'con_1' },
  deleteCredential: { id: 'cred_1' },
  questions: undefined as never,
  answerQuestion: { sessionId: 'ses_1', requestId: 'que_1', answers: [['Yes']] },
  rejectQuestion: { sessionId: 'ses_1', requestId: 'que_1' },
  permissions: undefined as never,
  replyPermission: { sessionId: 'ses_1', requestId: 'per_1', reply: 'always' },
  rootEvent: { directory: '/w' },
  rootPrompt: {
    id: 'ses_1',
    directory: '/w',
    messageID: 'msg_1',
    text: 't',
    files: [{ uri: 'file:///a.csv', name: 'a.csv' }],
    agent: 'build',
    model: { providerID: 'p', id: 'm', variant: 'high' },
    system: 's',
    noReply: true,
  },
  rootMessages: { id: 'ses_1', directory: '/w' },
  rootMessage: { id: 'ses_1', directory: '/w', messageID: 'msg_1' },
  rootAbort: { id: 'ses_1', directory: '/w' },
  rootStatus: { directory: '/w' },
  rootRevert: { id: 'ses_1', directory: '/w', messageID: 'msg_1' },
  rootUnrevert: { id: 'ses_1', directory: '/w' },
  rootPermissions: { directory: '/w' },
  rootReplyPermission: { directory: '/w', requestId: 'per_1', reply: 'reject' },
  rootQuestions: { directory: '/w' },
  rootAnswerQuestion: { directory: '/w', requestId: 'que_1', answers: [['Yes']] },
  rootRejectQuestion: { directory: '/w', requestId: 'que_1' },
};

function templated(path: string): string {
  return path.replace(/ses_1|msg_1|que_1|per_1|openai|mcp_1|con_1|cred_1/g, '{}');
}

describe.skipIf(!engineInstalled)('the engine client against the real engine', () => {
  let engine: RealEngine;
  let client: EngineClient;
  const events: RuntimeEvent[] = [];
  const logLines: string[] = [];

  beforeAll(async () => {
    engine = await RealEngine.start();
    client = new EngineClient({
      baseUrl: engine.baseUrl,
      password: engine.password,
      directory: engine.workspace,
      config: engine.configAccessor(),
      log: (line) => logLines.push(line),
    });
    client.onEvent((e) => events.push(e));
    await client.connect();
    // The engine prepares the model's provider package at its first turn; that slow first
    // turn belongs to the set-up, not to the tests' waits.
    const warm = await newSession();
    await client.sendPrompt(warm, 'SAY:ready');
    await until('the first turn', () => of(warm).find((e) => e.type === 'session.idle'), 170000);
  }, 180000);

  afterAll(() => {
    client?.close();
    engine?.dispose();
  });

  const of = (session: string) => events.filter((e) => 'sessionId' in e && e.sessionId === session);
  const find = <T extends RuntimeEvent['type']>(session: string, type: T, extra: (e: Extract<RuntimeEvent, { type: T }>) => boolean = () => true) =>
    until(`${type} of ${session}`, () =>
      of(session).find((e): e is Extract<RuntimeEvent, { type: T }> => e.type === type && extra(e as Extract<RuntimeEvent, { type: T }>)),
    );

  async function newSession(): Promise<string> {
    const id = await client.createSession();
    await client.bindModel(id, MODEL);
    return id;
  }

  test('every route the table uses exists and accepts the bodies the client sends', async () => {
    const doc = (await engine.get('/doc')) as Schema;
    const paths = doc.paths as Record<string, Record<string, Schema>>;
    const byTemplate = new Map(Object.entries(paths).map(([p, ops]) => [p.replace(/\{[^}]+\}/g, '{}'), ops]));
    const problems: string[] = [];
    for (const [name, route] of Object.entries(ROUTES) as [RouteName, (typeof ROUTES)[RouteName]][]) {
      const params = SAMPLES[name] as never;
      const path = templated((route.path as (p: never) => string)(params));
      const op = byTemplate.get(path)?.[route.method.toLowerCase()];
      if (!op) {
        problems.push(`${name}: ${route.method} ${path} is missing`);
        continue;
      }
      const body = (route as { body?: (p: never) => unknown }).body?.(params);
      const schema = (op.requestBody as Schema | undefined)?.content as Record<string, { schema: Schema }> | undefined;
      if (body !== undefined) problems.push(...schemaErrors(doc, schema?.['application/json']?.schema, body, name));
    }
    expect(problems).toEqual([]);
    // The premise of refusing answers that are not JSON: an unknown path answers 200 HTML.
    const unknown = await fetch(`${engine.baseUrl}/api/session/x/move`, { method: 'POST', headers: engine.headers() });
    expect(unknown.headers.get('content-type') ?? '').toMatch(/html/);
  }, 60000);

  test('a turn streams text, asks for and runs a permitted shell call, and ends idle', async () => {
    const id = await newSession();
    await client.sendPrompt(id, 'RUN:echo from-the-shell');
    const asked = await find(id, 'permission.asked');
    expect(asked).toMatchObject({ action: 'bash', resources: ['echo from-the-shell'], command: 'echo from-the-shell' });
    await client.replyPermission(asked.requestId, 'once');
    await find(id, 'permission.resolved', (e) => e.requestId === asked.requestId);
    const done = await find(id, 'tool.updated', (e) => e.status === 'success');
    expect(done.tool).toBe('bash');
    expect(done.output).toContain('from-the-shell');
    await find(id, 'session.idle');
    const text = of(id)
      .filter((e) => e.type === 'text.updated')
      .pop();
    expect(text).toMatchObject({ text: 'The work is finished.' });
    const history = await client.getMessages(id);
    expect(history.map((m) => m.role)).toEqual(['user', 'assistant', 'assistant']);
    expect(history[1].parts[0]).toMatchObject({ type: 'tool', tool: 'bash', state: { status: 'completed' } });
    expect(logLines).toContain('connect OK');
    expect(logLines.some((l) => l.startsWith(`event ← permission.asked ${id}`))).toBe(true);
    expect(logLines.join('\n')).not.toContain(engine.password);
  }, 120000);

  test('a question is answered and the turn goes on', async () => {
    const id = await newSession();
    await client.sendPrompt(id, 'ASK:Shall I go on?');
    const asked = await find(id, 'question.asked');
    expect(asked.questions[0]).toMatchObject({ question: 'Shall I go on?', options: [{ label: 'Yes' }, { label: 'No' }] });
    await client.answerQuestion(asked.requestId, [['Yes']]);
    await find(id, 'question.resolved');
    const tool = await find(id, 'tool.updated', (e) => e.tool === 'question' && e.status === 'success');
    expect(tool.output).toContain('Yes');
    await find(id, 'session.idle');
  }, 120000);

  test('an interrupt ends a streaming turn without an error', async () => {
    const id = await newSession();
    await client.sendPrompt(id, 'SLOW:200');
    await find(id, 'text.updated', (e) => e.text.length > 0);
    await client.abortSession(id);
    await find(id, 'session.idle');
    expect(of(id).filter((e) => e.type === 'error')).toEqual([]);
  }, 120000);

  // Reconnecting while a reply streams: the root turn's pieces come on the root family's
  // stream, which a reconnect of the `/api` one leaves open (the engine ends the `/api` one
  // anyway while a root turn streams); every piece reaches the thread once, none lost and
  // none twice. The hand-over of the `/api` stream itself is tested in engine.test.ts.
  test('a reconnect in the middle of a streamed reply loses no piece and repeats none', async () => {
    const id = await newSession();
    await client.sendPrompt(id, 'SLOW:30');
    await find(id, 'text.updated', (e) => e.text.length > 0);
    for (let i = 0; i < 3; i += 1) {
      await client.connect();
      expect(client.getStatus()).toBe('ready');
      await new Promise((r) => setTimeout(r, 300));
    }
    await find(id, 'session.idle');
    const texts = of(id).flatMap((e) => (e.type === 'text.updated' ? [e.text] : []));
    const whole = Array.from({ length: 30 }, (_, i) => `word${i} `).join('');
    expect(texts.at(-1)?.trim()).toBe(whole.trim());
    expect(client.getStatus()).toBe('ready');
  }, 120000);

  test('a provider error reaches the conversation as the provider worded it', async () => {
    const id = await newSession();
    await client.sendPrompt(id, 'FAIL:model not found');
    const error = await find(id, 'error');
    expect(error.message).toBe('model not found');
    expect(error.httpStatus).toBe(400);
    await find(id, 'session.idle');
  }, 120000);

  test('the same prompt sent twice with one message id is admitted once', async () => {
    const id = await newSession();
    const messageID = await client.sendPrompt(id, 'SAY:only once');
    await client.sendPrompt(id, 'SAY:only once', { messageID });
    await find(id, 'session.idle');
    const history = await client.getMessages(id);
    expect(history.filter((m) => m.role === 'user').map((m) => m.id)).toEqual([messageID]);
  }, 120000);

  test("a folder client keeps other folders' sessions out and holds unknown ones until their folder is known", async () => {
    const other = new EngineClient({ baseUrl: engine.baseUrl, password: engine.password, directory: `${engine.folder}/elsewhere` });
    const seen: RuntimeEvent[] = [];
    other.onEvent((e) => seen.push(e));
    await other.connect();
    try {
      const id = await newSession();
      await client.sendPrompt(id, 'SAY:not for the other folder');
      await find(id, 'session.idle');
      // The other folder's client saw the session's events, looked the session up, and
      // dropped them; one event of its own folder would pass.
      expect(seen.filter((e) => 'sessionId' in e && e.sessionId === id)).toEqual([]);
    } finally {
      other.close();
    }
  }, 120000);

  test('a folder client lists every top-level conversation, those of other folders too', async () => {
    // After a restart the sidebar lists what the engine holds; a conversation started in
    // another folder is one of them, and its own folder's client owns it.
    const folder = `${engine.folder}/listed-elsewhere`;
    mkdirSync(folder, { recursive: true });
    const other = new EngineClient({ baseUrl: engine.baseUrl, password: engine.password, directory: folder });
    await other.connect();
    try {
      const id = await other.createSession();
      const listed = await client.querySessions({ limit: 200 });
      expect(listed.map((s) => s.id)).toContain(id);
      expect(listed.find((s) => s.id === id)?.directory).toBe(folder);
      expect((await other.querySessions({ limit: 200 })).map((s) => s.id)).toContain(id);
    } finally {
      other.close();
    }
  }, 120000);

  test("a turn's context reaches the model and is not shown in the history", async () => {
    const id = await newSession();
    await client.sendPrompt(id, 'SAY:with context', { systemContext: 'CONTEXT-MARKER-7f3a: the help screen is open' });
    await find(id, 'session.idle');
    const log = readFileSync(`${engine.folder}/model-requests.jsonl`, 'utf8');
    const seen = log.split('\n').filter((l) => l.includes('SAY:with context'));
    expect(seen.length).toBeGreaterThan(0);
    expect(seen.some((l) => l.includes('CONTEXT-MARKER-7f3a'))).toBe(true);
    const history = await client.getMessages(id);
    const users = history.filter((m) => m.role === 'user').map((m) => (m.parts[0] as { text?: string }).text);
    expect(users).toEqual(['SAY:with context']);
  }, 120000);

  test('a moved conversation keeps its history and runs its next shell command in the new folder', async () => {
    const id = await newSession();
    await client.sendPrompt(id, 'SAY:before the move');
    await find(id, 'session.idle');
    const folder = `${engine.folder}/moved-here`;
    mkdirSync(folder, { recursive: true });
    await client.moveSession(id, folder);
    const there = new EngineClient({ baseUrl: engine.baseUrl, password: engine.password, directory: folder });
    const seen: RuntimeEvent[] = [];
    there.onEvent((e) => seen.push(e));
    await there.connect();
    try {
      expect((await there.querySessions({ limit: 200 })).find((s) => s.id === id)?.directory).toBe(folder);
      await there.bindModel(id, MODEL);
      await there.sendPrompt(id, 'RUN:pwd', { folder });
      const asked = await until('the permission in the new folder', () => seen.find((e) => e.type === 'permission.asked' && e.sessionId === id));
      await there.replyPermission((asked as { requestId: string }).requestId, 'once');
      const done = await until('the shell call in the new folder', () =>
        seen.find((e) => e.type === 'tool.updated' && e.sessionId === id && e.status === 'success'),
      );
      expect((done as { output?: string }).output?.split('\n')[0]).toBe(folder);
      const history = await there.getMessages(id);
      expect(history.filter((m) => m.role === 'user').map((m) => (m.parts[0] as { text?: string }).text)).toEqual(['SAY:before the move', 'RUN:pwd']);
    } finally {
      there.close();
    }
  }, 120000);

  test('the first prompt into a folder the engine has not served yet waits for its models and is answered', async () => {
    // A prompt sent before the new folder listed its models would be dropped by the engine
    // without a word, and the turn would never end.
    const folder = `${engine.folder}/fresh-folder`;
    mkdirSync(folder, { recursive: true });
    const fresh = new EngineClient({ baseUrl: engine.baseUrl, password: engine.password, directory: folder });
    const seen: RuntimeEvent[] = [];
    fresh.onEvent((e) => seen.push(e));
    await fresh.connect();
    try {
      const [provider, model] = MODEL.split('/');
      const id = await fresh.createSession(undefined, undefined, { providerID: provider, id: model });
      await fresh.sendPrompt(id, 'SAY:answered in a fresh folder');
      await until('the answer in the fresh folder', () => seen.find((e) => e.type === 'text.updated' && e.sessionId === id && e.text.includes('fresh folder')));
      await until('the end of the turn in the fresh folder', () => seen.find((e) => e.type === 'session.idle' && e.sessionId === id));
    } finally {
      fresh.close();
    }
  }, 120000);

  test('a tool server added shows in the list with its live status, and one without OAuth refuses a sign-in', async () => {
    const added = await client.addMcpServer('broken-tools', { type: 'local', command: [`${engine.folder}/no-such-server`] });
    expect(added).toMatchObject({ name: 'broken-tools', status: 'failed' });
    const listed = await client.listMcpServers(true);
    expect(listed.find((m) => m.name === 'broken-tools')).toMatchObject({ status: 'failed', error: expect.stringContaining('no-such-server') });
    // The configuration keeps it for the next start.
    expect((await engine.configAccessor().read()).mcp).toMatchObject({ 'broken-tools': { type: 'local' } });
    await expect(client.startMcpOAuth('broken-tools')).rejects.toThrow('Failed to start MCP sign-in (broken-tools does not use OAuth)');
    await expect(client.startMcpOAuth('nobody')).rejects.toThrow('Failed to start MCP sign-in (there is no MCP server nobody)');
    await expect(client.finishMcpOAuth('nobody', 'c')).rejects.toThrow(/^Failed to finish MCP sign-in/);
  }, 60000);

  test('a remote tool server that needs a sign-in is signed in with PKCE, by code and by the browser', async () => {
    // A loopback tool server that answers only a bearer token its own sign-in service
    // issued: the engine discovers the service from the 401 and registers itself, and the
    // person's consent comes back as a code on the engine's redirect address.
    const fake = await startFakeMcpOAuth(engine.folder);
    const server = (name: string) => client.addMcpServer(name, { type: 'remote', url: `${fake.base}/mcp` });
    const stateOf = (url: string) => new URL(url).searchParams.get('state');
    try {
      expect(await server('signed-tools')).toMatchObject({ name: 'signed-tools', status: 'needs_auth' });

      // By code: the address the client starts with is the service's sign-in page.
      const start = await client.startMcpOAuth('signed-tools');
      const address = new URL(start.url);
      expect(`${address.origin}${address.pathname}`).toBe(`${fake.base}/authorize`);
      expect(address.searchParams.get('code_challenge_method')).toBe('S256');
      expect(stateOf(start.url)).toBe(start.attemptID);
      expect(
        fake
          .steps()
          .filter((s) => s.event === 'registered')
          .map((s) => s.client_id),
      ).toContain(address.searchParams.get('client_id'));
      // A browser sent there comes back to the engine's listener, which does not take this
      // attempt; the code in that address is what finishes it.
      const page = await fetch(start.url, { signal: AbortSignal.timeout(5000) });
      const back = new URL(page.url);
      expect(`${back.origin}${back.pathname}`).toBe(address.searchParams.get('redirect_uri'));
      expect(page.status).toBe(400);
      expect(await page.text()).toContain('Authorization failed');
      const code = back.searchParams.get('code') ?? '';
      expect(code).not.toBe('');
      expect(await client.finishMcpOAuth('signed-tools', code)).toEqual({ name: 'signed-tools', status: 'connected' });
      expect((await client.listMcpServers(true)).find((m) => m.name === 'signed-tools')).toEqual({ name: 'signed-tools', status: 'connected' });
      // The token came for a checked code verifier, and the engine used it on the server.
      const steps = fake.steps();
      const issued = steps.findIndex((s) => s.event === 'token');
      expect(steps[issued]).toMatchObject({ grant: 'authorization_code', verifier_checked: true });
      expect(
        steps
          .slice(issued)
          .filter((s) => s.event === 'mcp')
          .map((s) => s.method),
      ).toEqual(expect.arrayContaining(['initialize', 'tools/list']));
      expect(steps.filter((s) => s.event === 'refused')).toEqual([]);
      // A code used once does not sign in again: the engine calls that "failed", which is
      // no sign-in.
      await client.startMcpOAuth('signed-tools');
      await expect(client.finishMcpOAuth('signed-tools', code)).rejects.toThrow('Failed to finish MCP sign-in (OAuth completion failed: unknown or used code)');
      expect(
        new Set(
          fake
            .steps()
            .filter((s) => s.event === 'refused')
            .map((s) => s.error),
        ),
      ).toEqual(new Set(['invalid_grant']));

      // By the browser: the engine opens the page itself and takes the answer on its own
      // listener; the person here is the test, following the page to its end.
      const openedBefore = engine.openedUrls().length;
      const opened = async () => until('the sign-in page to be opened', () => engine.openedUrls()[openedBefore] ?? undefined, 20000);
      expect(await server('browser-tools')).toMatchObject({ status: 'needs_auth' });
      const signing = client.authenticateMcp('browser-tools');
      const done = await fetch(await opened(), { signal: AbortSignal.timeout(5000) });
      expect(done.status).toBe(200);
      expect(await done.text()).toContain('Authorization successful');
      expect(await signing).toEqual({ name: 'browser-tools', status: 'connected' });
      expect((await client.listMcpServers(true)).find((m) => m.name === 'browser-tools')?.status).toBe('connected');

      // The person refuses on the page: the sign-in did not complete, and the server still
      // needs one.
      expect(await server('refused-tools')).toMatchObject({ status: 'needs_auth' });
      const refusing = client.authenticateMcp('refused-tools');
      void refusing.catch(() => {});
      const refusedAt = await until('the second sign-in page', () => engine.openedUrls()[openedBefore + 1] ?? undefined, 20000);
      const redirect = new URL(refusedAt).searchParams.get('redirect_uri') ?? '';
      const denied = await fetch(`${redirect}?error=access_denied&state=${stateOf(refusedAt)}`, { signal: AbortSignal.timeout(5000) });
      expect(denied.ok).toBe(true);
      await expect(refusing).rejects.toThrow(/^Login did not complete \(/);
      expect((await client.listMcpServers(true)).find((m) => m.name === 'refused-tools')?.status).toBe('needs_auth');

      // The person gives up in the interface while the page is open.
      const stop = new AbortController();
      const waiting = client.authenticateMcp('refused-tools', stop.signal);
      void waiting.catch(() => {});
      await until('the third sign-in page', () => engine.openedUrls()[openedBefore + 2] ?? undefined, 20000);
      stop.abort();
      await expect(waiting).rejects.toThrow('Login cancelled');
      await expect(client.authenticateMcp('nobody')).rejects.toThrow(/^Login did not complete/);
    } finally {
      fake.stop();
    }
  }, 90000);

  test('a provider OAuth sign-in is started, polled while pending and cancelled', async () => {
    const methods = await client.listAuthMethods();
    const browser = methods.openai?.find((m) => m.type === 'oauth' && /browser/i.test(m.label));
    expect(browser?.id).toBeTruthy();
    expect(methods.openai?.some((m) => m.type === 'api')).toBe(true);
    await expect(client.oauthAuthorize('openai', 'no-such-method')).rejects.toThrow('Failed to start the login (no such sign-in method)');
    await expect(client.oauthCallback('openai')).rejects.toThrow('Login did not complete (no login in progress)');
    const start = await client.oauthAuthorize('openai', browser!.id);
    expect(start.url).toMatch(/^https:\/\//);
    const waiting = client.oauthCallback('openai');
    let settled = false;
    void waiting.catch(() => {}).finally(() => (settled = true));
    // The engine reports the attempt pending, and the client keeps asking.
    const polled = (await engine.get(`/api/integration/attempt/${start.attemptID}`)) as { data: { status: string } };
    expect(polled.data.status).toBe('pending');
    expect(settled).toBe(false);
    await client.oauthCancel('openai');
    await expect(waiting).rejects.toThrow('Login cancelled');
    // The engine no longer knows the attempt.
    const gone = await fetch(`${engine.baseUrl}/api/integration/attempt/${start.attemptID}`, { headers: engine.headers() });
    expect(gone.ok).toBe(false);
    // A code the provider never issued does not complete a sign-in.
    const again = await client.oauthAuthorize('openai', browser!.id);
    await expect(client.oauthCallback('openai', 'not-a-real-code')).rejects.toThrow(/^Login did not complete/);
    await fetch(`${engine.baseUrl}/api/integration/attempt/${again.attemptID}`, { method: 'DELETE', headers: engine.headers() });
  }, 60000);

  test('a removed sign-in is gone from the provider catalog', async () => {
    await client.setProviderApiKey('anthropic', 'sk-ant-marker-000000');
    const before = await client.listProviderCatalog();
    expect(before.connected).toContain('anthropic');
    expect(before.all.find((p) => p.id === 'anthropic')?.env).toContain('ANTHROPIC_API_KEY');
    await client.removeProviderAuth('anthropic');
    const integration = (await engine.get('/api/integration/anthropic')) as { data: { connections: unknown[] } };
    expect(integration.data.connections).toEqual([]);
    expect((await client.listProviderCatalog()).connected).not.toContain('anthropic');
    // Removing again finds nothing to remove and is not an error.
    await client.removeProviderAuth('anthropic');
  }, 60000);

  test("a slash command's expanded template reaches the model inside the conversation", async () => {
    const id = await newSession();
    expect((await client.listCommands()).find((c) => c.name === 'say-back')?.template).toBe('SAY:expanded $ARGUMENTS');
    await client.runCommand(id, 'say-back', 'the fish');
    await find(id, 'text.updated', (e) => e.text.includes('expanded the fish'));
    await find(id, 'session.idle');
    const log = readFileSync(`${engine.folder}/model-requests.jsonl`, 'utf8');
    expect(log).toContain('SAY:expanded the fish');
    const history = await client.getMessages(id);
    expect(history.filter((m) => m.role === 'user').map((m) => (m.parts[0] as { text?: string }).text)).toEqual(['SAY:expanded the fish']);
    await expect(client.runCommand(id, 'no-such-command', '')).rejects.toThrow('Failed to run /no-such-command (the runtime has no such command)');
  }, 120000);

  test('what the engine cannot do is refused with a sentence', async () => {
    const id = await newSession();
    await client.sendPrompt(id, 'SAY:something to compress');
    await find(id, 'session.idle');
    // The premise: the engine refuses compaction with 503.
    const raw = await fetch(`${engine.baseUrl}/api/session/${id}/compact`, {
      method: 'POST',
      headers: { ...engine.headers(), 'Content-Type': 'application/json' },
      body: '{}',
    });
    expect(raw.status).toBe(503);
    await expect(client.compactSession(id, MODEL)).rejects.toThrow(COMPACT_UNAVAILABLE);
    await expect(client.runShell(id, 'ls')).rejects.toThrow(SHELL_LINE_REFUSED);
    expect((await client.getMessages(id)).filter((m) => m.role === 'user')).toHaveLength(1);
  }, 120000);

  test("a fork carries the parent's turns up to the fork point into its first model request", async () => {
    const parent = await newSession();
    await client.sendPrompt(parent, 'SAY:parent turn FORK-PARENT-MARK');
    await find(parent, 'session.idle');
    const later = await client.sendPrompt(parent, 'SAY:after the fork point FORK-LATER-MARK');
    await find(parent, 'text.updated', (e) => e.text.includes('FORK-LATER-MARK'));
    await until('the second turn to end', async () => ((await client.activeSessions()).has(parent) ? undefined : true));
    const child = await client.forkSession(parent, later);
    expect(child).not.toBe(parent);
    const copied = await client.getMessages(child);
    expect(copied.filter((m) => m.role === 'user').map((m) => (m.parts[0] as { text?: string }).text)).toEqual(['SAY:parent turn FORK-PARENT-MARK']);
    // The parent is as it was.
    expect((await client.getMessages(parent)).filter((m) => m.role === 'user')).toHaveLength(2);
    await client.bindModel(child, MODEL);
    await client.sendPrompt(child, 'SAY:first in the fork FORK-CHILD-MARK');
    await find(child, 'session.idle');
    const first = readFileSync(`${engine.folder}/model-requests.jsonl`, 'utf8')
      .split('\n')
      .find((l) => l.includes('FORK-CHILD-MARK'));
    expect(first).toContain('FORK-PARENT-MARK');
    expect(first).not.toContain('FORK-LATER-MARK');
  }, 120000);

  test('a custom provider, its region and the cleared guessed limits are written to the configuration', async () => {
    const access = engine.configAccessor();
    await access.patch({
      provider: {
        guessed: {
          npm: '@ai-sdk/openai-compatible',
          name: 'Guessed',
          options: { baseURL: `http://127.0.0.1:${engine.modelPort}/v1` },
          models: { 'g-model': { name: 'G', limit: { context: 128000, output: 0 } }, sized: { limit: { context: 64000, output: 0 } } },
        },
      },
    });
    await client.addCustomProvider('mine', {
      name: 'Mine',
      baseURL: `http://127.0.0.1:${engine.modelPort}/v1`,
      apiKey: 'loopback',
      models: [{ id: 'm-one', context: 32000 }],
    });
    await client.setProviderRegion('mine', 'eu-west-1');
    expect(await client.getProviderRegion('mine')).toBe('eu-west-1');
    expect(await client.getProviderRegion('amazon-bedrock')).toBe('');
    expect(await client.clearDefaultCustomModelContextLimits()).toBe(1);
    expect(await client.clearDefaultCustomModelContextLimits()).toBe(0);
    await expect(client.addCustomProvider('bad id/..', { name: 'x', baseURL: 'http://x', models: [] })).rejects.toThrow(/not a valid id/);
    const file = await access.read();
    expect(file.provider).toMatchObject({
      mine: {
        name: 'Mine',
        options: { baseURL: expect.any(String), apiKey: 'loopback', region: 'eu-west-1' },
        models: { 'm-one': { name: 'm-one', limit: { context: 32000, output: 0 } } },
      },
      guessed: { models: { 'g-model': { limit: { context: 0, output: 0 } }, sized: { limit: { context: 64000 } } } },
    });
  }, 180000);
});
