// Re-attaching to outside agents at start-up: a conversation whose prompt still runs in
// the journal gets its thread back and shows as running, and retained turns the host marked
// interrupted or failed are shown and held from delivery, without anything being resent.
import { describe, expect, test } from 'vitest';
import { MemoryStorage } from '../../test/fakeWindow';
import type { Thread } from '../conversation/thread';
import { BINDINGS_KEY } from './bindings';
import { UNKNOWN_TURN, reattachAgents } from './reattach';
import { AcpRuntime } from './runtime';
import type { AcpHost, JournalFrame } from './transport';

const frame = (direction: 'out' | 'in', message: object, context: object = {}): JournalFrame => ({
  direction,
  line: JSON.stringify({ jsonrpc: '2.0', ...message }),
  context: context as Record<string, unknown>,
});

describe('re-attach at start-up', () => {
  test('rebuilds running conversations from the journal and holds retained turns, sending nothing', async () => {
    const sent: string[] = [];
    const frames = [
      frame('out', { id: 1, method: 'initialize', params: { protocolVersion: 1 } }),
      frame('in', { id: 1, result: { protocolVersion: 1, agentCapabilities: {} } }),
      frame('out', { id: 2, method: 'session/new', params: { cwd: '/w', mcpServers: [] } }),
      frame('in', { id: 2, result: { sessionId: 's1' } }),
      frame(
        'out',
        { id: 3, method: 'session/prompt', params: { sessionId: 's1', prompt: [{ type: 'text', text: 'q' }] } },
        { userText: 'the question', messageID: 'msg_1' },
      ),
      frame('in', {
        method: 'session/update',
        params: { sessionId: 's1', update: { sessionUpdate: 'agent_message_chunk', content: { type: 'text', text: 'Working on' } } },
      }),
    ];
    const host: AcpHost = {
      start: async (_a, _c, _args, attachOnly) => {
        expect(attachOnly).toBe(true);
        return { generation: '00000000000000000000000000000001', clientId: 'c', sequence: 3, frames, truncated: false };
      },
      send: async (_a, _g, _c, line) => void sent.push(line),
      stop: async () => {},
      onLine: () => () => {},
      onExit: () => () => {},
    };
    const store = new MemoryStorage();
    store.setItem(
      BINDINGS_KEY,
      JSON.stringify({
        s1: { agentId: 'scripted', title: 'a', directory: '/w' },
        s2: { agentId: 'scripted', title: 'b', directory: '/w' },
        s3: { agentId: 'elsewhere', title: 'c', directory: '/w' },
      }),
    );
    const threads: Record<string, Thread> = {};
    const log: string[] = [];
    await reattachAgents(
      {
        loadQueue: async () => void log.push('queue'),
        running: async () => ['scripted'],
        turns: async () => [
          { agentId: 'scripted', sessionId: 's2', state: 'unknown' },
          { agentId: 'scripted', sessionId: 's1', state: 'running' },
          { agentId: 'other-agent', sessionId: 's3', state: 'failed' },
        ],
        attach: async () => {
          const runtime = new AcpRuntime(host, { id: 'scripted', name: 'Scripted', command: 'agent', args: [] });
          await runtime.connect(true);
          return runtime;
        },
        thread: (id) => threads[id],
        setThread: (id, t) => void (threads[id] = t),
        hold: (id) => void log.push(`hold ${id}`),
        markRunning: (id) => void log.push(`running ${id}`),
        texts: () => ({ done: 'Done', interrupted: 'Interrupted', unfinished: 'Unfinished' }),
      },
      store,
    );
    expect(log).toEqual(['queue', 'hold s2', 'running s1', 'queue']);
    expect(threads.s1.blocks.map((b) => b.kind)).toEqual(['user', 'agent']);
    expect(threads.s1.blocks[0]).toMatchObject({ text: 'the question', messageID: 'msg_1' });
    expect(threads.s2.blocks).toEqual([{ kind: 'status-line', text: UNKNOWN_TURN, tone: 'error' }]);
    expect(threads.s3).toBeUndefined();
    expect(sent).toEqual([]);
  });
});
