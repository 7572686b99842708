// The web-client road: token pickup from the address, the bearer header, error answers,
// the 401 handler and the gateway routes of the wrappers.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { installWindow, uninstallWindow, type FakeHost } from '../test/fakeWindow';

afterEach(() => uninstallWindow());

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });

describe('token pickup', () => {
  test.each([
    ['fragment wins over query, both leave the address', '/live?token=fromquery#token=fromhash', 'fromhash'],
    ['query when the fragment has none', '/live?token=%20q1%20', 'q1'],
    ['nothing without a token', '/live?x=1', null],
    ['a blank token is ignored', '/live#token=%20%20', null],
  ])('%s', async (_name, at, stored) => {
    const host = installWindow({ web: true, href: 'http://127.0.0.1:4000' + at });
    const gw = await import('./gateway');
    gw.adoptGatewayTokenFromUrl();
    expect(localStorage.getItem('tw_gateway_token')).toBe(stored);
    expect(host.replaced).toEqual(stored ? ['http://127.0.0.1:4000/live'] : []);
  });

  test('the desktop shell and the cloud web client never take a token from the address', async () => {
    for (const opts of [{ desktop: true }, { cloudWeb: true }]) {
      installWindow({ ...opts, href: 'http://127.0.0.1:4000/live#token=t' });
      const gw = await import('./gateway');
      gw.adoptGatewayTokenFromUrl();
      expect(localStorage.getItem('tw_gateway_token')).toBeNull();
    }
  });
});

describe('requests', () => {
  test('gatewayGet sends the bearer token and reads JSON or text by content type', async () => {
    const host = installWindow({ web: true });
    localStorage.setItem('tw_gateway_token', 'tok');
    const gw = await import('./gateway');
    host.fetchAnswer = (url) => (url.endsWith('/json') ? json({ a: 1 }) : new Response('plain'));
    await expect(gw.gatewayGet('/v1/json')).resolves.toEqual({ a: 1 });
    await expect(gw.gatewayGet('/v1/text')).resolves.toBe('plain');
    expect(host.fetches[0].url).toBe('http://127.0.0.1:4000/v1/json');
    expect((host.fetches[0].init?.headers as Record<string, string>).Authorization).toBe('Bearer tok');
  });

  test.each([
    ['the answer’s error field', json({ error: 'No such project.' }, 404), 'No such project.'],
    ['HTTP and the status without one', json({ other: 1 }, 500), 'HTTP 500'],
    ['HTTP and the status for a body that is not JSON', new Response('<html>', { status: 502 }), 'HTTP 502'],
  ])('an error answer becomes %s', async (_name, response, message) => {
    const host = installWindow({ web: true });
    host.fetchAnswer = () => response;
    const gw = await import('./gateway');
    await expect(gw.gatewayPost('/v1/x', { a: 1 })).rejects.toThrow(message);
  });

  test('gatewayPost sends an empty object for a missing body; outside the web client nothing is sent', async () => {
    const host = installWindow({ web: true });
    const gw = await import('./gateway');
    await gw.gatewayPost('/v1/biomes/sync');
    expect(host.fetches[0].init?.body).toBe('{}');
    const desk = installWindow({ desktop: true });
    const gw2 = await import('./gateway');
    await expect(gw2.gatewayGet('/v1/x')).resolves.toBeNull();
    expect(desk.fetches).toEqual([]);
  });

  test('private transcripts are read through the gateway; publishing and erasing stay with the desktop', async () => {
    const host = installWindow({ web: true });
    host.fetchAnswer = (url) =>
      url.includes('/copy')
        ? json({ source: '/w', handoff: 'h.md', title: 't' })
        : url.includes('sessionId=')
          ? json({ title: 't', transcript: '# t', revision: 'r1' })
          : json({ scope: 'me', transcripts: [] });
    const { agentTranscript } = await import('./commands/history');
    await expect(agentTranscript({ action: 'list' })).resolves.toEqual({ scope: 'me', transcripts: [] });
    await expect(agentTranscript({ action: 'read', scope: 'me', engine: 'codex', sessionId: 's 1' })).resolves.toMatchObject({ revision: 'r1' });
    await agentTranscript({ action: 'copy', scope: 'me', engine: 'codex', sessionId: 's1' });
    expect(host.fetches.map((f) => `${f.init?.method ?? 'GET'} ${f.url.replace('http://127.0.0.1:4000', '')}`)).toEqual([
      'GET /v1/agent-transcripts',
      'GET /v1/agent-transcripts?scope=me&engine=codex&sessionId=s+1',
      'POST /v1/agent-transcripts/copy',
    ]);
    for (const action of ['publish', 'forget']) {
      await expect(agentTranscript({ action, engine: 'codex', sessionId: 's1' })).rejects.toThrow(
        'A transcript can only be published or erased by the desktop holding its session.',
      );
    }
    host.fetchAnswer = () => new Response('', { status: 200 });
    await expect(agentTranscript({ action: 'list' })).rejects.toThrow('Private history is unavailable.');
    expect(host.calls).toEqual([]);
  });

  test('the cloud web client talks to /app/api', async () => {
    const host = installWindow({ cloudWeb: true });
    const gw = await import('./gateway');
    await gw.gatewayGet('/v1/projects');
    expect(host.fetches[0].url).toBe('http://127.0.0.1:4000/app/api/v1/projects');
  });
});

