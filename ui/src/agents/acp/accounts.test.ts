import { afterEach, describe, expect, it } from 'vitest';
import { MemoryStorage, installWindow, uninstallWindow } from '../../test/fakeWindow';

afterEach(() => uninstallWindow());

const account = (id: string, email: string, connected = true) => ({ id, kind: 'codex', email, orgId: null, plan: null, addedAtMs: 1, connected });

// The first test pays for importing the stores, which is slow on a loaded machine.
describe('agent accounts', { timeout: 20000 }, () => {
  it('registers an agent for every account with an e-mail, once, and keeps the other agents', async () => {
    const host = installWindow({ desktop: true });
    host.answers.set('agent_accounts', () => ({
      installed: true,
      nodeAvailable: true,
      adapterReady: true,
      accounts: [account('a1', 'me@lab.org'), account('a2', ''), account('bad id', 'x@y.z')],
    }));
    const { loadAccounts } = await import('./accounts');
    const { AGENTS_KEY, readAgents } = await import('./agents');
    const store = new MemoryStorage();
    store.setItem(AGENTS_KEY, JSON.stringify([{ id: 'mine', command: 'my-agent' }]));
    await loadAccounts('codex', store);
    await loadAccounts('codex', store);
    expect(readAgents(store.getItem(AGENTS_KEY))).toEqual([
      { id: 'mine', name: 'my-agent', command: 'my-agent', args: [] },
      { id: 'cli-codex~a1', name: 'me@lab.org', command: 'quamor-account', args: [] },
    ]);
  });

  it('fails with its sentence when the registry cannot keep the entry', async () => {
    const host = installWindow({ desktop: true });
    host.answers.set('agent_accounts', () => ({ installed: true, nodeAvailable: true, adapterReady: true, accounts: [account('a1', 'me@lab.org')] }));
    const { loadAccounts } = await import('./accounts');
    const full = { getItem: () => null, setItem: () => {} };
    await expect(loadAccounts('claude', full)).rejects.toThrow("Could not save the account's conversation routing. Free some local storage and retry.");
  });

  it.each<[string, string | null, string[], boolean, string | null]>([
    ['the active agent when it is a connected account', 'cli-codex~b', ['a', 'b'], true, 'cli-codex~b'],
    ['the only connected account otherwise', 'opencode', ['a'], true, 'cli-codex~a'],
    ['none among several', null, ['a', 'b'], true, null],
    ['none without a ready adapter', null, ['a'], false, null],
  ])('a new conversation takes %s', async (_name, active, ids, ready, expected) => {
    installWindow({ desktop: true });
    const { accountForNewConversation } = await import('./accounts');
    const view = {
      installed: true,
      nodeAvailable: true,
      adapterReady: ready,
      accounts: [...ids.map((i) => account(i, `${i}@x.y`)), account('off', 'o@x.y', false)],
    };
    expect(accountForNewConversation('codex', view, active)).toBe(expected);
  });

  it('a transcript from another device continues on the remembered account of its kind, never one without an e-mail, and on none in a web client', async () => {
    const host = installWindow({ desktop: true });
    host.answers.set('agent_accounts', (args) =>
      (args as { kind: string }).kind === 'claude'
        ? { installed: true, nodeAvailable: true, adapterReady: true, accounts: [account('c1', 'me@lab.org'), account('c2', 'two@lab.org'), account('c3', '')] }
        : { installed: true, nodeAvailable: true, adapterReady: true, accounts: [account('x1', ''), account('x2', 'me@lab.org')] },
    );
    const { preferredAccount, ACTIVE_AGENT_KEY } = await import('./accounts');
    const store = new MemoryStorage();
    store.setItem(ACTIVE_AGENT_KEY, 'cli-claude-code~c2');
    await expect(preferredAccount('claude-code', false, store)).resolves.toBe('cli-claude-code~c2');
    store.setItem(ACTIVE_AGENT_KEY, 'cli-claude-code~c3');
    await expect(preferredAccount('claude-code', false, store)).resolves.toBeNull();
    await expect(preferredAccount('codex', false, store)).resolves.toBe('cli-codex~x2');
    await expect(preferredAccount('codex', true, store)).resolves.toBeNull();
    expect(host.calls.filter((c) => c.cmd === 'agent_accounts')).toHaveLength(3);
  });
});
