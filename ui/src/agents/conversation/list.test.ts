// The conversation list with a scripted engine.
import { afterEach, describe, expect, test } from 'vitest';
import { uninstallWindow } from '../../test/fakeWindow';
import { until } from '../../test/realEngine';
import { scriptedStore as setup } from '../../test/conversationStore';
import { keepUnchanged } from './list';

afterEach(() => uninstallWindow());

describe('the conversation list', { timeout: 20000 }, () => {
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
});

describe('a list asked again', () => {
  const row = (id: string, title: string, updated = 2) => ({
    id,
    title,
    directory: '/w',
    created: 1,
    updated,
    archived: 0,
    metadata: { vexa: { space: 'work' } },
  });
  test.each([
    ['nothing changed', [row('a', 'A'), row('b', 'B')], { list: true, a: true, b: true }],
    ['one row changed its time', [row('a', 'A', 3), row('b', 'B')], { list: false, a: false, b: true }],
    ['a row was added', [row('c', 'C'), row('a', 'A'), row('b', 'B')], { list: false, a: true, b: true }],
    ['the rows changed order', [row('b', 'B'), row('a', 'A')], { list: false, a: true, b: true }],
    ['a row left', [row('b', 'B')], { list: false, a: null, b: true }],
  ])('%s: unchanged rows keep their objects', (_what, next, want) => {
    const was = [row('a', 'A'), row('b', 'B')];
    const got = keepUnchanged(was, next);
    expect(got).toEqual(next);
    expect(got === was).toBe(want.list);
    const a = got.find((r) => r.id === 'a');
    expect(a ? a === was[0] : null).toBe(want.a);
    expect(got.find((r) => r.id === 'b') === was[1]).toBe(want.b);
  });
});