describe('401 answers', () => {
  async function setup(opts: { cloudWeb?: boolean }) {
    const host = installWindow({ web: true, ...opts, href: 'http://127.0.0.1:4000/files?x=1' });
    host.fetchAnswer = () => new Response('', { status: 401 });
    localStorage.setItem('tw_gateway_token', 'tok');
    const gw = await import('./gateway');
    const callback = vi.fn();
    gw.onGatewayUnauthorized(callback);
    gw.installUnauthorizedHandler();
    gw.installUnauthorizedHandler(); // a second install must not wrap twice
    return { host, callback, fetch: (window as unknown as { fetch: typeof fetch }).fetch };
  }

  test.each([
    ['a relative path', '/v1/whoami', true],
    ['the gateway origin', 'http://127.0.0.1:4000/v1/runs', true],
    ['another origin', 'https://cdn.example.org/img.png', false],
    ['a protocol-relative address (another origin)', '//cdn.example.org/img.png', false],
  ])('from %s', async (_name, url, ours) => {
    const { callback, fetch } = await setup({});
    const response = await fetch(url);
    expect(response.status).toBe(401); // handed back unchanged
    expect(callback).toHaveBeenCalledTimes(ours ? 1 : 0);
    expect(localStorage.getItem('tw_gateway_token')).toBe(ours ? null : 'tok');
  });

  test('the cloud web client goes to its login page with the current address', async () => {
    const { host, callback, fetch } = await setup({ cloudWeb: true });
    await fetch('/app/api/v1/projects');
    expect(host.assigned).toEqual(['/login?next=%2Ffiles%3Fx%3D1']);
    expect(callback).not.toHaveBeenCalled();
  });
});

describe('web routes of the wrappers', () => {
  async function web(answer: (url: string, init?: RequestInit) => Response = () => json({ ok: 1 })) {
    const host: FakeHost = installWindow({ web: true });
    host.fetchAnswer = answer;
    const c = await import('./commands');
    return { host, c };
  }

  test.each([
    [{ action: 'thread', sessionId: 's 1' }, 'GET', '/v1/projects/p%2F1/thread?sessionId=s%201'],
    [{ action: 'members' }, 'GET', '/v1/projects/p%2F1/members'],
    [{ action: 'brainFiles' }, 'GET', '/v1/projects/p%2F1/brain-files'],
    [{ action: 'brainOverview' }, 'GET', '/v1/projects/p%2F1/brain-overview'],
    [{ action: 'brainSearch', query: 'a&b' }, 'GET', '/v1/projects/p%2F1/brain-search?query=a%26b'],
    [{ action: 'brainReading' }, 'GET', '/v1/projects/p%2F1/brain-reading'],
    [{ action: 'brainAdd', paths: ['x'] }, 'POST', '/v1/projects/p%2F1/brain'],
    [{ action: 'publish', sessionId: 's' }, 'POST', '/v1/projects/p%2F1/threads'],
    [{ action: 'invite', email: 'a@b', role: 'viewer' }, 'POST', '/v1/projects/p%2F1/members'],
  ])('biomeRequest %j', async (request, method, path) => {
    const { host, c } = await web();
    await c.biomeRequest('p/1', request);
    expect(host.fetches[0].url).toBe('http://127.0.0.1:4000' + path);
    expect(host.fetches[0].init?.method ?? 'GET').toBe(method);
    if (method === 'POST') expect(JSON.parse(String(host.fetches[0].init?.body))).toEqual(request);
  });

  test('the engine configuration is read and its default model patched through the gateway', async () => {
    const { host, c } = await web(() => json({ model: 'fake/a' }));
    await expect(c.readOpencodeConfig()).resolves.toEqual({ model: 'fake/a' });
    await c.patchOpencodeConfig({ model: 'fake/b' });
    expect(host.fetches.map((f) => [f.init?.method ?? 'GET', f.url])).toEqual([
      ['GET', 'http://127.0.0.1:4000/v1/opencode-config'],
      ['PATCH', 'http://127.0.0.1:4000/v1/opencode-config'],
    ]);
    expect(JSON.parse(String(host.fetches[1].init?.body))).toEqual({ model: 'fake/b' });
  });

  test('an empty biome answer fails except for the reading state', async () => {
    const { c } = await web(() => new Response('', { status: 200 }));
    await expect(c.biomeRequest('p', { action: 'brainReading' })).resolves.toBe('');
    await expect(c.biomeRequest('p', { action: 'brainReadingStop' })).resolves.toBeNull();
    await expect(c.biomeRequest('p', { action: 'members' })).rejects.toThrow('Quamor did not return the biome.');
    await expect(c.syncBiomes()).rejects.toThrow('Quamor did not return the biome sync result.');
    await expect(c.createProject('x')).rejects.toThrow('the gateway did not return the new project');
  });

  test('quamorVevevo finds the biome by its cloud id and asks for its brain', async () => {
    const { host, c } = await web((url) =>
      url.endsWith('/v1/projects') ? json([{ id: 'local-1', name: 'B', path: '/b', webWorkspaceId: 'cloud-9' }]) : json({ points: [] }),
    );
    await expect(c.quamorVevevo('cloud-9')).resolves.toEqual({ points: [] });
    expect(host.fetches[1].url).toBe('http://127.0.0.1:4000/v1/projects/local-1/brain');
    await expect(c.quamorVevevo('unknown')).rejects.toThrow('This biome is unavailable.');
  });

  test('voice status goes to the gateway with the room, and an empty answer fails', async () => {
    const { host, c } = await web(() => new Response('', { status: 200 }));
    await expect(c.quamorVoiceStatus(undefined, 'r 1')).rejects.toThrow('Voice host is unavailable.');
    expect(host.fetches[0].url).toBe('http://127.0.0.1:4000/v1/voice/status?room=r%201');
  });
});
