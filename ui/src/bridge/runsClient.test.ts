// The runs index as each host reaches it: the desktop window by command, the gateway web
// client by its "/v1" paths (with the bearer token), anything else not at all, and every
// failure as an empty page or no log.
import { afterEach, describe, expect, test } from 'vitest';
import { installWindow, uninstallWindow } from '../test/fakeWindow';
import { runRecord } from '../test/answers';

afterEach(() => uninstallWindow());

const page = {
  rows: [runRecord({ runId: 'r1', ts: 1, status: 'ok', command: 'c' })],
  total: 1,
  facets: { status: [{ value: 'ok', count: 1 }], surface: [] },
  next: { ts: 1, rowid: 9 },
};

describe('the gateway web client', () => {
  test('asks /v1/runs/query with the query as encoded JSON and the token', async () => {
    const host = installWindow({ web: true });
    localStorage.setItem('tw_gateway_token', 'tok');
    host.fetchAnswer = () => new Response(JSON.stringify(page), { headers: { 'content-type': 'application/json' } });
    const { queryRuns, runLogPath } = await import('./runsClient');
    const answer = await queryRuns({ search: 'a b&c', limit: 50, status: 'failed' });
    expect(answer).toEqual(page);
    expect(host.fetches[0]?.url).toBe(`http://127.0.0.1:4000/v1/runs/query?q=${encodeURIComponent('{"search":"a b&c","limit":50,"status":"failed"}')}`);
    expect((host.fetches[0]?.init?.headers as Record<string, string>).Authorization).toBe('Bearer tok');
    expect(runLogPath('a/b+c')).toBe('/v1/runs/log?hash=a%2Fb%2Bc');
  });

  test('an error answer or a body that is no page reads as the empty page; a failed log as null', async () => {
    const host = installWindow({ web: true });
    const { queryRuns, readLog } = await import('./runsClient');
    host.fetchAnswer = () => new Response('{"error":"boom"}', { status: 500, headers: { 'content-type': 'application/json' } });
    expect(await queryRuns({ search: '', limit: 50 })).toEqual({ rows: [], total: 0, facets: { status: [], surface: [] } });
    expect(await readLog('h')).toBeNull();
    host.fetchAnswer = () => new Response('{"rows":5}', { headers: { 'content-type': 'application/json' } });
    expect((await queryRuns({ search: '', limit: 50 })).rows).toEqual([]);
  });
});

describe('the desktop window and other pages', () => {
  test('the desktop asks query_runs_cmd; a failing command gives the empty page', async () => {
    const host = installWindow({ desktop: true });
    host.answers.set('query_runs_cmd', () => page);
    const { queryRuns, readLog } = await import('./runsClient');
    expect((await queryRuns({ search: '', limit: 50 })).next).toEqual({ ts: 1, rowid: 9 });
    host.answers.set('query_runs_cmd', () => {
      throw 'The command query_runs_cmd is not available in this build of Quamor yet.';
    });
    expect((await queryRuns({ search: '', limit: 50 })).rows).toEqual([]);
    host.answers.set('read_run_log', () => {
      throw 'no such log';
    });
    expect(await readLog('h')).toBeNull();
  });

  test('a page that is neither asks nothing', async () => {
    const host = installWindow();
    const { queryRuns } = await import('./runsClient');
    expect((await queryRuns({ search: '', limit: 50 })).rows).toEqual([]);
    expect(host.fetches).toEqual([]);
  });
});

describe('one run by its id', () => {
  test('the index row wins; without one the plain run list stands in; neither gives none', async () => {
    const host = installWindow({ desktop: true });
    host.answers.set('query_runs_cmd', () => page);
    host.answers.set('list_runs', () => [runRecord({ runId: 'r2', command: 'python fit.py', ts: 7, status: 'failed' })]);
    const { findRun } = await import('./runsClient');
    expect((await findRun('r1'))?.command).toBe('c');
    expect(host.calls.map((c) => c.cmd)).toEqual(['query_runs_cmd']);
    host.answers.set('query_runs_cmd', () => {
      throw 'The command query_runs_cmd is not available in this build of Quamor yet.';
    });
    expect(await findRun('r2')).toEqual(runRecord({ runId: 'r2', command: 'python fit.py', ts: 7, status: 'failed' }));
    expect(await findRun('r3')).toBeNull();
    host.answers.set('list_runs', () => Promise.reject('no index'));
    expect(await findRun('r2')).toBeNull();
  });
});
