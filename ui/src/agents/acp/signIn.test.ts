import { afterEach, describe, expect, it } from 'vitest';
import { installWindow, uninstallWindow } from '../../test/fakeWindow';

afterEach(() => uninstallWindow());

// The shell's event bridge, recording subscriptions so a test can fire backend events.
function withEvents() {
  const host = installWindow({ desktop: true });
  const subs = new Map<string, Set<(e: unknown) => void>>();
  const bridge = (globalThis as unknown as { window: { __vexa: Record<string, unknown> } }).window.__vexa;
  bridge.listen = (name: string, cb: (e: unknown) => void) => {
    if (!subs.has(name)) subs.set(name, new Set());
    subs.get(name)!.add(cb);
    return () => subs.get(name)!.delete(cb);
  };
  const fire = (name: string, payload: unknown) => {
    for (const cb of subs.get(name) ?? []) cb({ event: name, id: 0, payload });
  };
  return { host, fire, subs };
}

describe('account sign-in', () => {
  it.each<[string, boolean]>([
    ['https://claude.ai/oauth/authorize?code=true&state=x', true],
    ['https://auth.openai.com/oauth/authorize?client_id=a', true],
    ['http://claude.ai/oauth', false],
    ['https://user:pw@claude.ai/oauth', false],
    ['https://claude.ai.evil.example/oauth', false],
    ['https://evil.example/?next=https://claude.ai', false],
    ['not a url', false],
  ])('passes the link %s on: %s', async (url, ok) => {
    installWindow({ desktop: true });
    const { signInLink } = await import('./signIn');
    expect(signInLink(url)).toBe(ok ? url : null);
  });

  it('replays a link sent before the login id was known, ignores other logins, and stops listening when done', async () => {
    const { host, fire, subs } = withEvents();
    host.answers.set('agent_account_login', () => {
      // The backend reports the link while the login call is still answering.
      fire('agent-login:link', { loginId: 'other', url: 'https://claude.ai/other' });
      fire('agent-login:link', { loginId: 'l1', url: 'https://claude.ai/oauth?x=1' });
      return 'l1';
    });
    const { AccountSignIn } = await import('./signIn');
    const links: string[] = [];
    const done: unknown[] = [];
    const s = await AccountSignIn.start('claude', null, { onLink: (u) => links.push(u), onDone: (p) => done.push(p) });
    expect(s.id).toBe('l1');
    expect(links).toEqual(['https://claude.ai/oauth?x=1']);
    fire('agent-login:link', { loginId: 'l1', url: 'https://phish.example/login' });
    fire('agent-login:done', { loginId: 'l1', ok: true, email: 'a@b.c' });
    fire('agent-login:link', { loginId: 'l1', url: 'https://claude.ai/late' });
    expect(links).toHaveLength(1);
    expect(done).toEqual([{ loginId: 'l1', ok: true, email: 'a@b.c' }]);
    expect([...subs.values()].every((set) => set.size === 0)).toBe(true);
  });

  it('cancelling stops listening and cancels the login in the backend; a refused login leaves no listener', async () => {
    const { host, subs } = withEvents();
    host.answers.set('agent_account_login', () => 'l2');
    const { AccountSignIn } = await import('./signIn');
    const s = await AccountSignIn.start('codex', 'acc', { onLink: () => {}, onDone: () => {} });
    await s.cancel();
    expect(host.calls.find((c) => c.cmd === 'agent_account_login_cancel')?.args).toEqual({ loginId: 'l2' });
    expect(host.calls.find((c) => c.cmd === 'agent_account_login')?.args).toEqual({ kind: 'codex', accountId: 'acc' });
    host.answers.set('agent_account_login', () => {
      throw 'The adapter is not installed.';
    });
    await expect(AccountSignIn.start('codex', null, { onLink: () => {}, onDone: () => {} })).rejects.toBe('The adapter is not installed.');
    expect([...subs.values()].every((set) => set.size === 0)).toBe(true);
  });
});
