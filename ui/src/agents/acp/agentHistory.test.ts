// An outside agent's own conversations: the list it keeps (paged) and the history it
// replays for a conversation this window did not hold, against a scripted agent that
// answers as the agent protocol describes.
import { describe, expect, test } from 'vitest';
import type { RuntimeEvent } from '../engine/types';
import { AcpRuntime, replayedUserText } from './runtime';
import type { AcpHost, JournalFrame, LineEvent } from './transport';

const AGENT = { id: 'scripted', name: 'Scripted', command: 'agent', args: [] };
type Obj = Record<string, unknown>;

const frame = (direction: 'in' | 'out', message: Obj): JournalFrame => ({ direction, line: JSON.stringify({ jsonrpc: '2.0', ...message }), context: {} });

// The agent after a restart of the window: it made "own" for this window earlier (the
// journal shows it) and answers each new request through `reply`, which may send updates
// first.
function scriptedAgent(capabilities: Obj, reply: (method: string, params: Obj, update: (sessionId: string, update: Obj) => void) => unknown) {
  const listeners = new Set<(e: LineEvent) => void>();
  const frames = [
    frame('out', { id: 1, method: 'initialize', params: { protocolVersion: 1 } }),
    frame('in', { id: 1, result: { protocolVersion: 1, agentInfo: { name: 'scripted' }, agentCapabilities: capabilities } }),
    frame('out', { id: 2, method: 'session/new', params: { cwd: '/w', mcpServers: [] } }),
    frame('in', { id: 2, result: { sessionId: 'own' } }),
  ];
  let sequence = 2;
  const methods: string[] = [];
  const deliver = (message: Obj) => {
    sequence += 1;
    for (const l of listeners)
      l({ agentId: 'scripted', generation: '00000000000000000000000000000001', sequence, line: JSON.stringify({ jsonrpc: '2.0', ...message }) });
  };
  const host: AcpHost = {
    start: async () => ({ generation: '00000000000000000000000000000001', clientId: 'c1', sequence: 2, frames, truncated: false }),
    send: async (_a, _g, _c, line) => {
      const m = JSON.parse(line) as { id?: number; method?: string; params?: Obj };
      if (m.id === undefined || !m.method) return;
      methods.push(m.method);
      const method = m.method;
      const id = m.id;
      setTimeout(() => {
        const result = reply(method, m.params ?? {}, (sessionId, update) => deliver({ method: 'session/update', params: { sessionId, update } }));
        deliver({ id, result: result ?? null });
      }, 1);
    },
    stop: async () => {},
    onLine: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    onExit: () => () => {},
  };
  return { host, methods };
}

