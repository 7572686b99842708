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
    agents.setAcpHost(host);
    await agents.startAcpAgent('scripted', [{ id: 'scripted', name: 'Scripted', command: 'x', args: [] }]);
    const update = { jsonrpc: '2.0', method: 'session/update', params: { sessionId: 'acp-1', update: { sessionUpdate: 'agent_message_chunk', messageId: 'm1', content: { type: 'text', text: 'From the agent' } } } };
    for (const l of lines) l({ agentId: 'scripted', generation: '00000000000000000000000000000001', sequence: 3, line: JSON.stringify(update) });
    await new Promise((r) => setTimeout(r, 0));
    store.flushStreamedText();
    expect(store.useRuntimeStore.getState().threads['acp-1']?.blocks).toMatchObject([{ kind: 'agent', markdown: 'From the agent' }]);
  });
});
