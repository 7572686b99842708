// Engine requests through the backend, one-time file addresses and JupyterLab links.
import { afterEach, describe, expect, test } from 'vitest';
import { installWindow, uninstallWindow } from '../test/fakeWindow';
import { jupyterStatus } from '../test/answers';

afterEach(() => uninstallWindow());

describe('engineFetch', () => {
  test('sends the request as text and answers with the engine status, headers and body', async () => {
    const host = installWindow({ desktop: true });
    host.answers.set('library_runtime_request', () => ({ status: 201, headers: { 'x-a': '1' }, body: '{"id":"s1"}' }));
    const { engineFetch } = await import('./library');
    const response = await engineFetch('http://127.0.0.1:4096/session', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ title: 't' }),
    });
    expect(host.calls[0]).toEqual({
      cmd: 'library_runtime_request',
      args: {
        url: 'http://127.0.0.1:4096/session',
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: '{"title":"t"}',
      },
    });
    expect(response.status).toBe(201);
    expect(response.headers.get('x-a')).toBe('1');
    await expect(response.json()).resolves.toEqual({ id: 's1' });
  });

  test.each([204, 205, 304])('a %i answer has an empty body', async (status) => {
    const host = installWindow({ desktop: true });
    host.answers.set('library_runtime_request', () => ({ status, headers: {}, body: 'ignored' }));
    const { engineFetch } = await import('./library');
    const response = await engineFetch('http://127.0.0.1:4096/x', { method: 'DELETE' });
    expect(response.status).toBe(status);
    await expect(response.text()).resolves.toBe('');
  });

  test('an aborted request is refused before the call, and its late answer is dropped', async () => {
    const host = installWindow({ desktop: true });
    const { engineFetch } = await import('./library');
    const early = new AbortController();
    early.abort();
    await expect(engineFetch('http://127.0.0.1:4096/x', { signal: early.signal })).rejects.toBeDefined();
    expect(host.calls).toHaveLength(0);
    const late = new AbortController();
    host.answers.set('library_runtime_request', () => {
      late.abort();
      return { status: 200, headers: {}, body: '' };
    });
    await expect(engineFetch('http://127.0.0.1:4096/x', { signal: late.signal })).rejects.toBeDefined();
  });
});

describe('fileUrl', () => {
  test('the web client trades a ticket for a one-time address', async () => {
    const host = installWindow({ web: true });
    localStorage.setItem('tw_gateway_token', 'tok');
    host.fetchAnswer = () => new Response(JSON.stringify({ ticket: 'a/b' }), { headers: { 'content-type': 'application/json' } });
    const { fileUrl } = await import('./library');
    await expect(fileUrl('data.csv', 'workspace', '/biome')).resolves.toBe('http://127.0.0.1:4000/v1/fs/read?ticket=a%2Fb');
    expect(host.fetches[0].url).toBe('http://127.0.0.1:4000/v1/fs/ticket?path=data.csv&root=workspace&dir=%2Fbiome');
    host.fetchAnswer = () => new Response('', { status: 403 });
    await expect(fileUrl('data.csv')).resolves.toBeNull();
  });

  test('the desktop shell asks for a detached preview inside a folder, else a scoped one', async () => {
    const host = installWindow({ desktop: true });
    const { fileUrl } = await import('./library');
    await fileUrl('a.png', undefined, '/biome');
    await fileUrl('a.png', 'home', '/biome');
    expect(host.calls).toEqual([
      { cmd: 'preview_detached_url', args: { directory: '/biome', path: 'a.png' } },
      { cmd: 'preview_url', args: { path: 'a.png', root: 'home' } },
    ]);
  });
});

test('openJupyterLab opens the lab at the path with the token', async () => {
  const host = installWindow({ desktop: true });
  host.answers.set('jupyter_status', () => jupyterStatus({ installed: true }));
  host.answers.set('start_jupyter', () => jupyterStatus({ running: true, url: 'http://127.0.0.1:8888', token: 't k' }));
  const { openJupyterLab } = await import('./library');
  await expect(openJupyterLab(' /notes/my run.ipynb ')).resolves.toBe(true);
  expect(host.calls.at(-1)).toEqual({
    cmd: 'open_url',
    args: { url: 'http://127.0.0.1:8888/lab/tree/notes/my%20run.ipynb?token=t%20k' },
  });
  host.answers.set('jupyter_status', () => jupyterStatus({ installed: false }));
  await expect(openJupyterLab()).resolves.toBe(false);
});
