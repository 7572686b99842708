// The file browser's reads in the gateway web client: each wrapper asks the gateway path
// with its inputs as query keys (the bearer token attached), reads the answer the gateway
// gives, and rejects with the gateway's own sentence when it refuses.
import { afterEach, describe, expect, test } from 'vitest';
import { installWindow, uninstallWindow } from '../test/fakeWindow';

afterEach(() => uninstallWindow());

type Commands = typeof import('./commands');
const json = (value: unknown, status = 200) => new Response(JSON.stringify(value), { status, headers: { 'content-type': 'application/json; charset=utf-8' } });
const entry = { path: 'a/b.csv', name: 'b.csv', isDir: false, size: 3, modified: 1 };

// [what, call, expected path and query, gateway answer, expected result]
const ROUTES: [string, (c: Commands) => Promise<unknown>, string, unknown, unknown][] = [
  ['listing a base folder', (c) => c.listDir('a b', 'base'), '/v1/fs/list?path=a+b&root=base', [entry], [entry]],
  [
    'listing a conversation folder',
    (c) => c.listDir('', 'workspace', '/lib/sessions/s1'),
    '/v1/fs/list?path=&root=workspace&dir=%2Flib%2Fsessions%2Fs1',
    [],
    [],
  ],
  [
    'searching saved results',
    (c) => c.queryArtifactsCmd({ search: 'fig&1', offset: 50, limit: 50, scope: 'projects/p' }),
    `/v1/artifacts/query?q=${encodeURIComponent('{"search":"fig&1","offset":50,"limit":50,"scope":"projects/p"}').replace(/%20/g, '+')}`,
    { rows: [{ workspace: '/w', path: 'f.png', version: 2 }], total: 7 },
    { rows: [{ workspace: '/w', path: 'f.png', version: 2 }], total: 7 },
  ],
  [
    'a search answer without rows',
    (c) => c.queryArtifactsCmd({ search: 'x', offset: 0, limit: 50 }),
    `/v1/artifacts/query?q=${encodeURIComponent('{"search":"x","offset":0,"limit":50}')}`,
    {},
    { rows: [], total: 0 },
  ],
  [
    'the versions of a file',
    (c) => c.artifactVersionsCmd('/w s', 'out/f.png'),
    '/v1/artifacts/versions?workspace=%2Fw+s&path=out%2Ff.png',
    [{ version: 1, ts: 5 }],
    [{ version: 1, ts: 5 }],
  ],
  [
    'the saved copy of a version',
    (c) => c.artifactSnapshotPathCmd('/w', 'f.png', 3),
    '/v1/artifacts/snapshot?workspace=%2Fw&path=f.png&version=3',
    '/lib/.snap/f.png',
    '/lib/.snap/f.png',
  ],
  ['a version compared', (c) => c.artifactCompareCmd('/w', 'f.png', 3), '/v1/artifacts/compare?workspace=%2Fw&path=f.png&version=3', false, false],
  ['the base folder', (c) => c.workspaceBase(), '/v1/artifacts/base', '/lib', '/lib'],
  [
    'a file of a biome, read exactly',
    (c) => c.readDetachedArtifact('/lib/Cell culture', 'experiments/a/experiment.json'),
    '/v1/fs/artifact?dir=%2Flib%2FCell+culture&path=experiments%2Fa%2Fexperiment.json',
    { path: 'experiments/a/experiment.json', mime: 'application/json', encoding: 'utf8', data: '{}', size: 2 },
    { path: 'experiments/a/experiment.json', mime: 'application/json', encoding: 'utf8', data: '{}', size: 2 },
  ],
];

describe('the file browser through the gateway', () => {
  test.each(ROUTES)('%s', async (_what, run, path, answer, expected) => {
    const host = installWindow({ web: true });
    localStorage.setItem('tw_gateway_token', 'tok');
    host.fetchAnswer = () => json(answer);
    const c = await import('./commands');
    expect(await run(c)).toEqual(expected);
    expect(host.fetches.map((f) => f.url)).toEqual([`http://127.0.0.1:4000${path}`]);
    expect((host.fetches[0]?.init?.headers as Record<string, string>).Authorization).toBe('Bearer tok');
  });

  test('a refusal rejects with the gateway sentence; the base folder reads as none', async () => {
    const host = installWindow({ web: true });
    host.fetchAnswer = () => json({ error: 'dir is outside the workspace' }, 400);
    const c = await import('./commands');
    await expect(c.listDir('', 'workspace', '/tmp')).rejects.toThrow('dir is outside the workspace');
    host.fetchAnswer = () => json({ error: 'saved version unavailable' }, 404);
    await expect(c.artifactSnapshotPathCmd('/w', 'f', 9)).rejects.toThrow('saved version unavailable');
    host.fetchAnswer = () => json({ error: 'no base' }, 500);
    expect(await c.workspaceBase()).toBeNull();
  });

  test('the desktop window still calls its commands and fetches nothing', async () => {
    const host = installWindow({ desktop: true });
    host.answers.set('list_dir', () => [entry]);
    const c = await import('./commands');
    expect(await c.listDir('a', 'base')).toEqual([entry]);
    expect(host.calls[0]).toEqual({ cmd: 'list_dir', args: { rel: 'a', root: 'base' } });
    expect(host.fetches).toEqual([]);
  });
});
