// The outside-agent registry and starts: damaged entries are dropped, unusable
// conversations are refused with their sentences, and a started agent's events reach the
// conversation store's threads.
import { afterEach, describe, expect, test } from 'vitest';
import { installWindow, uninstallWindow } from '../../test/fakeWindow';
import type { AcpHost, LineEvent } from './transport';

afterEach(() => uninstallWindow());

async function load() {
  installWindow({ desktop: true });
  await (await import('../../i18n')).initTexts();
  return { agents: await import('./agents'), store: await import('../runtimeStore') };
}

describe('the agent registry', { timeout: 20000 }, () => {
  test('entries without id or command and repeated ids are dropped; names default to the command', async () => {
    const { agents } = await load();
    const text = JSON.stringify([
      { id: 'a', command: ' claude-acp ', args: ['--x', 3] },
      { id: 'a', command: 'other' },
      { id: '', command: 'x' },
      { id: 'b', command: '   ' },
      { id: 'c', name: 'Codex', command: 'codex-acp' },
    ]);
    expect(agents.readAgents(text)).toEqual([
      { id: 'a', name: 'claude-acp', command: ' claude-acp ', args: ['--x'] },
      { id: 'c', name: 'Codex', command: 'codex-acp', args: [] },
    ]);
    expect(agents.readAgents('{broken')).toEqual([]);
  });

  test.each([
    ['legacy-unassigned', 'This saved conversation has no recorded agent. Reconnect it to its original agent before continuing.'],
    ['gone', 'The agent this conversation runs on is no longer configured (gone).'],
  ])('a conversation on %s is refused', async (id, message) => {
    const { agents } = await load();
    await expect(agents.startAcpAgent(id, [])).rejects.toThrow(message);
  });

  test("a started agent's updates fold into the conversation's thread", async () => {
    const { agents, store } = await load();
    const lines = new Set<(e: LineEvent) => void>();
    const host: AcpHost = {
      start: async () => ({
        generation: '00000000000000000000000000000001',
        clientId: 'c',
        sequence: 2,
        truncated: false,
        frames: [
          { direction: 'out', line: '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{}}' },
          { direction: 'in', line: '{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":1}}' },
        ],
      }),
      send: async () => {},
      stop: async () => {},
      onLine: (l) => {
        lines.add(l);
        return () => lines.delete(l);
      },
      onExit: () => () => {},
    };
    (await import('../start')).installAgentPorts({ acpHost: host });
    await agents.startAcpAgent('scripted', [{ id: 'scripted', name: 'Scripted', command: 'x', args: [] }]);
    const update = {
      jsonrpc: '2.0',
      method: 'session/update',
      params: { sessionId: 'acp-1', update: { sessionUpdate: 'agent_message_chunk', messageId: 'm1', content: { type: 'text', text: 'From the agent' } } },
    };
    for (const l of lines) l({ agentId: 'scripted', generation: '00000000000000000000000000000001', sequence: 3, line: JSON.stringify(update) });
    await new Promise((r) => setTimeout(r, 0));
    store.flushStreamedText();
    expect(store.useRuntimeStore.getState().threads['acp-1']?.blocks).toMatchObject([{ kind: 'agent', markdown: 'From the agent' }]);
  });

  test('a stop during the start cancels it: the caller is told so and no line but the handshake was written', async () => {
    const { agents } = await load();
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const sent: string[] = [];
    let stops = 0;
    const host: AcpHost = {
      start: async () => {
        await held;
        return { generation: '00000000000000000000000000000002', clientId: 'c', sequence: 0, truncated: false, frames: [] };
      },
      send: async (_a, _g, _c, line) => void sent.push(JSON.parse(line).method),
      stop: async () => void stops++,
      onLine: () => () => {},
      onExit: () => () => {},
    };
    (await import('../start')).installAgentPorts({ acpHost: host });
    const start = agents.startAcpAgent('slow', [{ id: 'slow', name: 'Slow', command: 'x', args: [] }]);
    await new Promise((r) => setTimeout(r, 0));
    agents.stopAcpAgent('slow');
    release();
    await expect(start).rejects.toThrow('Agent startup was cancelled. No message was sent.');
    expect(sent.filter((m) => m !== 'initialize')).toEqual([]);
    expect(agents.acpRuntime('slow')).toBeUndefined();
  });

  test("what the agent protocol lacks is refused with the agent's name, in the interface language", async () => {
    const { agents } = await load();
    const { AcpRuntime } = await import('./runtime');
    const runtime = new AcpRuntime({} as AcpHost, { id: 'a', name: 'Codex · ada@example.org', command: 'x', args: [] });
    await expect(runtime.compactSession()).rejects.toThrow('Codex · ada@example.org does not support compacting sessions');
    await expect(runtime.runShell()).rejects.toThrow('Codex · ada@example.org does not support running a shell command outside a turn');
    await expect(runtime.storeMessage()).rejects.toThrow('Codex · ada@example.org cannot store a message without a reply');
    const { i18n } = await import('../../i18n');
    await i18n.changeLanguage('fr');
    try {
      await expect(runtime.revert()).rejects.toThrow('Codex · ada@example.org ne permet pas d’annuler des messages');
    } finally {
      await i18n.changeLanguage('en');
    }
    expect(agents.agentDisplayName('unknown')).toBe('');
  });
});