describe("an agent's own conversations", () => {
  test('the list is read page by page, titles default to "Session", and this window\'s own are added', async () => {
    const pages: Record<string, Obj> = {
      '': { sessions: [{ sessionId: 'a', title: '', cwd: '/w/a', updatedAt: '2026-03-01T10:00:00Z' }], nextCursor: 'p2' },
      p2: { sessions: [{ sessionId: 'b', title: 'Fit the spectra', cwd: '/w/b', updatedAt: 'not a time' }] },
    };
    const agent = scriptedAgent({ loadSession: true, sessionCapabilities: { list: {} } }, (method, params) =>
      method === 'session/list' ? pages[String(params.cursor ?? '')] : null,
    );
    const runtime = new AcpRuntime(agent.host, AGENT);
    await runtime.connect();
    const rows = await runtime.listSessions();
    expect(rows.map((r) => [r.id, r.title, r.directory, r.updated])).toEqual([
      ['a', 'Session', '/w/a', Date.parse('2026-03-01T10:00:00Z')],
      ['b', 'Fit the spectra', '/w/b', 0],
      ['own', 'New session', '/w', 0],
    ]);

    // An agent whose cursor never ends is read for twenty pages, not forever.
    let served = 0;
    const endless = scriptedAgent({ sessionCapabilities: { list: {} } }, (method) =>
      method === 'session/list' ? { sessions: [{ sessionId: `s${++served}` }], nextCursor: 'more' } : null,
    );
    const second = new AcpRuntime(endless.host, AGENT);
    await second.connect();
    expect(await second.listSessions()).toHaveLength(21);
    expect(endless.methods.filter((m) => m === 'session/list')).toHaveLength(20);

    // Without the list capability only this window's conversations are known.
    const silent = scriptedAgent({}, () => null);
    const third = new AcpRuntime(silent.host, AGENT);
    await third.connect();
    expect((await third.listSessions()).map((r) => r.id)).toEqual(['own']);
    expect(silent.methods).toEqual([]);
  });

  test('a conversation this window did not hold is replayed once, without the turn context and without live events', async () => {
    const agent = scriptedAgent({ loadSession: true }, (method, params, update) => {
      if (method !== 'session/load') return null;
      const id = String(params.sessionId);
      update(id, {
        sessionUpdate: 'user_message_chunk',
        messageId: 'u1',
        content: { type: 'text', text: '<quamor_turn_context length="11">\nBe careful.</quamor_turn_context>\nPlot the data' },
      });
      update(id, { sessionUpdate: 'agent_message_chunk', messageId: 'm1', content: { type: 'text', text: 'Plotted ' } });
      update(id, { sessionUpdate: 'agent_message_chunk', messageId: 'm1', content: { type: 'text', text: 'it.' } });
      update(id, { sessionUpdate: 'tool_call', toolCallId: 't1', kind: 'execute', title: 'python plot.py', status: 'failed' });
      update(id, {
        sessionUpdate: 'user_message_chunk',
        messageId: 'u2',
        content: { type: 'text', text: '<quamor_turn_context length="4">\nonly</quamor_turn_context>' },
      });
      return {};
    });
    const runtime = new AcpRuntime(agent.host, AGENT);
    const events: RuntimeEvent[] = [];
    runtime.onEvent((e) => events.push(e));
    await runtime.connect();
    events.length = 0;
    const [first, again] = await Promise.all([runtime.getMessages('elsewhere', '/w/x'), runtime.getMessages('elsewhere', '/w/x')]);
    expect(agent.methods).toEqual(['session/load']);
    expect(first).toEqual(again);
    expect(first.map((m) => [m.role, m.id, m.parts.map((p) => (p.type === 'tool' ? `${p.tool} ${p.state.status}` : 'text' in p ? p.text : p.type))])).toEqual([
      ['user', 'u1', ['Plot the data']],
      ['assistant', expect.any(String), ['Plotted it.', 'execute error']],
    ]);
    expect(first[1]).toMatchObject({ parentMessageID: 'u1', completed: expect.any(Number) });
    expect(events).toEqual([]);
    // Held now in full: asked again, nothing is loaded again.
    expect(await runtime.getMessages('elsewhere')).toEqual(first);
    // The conversation this window made is answered from what it holds.
    expect(await runtime.getMessages('own')).toEqual([]);
    expect(agent.methods).toEqual(['session/load']);
  });

  test('an agent that cannot load conversations answers what this window holds', async () => {
    const agent = scriptedAgent({}, () => null);
    const runtime = new AcpRuntime(agent.host, AGENT);
    await runtime.connect();
    expect(await runtime.getMessages('elsewhere', '/w')).toEqual([]);
    expect(agent.methods).toEqual([]);
  });

  test.each([
    ['<quamor_turn_context length="3">\nabc</quamor_turn_context>\nquestion', 'question'],
    ['<quamor_turn_context length="2">\nabc</quamor_turn_context>\n\nquestion', 'question'],
    ['question without context', 'question without context'],
    ['<quamor_turn_context length="3">\nabc (never closed)', '<quamor_turn_context length="3">\nabc (never closed)'],
  ])('the turn context is taken off a replayed prompt: %j', (text, shown) => {
    expect(replayedUserText(text)).toBe(shown);
  });
});
