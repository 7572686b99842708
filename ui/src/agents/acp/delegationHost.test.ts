import { afterEach, describe, expect, it } from 'vitest';
import { installWindow, uninstallWindow } from '../../test/fakeWindow';

function memory(entries: Record<string, string> = {}): Storage {
  const map = new Map(Object.entries(entries));
  return {
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
  } as Storage;
}

afterEach(() => uninstallWindow());

// Importing the stores is slow on a loaded machine.
describe('delegation over stored bindings', { timeout: 20000 }, () => {
  it('reads the parent account from its binding, knows registered accounts, and keeps a child binding that survives reading back', async () => {
    const host = installWindow({ desktop: true });
    const { AGENTS_KEY } = await import('./agents');
    const { BINDINGS_KEY, readBindings } = await import('./bindings');
    const { delegationHost } = await import('./delegationHost');
    const store = memory({
      [BINDINGS_KEY]: JSON.stringify({
        p1: { agentId: 'cli-claude-code~me', title: 'p', directory: '/w' },
        t1: { agentId: 'cli-codex~w', title: 't', directory: '/w', taskId: 'task-old' },
      }),
      [AGENTS_KEY]: JSON.stringify([
        { id: 'cli-codex~w', command: 'codex-acp' },
        { id: 'plain', command: 'x' },
      ]),
    });
    const ports = delegationHost(store);
    expect(ports.parent('p1')).toEqual({ accountId: 'cli-claude-code~me', directory: '/w', isTask: false });
    expect(ports.parent('t1')?.isTask).toBe(true);
    expect(ports.parent('nobody')).toBeNull();
    expect([ports.accountRegistered('cli-codex~w'), ports.accountRegistered('plain'), ports.accountRegistered('cli-codex~gone')]).toEqual([true, false, false]);

    const task = {
      id: 'task-a',
      state: 'starting' as const,
      parentSessionId: 'p1',
      accountId: 'cli-codex~w',
      role: 'reviewer',
      directory: '/w',
      text: 'x'.repeat(100),
    };
    ports.saveChild('c1', task, 'quamor-task-00ff');
    const saved = readBindings(store).c1;
    expect(saved).toMatchObject({
      agentId: 'cli-codex~w',
      jobAgent: 'reviewer',
      toolsKey: 'quamor-task-00ff',
      parentSessionId: 'p1',
      taskId: 'task-a',
      delegateAccountId: null,
    });
    expect(saved.title).toHaveLength(80);

    host.answers.set('revoke_acp_tools', () => null);
    await ports.discardChild('c1', 'quamor-task-00ff');
    expect(readBindings(store).c1).toBeUndefined();
    expect(readBindings(store).p1).toBeDefined();
    expect(host.calls.find((c) => c.cmd === 'revoke_acp_tools')?.args).toEqual({ key: 'quamor-task-00ff' });
  });
});
