// The agent protocol client: golden journals for re-attach and line dedupe, permission
// option picking, binding validation, and turns against the real `opencode acp`.
import { afterAll, beforeAll, describe, expect, test, vi } from 'vitest';
import { ProcessAcpHost } from '../../test/acpProcessHost';
import { ENGINE_BINARY, RealEngine, engineInstalled, until } from '../../test/realEngine';
import { TextCoalescer } from '../conversation/coalesce';
import { emptyThread, foldEvent, type Thread } from '../conversation/thread';
import type { RuntimeEvent } from '../engine/types';
import { readBinding, readBindings, writeBindings } from './bindings';
import { claudeCodeMeta, mergeMeta } from './profile';
import { AcpRuntime, pickOption, type PermissionOption } from './runtime';
import { AcpTransport, FRAME_WAIT_MS, LINE_BUDGET_MS, type AcpHost, type Attachment, type ExitEvent, type JournalFrame, type LineEvent } from './transport';

const AGENT = { id: 'scripted', name: 'Scripted', command: 'agent', args: [] };

// A host that answers `acp_start` with a recorded journal and lets the test push lines.
function journalHost(frames: JournalFrame[], extra: Partial<Attachment> = {}) {
  const lines = new Set<(e: LineEvent) => void>();
  const sent: { line: string; context: Record<string, unknown> }[] = [];
  const host: AcpHost = {
    start: async () => ({
      generation: '00000000000000000000000000000002',
      clientId: 'c2',
      sequence: frames.filter((f) => f.direction === 'in').length,
      frames,
      truncated: false,
      ...extra,
    }),
    send: async (_a, _g, _c, line, context) => {
      sent.push({ line, context });
    },
    stop: async () => {},
    onLine: (l) => {
      lines.add(l);
      return () => lines.delete(l);
    },
    onExit: () => () => {},
  };
  const push = (e: Partial<LineEvent> & { line: string }) => {
    for (const l of lines) l({ agentId: 'scripted', generation: '00000000000000000000000000000002', sequence: 0, ...e });
  };
  return { host, sent, push };
}

const out = (message: object, context: object = {}): JournalFrame => ({
  direction: 'out',
  line: JSON.stringify({ jsonrpc: '2.0', ...message }),
  context: context as Record<string, unknown>,
});
const inn = (message: object): JournalFrame => ({ direction: 'in', line: JSON.stringify({ jsonrpc: '2.0', ...message }) });

const HANDSHAKE = [
  out({ id: 1, method: 'initialize', params: { protocolVersion: 1 } }),
  inn({ id: 1, result: { protocolVersion: 1, agentInfo: { name: 'scripted' }, agentCapabilities: { loadSession: true } } }),
  out({ id: 2, method: 'session/new', params: { cwd: '/w', mcpServers: [] } }),
  inn({ id: 2, result: { sessionId: 's1' } }),
];

describe('re-attach from the journal', () => {
  test('a prompt running in the journal shows its user text and finishes without being resent', async () => {
    const { host, sent, push } = journalHost([
      ...HANDSHAKE,
      out(
        { id: 3, method: 'session/prompt', params: { sessionId: 's1', prompt: [{ type: 'text', text: 'context + question' }] } },
        { userText: 'the question', messageID: 'msg_1' },
      ),
      inn({
        method: 'session/update',
        params: { sessionId: 's1', update: { sessionUpdate: 'agent_message_chunk', content: { type: 'text', text: 'Half an ' } } },
      }),
    ]);
    const runtime = new AcpRuntime(host, AGENT);
    const events: RuntimeEvent[] = [];
    runtime.onEvent((e) => events.push(e));
    await runtime.connect();
    expect(runtime.history('s1')[0]).toMatchObject({ role: 'user', id: 'msg_1', parts: [{ text: 'the question' }] });
    expect(runtime.isSessionBusy('s1')).toBe(true);
    push({
      sequence: 4,
      line: JSON.stringify({
        jsonrpc: '2.0',
        method: 'session/update',
        params: { sessionId: 's1', update: { sessionUpdate: 'agent_message_chunk', content: { type: 'text', text: 'answer' } } },
      }),
    });
    push({ sequence: 5, line: JSON.stringify({ jsonrpc: '2.0', id: 3, result: { stopReason: 'end_turn' } }) });
    await until('the end of the turn', () => events.find((e) => e.type === 'session.idle'));
    expect(events.filter((e) => e.type === 'text.updated').at(-1)).toMatchObject({ text: 'Half an answer' });
    expect(sent).toEqual([]);
  });

  test('lines of an older generation or an already delivered sequence are ignored', async () => {
    const { host, push } = journalHost([...HANDSHAKE]);
    const runtime = new AcpRuntime(host, AGENT);
    const texts: string[] = [];
    runtime.onEvent((e) => e.type === 'text.updated' && texts.push(e.text));
    await runtime.connect();
    const chunk = (text: string) =>
      JSON.stringify({
        jsonrpc: '2.0',
        method: 'session/update',
        params: { sessionId: 's1', update: { sessionUpdate: 'agent_message_chunk', messageId: 'm', content: { type: 'text', text } } },
      });
    push({ sequence: 2, line: chunk('journalled already') });
    push({ sequence: 3, generation: '00000000000000000000000000000001', line: chunk('old generation') });
    push({ sequence: 3, line: chunk('a') });
    push({ sequence: 3, line: chunk('repeated') });
    push({ sequence: 4, line: chunk('b') });
    expect(texts).toEqual(['a', 'ab']);
  });

  test('an unanswered permission of a running turn is asked again, and its answer reaches the agent', async () => {
    const { host, sent } = journalHost([
      ...HANDSHAKE,
      out({ id: 3, method: 'session/prompt', params: { sessionId: 's1', prompt: [{ type: 'text', text: 'q' }] } }),
      inn({
        id: 7,
        method: 'session/request_permission',
        params: {
          sessionId: 's1',
          toolCall: { toolCallId: 't', title: 'Run', kind: 'execute', rawInput: { command: 'rm x' } },
          options: [
            { optionId: 'ok', kind: 'allow_once' },
            { optionId: 'no', kind: 'reject_once' },
          ],
        },
      }),
    ]);
    const runtime = new AcpRuntime(host, AGENT);
    const asked: RuntimeEvent[] = [];
    runtime.onEvent((e) => e.type === 'permission.asked' && asked.push(e));
    await runtime.connect();
    const request = await until('the replayed permission', () => asked[0] as Extract<RuntimeEvent, { type: 'permission.asked' }> | undefined);
    expect(request).toMatchObject({ action: 'execute', resources: ['rm x'], always: false });
    await runtime.replyPermission(request.requestId, 'reject');
    await until('the answer', () => (sent.length ? true : undefined));
    expect(JSON.parse(sent[0].line)).toEqual({ jsonrpc: '2.0', id: 7, result: { outcome: { outcome: 'selected', optionId: 'no' } } });
  });

  test.each([
    [
      'a journal without a finished handshake',
      [out({ id: 1, method: 'initialize', params: {} })],
      {},
      'This agent has no completed handshake. Stop and reconnect it; no prompt was resent.',
    ],
    [
      'a truncated journal',
      [...HANDSHAKE],
      { truncated: true },
      "The host's retained output is full. The task has not been restarted. Stop Quamor to recover its saved conversation.",
    ],
  ])('%s refuses the re-attach', async (_name, frames, extra, message) => {
    const { host, sent } = journalHost(frames, extra);
    await expect(new AcpRuntime(host, AGENT).connect()).rejects.toThrow(message);
    expect(sent).toEqual([]);
  });
});

describe('a long streamed answer', () => {
  // Thousands of pieces of one answer, each pushed as its own line, with a frame every
  // hundred pieces. A piece that reaches the thread at once copies the whole text so far
  // (a review search, a new block, a render), so the pieces that do must stay bounded by
  // the frames, not grow with the pieces; the thread still ends as if each were folded.
  test.each([
    ['a plain answer', [] as string[], false],
    [
      'an answer whose review fence is split across two pieces',
      ['Checked.\n``', '`rev', 'iew\n{"findings":[{"title":"Units agree","level":"ok"}]}\n```\n'],
      true,
    ],
  ])('%s reaches the thread once per frame', async (_name, ending, reviewed) => {
    const { host, push } = journalHost([...HANDSHAKE]);
    const runtime = new AcpRuntime(host, AGENT);
    const events: RuntimeEvent[] = [];
    let delivered = 0;
    let thread = emptyThread();
    let frame: (() => void) | null = null;
    const coalescer = new TextCoalescer(
      (e) => {
        if (e.type === 'text.updated') delivered += 1;
        if (e.type !== 'catalog.updated') thread = foldEvent(thread, e, undefined, 0);
      },
      (flush) => void (frame = flush),
    );
    runtime.onEvent((e) => {
      events.push(e);
      coalescer.push(e);
    });
    await runtime.connect();
    const pieces = [...Array.from({ length: 5000 }, (_, i) => `line ${i} of the answer\n`), ...ending];
    pieces.forEach((text, i) => {
      const update = { sessionUpdate: 'agent_message_chunk', messageId: 'm', content: { type: 'text', text } };
      push({ sequence: 3 + i, line: JSON.stringify({ jsonrpc: '2.0', method: 'session/update', params: { sessionId: 's1', update } }) });
      if (i % 100 === 99 && frame) {
        const run = frame;
        frame = null;
        run();
      }
    });
    // A burst past the transport's budget is handled in later tasks.
    await vi.waitFor(() => expect(events.filter((e) => e.type === 'text.updated')).toHaveLength(pieces.length), { timeout: 20000 });
    coalescer.flush();
    expect(delivered).toBeLessThanOrEqual(5000 / 100 + 1 + ending.length);
    expect(thread).toEqual(events.reduce<Thread>((t, e) => foldEvent(t, e, undefined, 0), emptyThread()));
    expect(thread.blocks.some((b) => b.kind === 'reviewer')).toBe(reviewed);
  });
});

describe('a burst of agent lines', () => {
  // Each clock reading advances a millisecond, so a burst outlasts the budget at once.
  test('is handled in order across tasks, and the connection ends only after every line', async () => {
    let clock = 0;
    const spy = vi.spyOn(performance, 'now').mockImplementation(() => (clock += 1));
    try {
      const lines = new Set<(e: LineEvent) => void>();
      const exits = new Set<(e: ExitEvent) => void>();
      const host: AcpHost = {
        start: async () => ({ generation: 'g', clientId: 'c', sequence: 0, frames: [], truncated: false }),
        send: async () => {},
        stop: async () => {},
        onLine: (l) => (lines.add(l), () => lines.delete(l)),
        onExit: (l) => (exits.add(l), () => exits.delete(l)),
      };
      const transport = new AcpTransport(host, 'a');
      const seen: string[] = [];
      let endedAfter = -1;
      transport.onLine = (line) => seen.push(line);
      transport.onClose = () => (endedAfter = seen.length);
      await transport.start('agent', []);
      transport.activate();
      const burst = LINE_BUDGET_MS * 20;
      for (let i = 1; i <= burst; i += 1) for (const l of lines) l({ agentId: 'a', generation: 'g', sequence: i, line: `l${i}` });
      // The first lines are handled as they come; the rest wait for later tasks.
      expect(seen.length).toBeGreaterThan(0);
      expect(seen.length).toBeLessThan(burst);
      // The agent's exit delivers what still waits before the end is told.
      for (const l of exits) l({ agentId: 'a', generation: 'g', reason: 'gone' });
      expect(seen).toEqual(Array.from({ length: burst }, (_, i) => `l${i + 1}`));
      expect(endedAfter).toBe(burst);
      // Nothing is handled twice by the tasks that were to drain the burst.
      await new Promise((resolve) => setTimeout(resolve, 20));
      expect(seen).toHaveLength(burst);
    } finally {
      spy.mockRestore();
    }
  });
});

describe('a burst of agent lines in a page that draws frames', () => {
  const tick = () =>
    new Promise<void>((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => (channel.port1.close(), resolve());
      channel.port2.postMessage(null);
    });
  test('waits for a frame between two slices, and goes on without frames after a short wait', async () => {
    let clock = 0;
    const spy = vi.spyOn(performance, 'now').mockImplementation(() => (clock += 1));
    const frames: (() => void)[] = [];
    vi.stubGlobal('requestAnimationFrame', (callback: () => void) => frames.push(callback));
    try {
      const lines = new Set<(e: LineEvent) => void>();
      const host: AcpHost = {
        start: async () => ({ generation: 'g', clientId: 'c', sequence: 0, frames: [], truncated: false }),
        send: async () => {},
        stop: async () => {},
        onLine: (l) => (lines.add(l), () => lines.delete(l)),
        onExit: () => () => {},
      };
      const transport = new AcpTransport(host, 'a');
      const seen: string[] = [];
      transport.onLine = (line) => seen.push(line);
      await transport.start('agent', []);
      transport.activate();
      const burst = LINE_BUDGET_MS * 4;
      for (let i = 1; i <= burst; i += 1) for (const l of lines) l({ agentId: 'a', generation: 'g', sequence: i, line: `l${i}` });
      const first = seen.length;
      expect(first).toBeLessThan(burst);
      // Tasks alone drain nothing more: the next slice waits for the frame.
      for (let i = 0; i < 5; i += 1) await tick();
      expect(seen).toHaveLength(first);
      expect(frames).toHaveLength(1);
      frames.shift()!();
      await vi.waitFor(() => expect(seen.length).toBeGreaterThan(first));
      expect(seen.length).toBeLessThan(burst);
      // No frame comes any more (a hidden window): the rest follows, in order, all the same.
      await vi.waitFor(() => expect(seen).toHaveLength(burst), { timeout: 10 * FRAME_WAIT_MS * (burst / LINE_BUDGET_MS) });
      expect(seen).toEqual(Array.from({ length: burst }, (_, i) => `l${i + 1}`));
    } finally {
      spy.mockRestore();
      vi.unstubAllGlobals();
    }
  });
});

describe('permission options', () => {
  const offered = (...kinds: string[]): PermissionOption[] => kinds.map((kind, i) => ({ optionId: `${kind}-${i}`, kind }));
  test.each([
    ['once prefers allow_once', offered('allow_always', 'allow_once'), 'once', 'allow_once'],
    ['once falls back to allow_always', offered('allow_always'), 'once', 'allow_always'],
    ['always with only allow_once offered is cancelled', offered('allow_once', 'reject_once'), 'always', null],
    ['reject prefers reject_once', offered('reject_always', 'reject_once'), 'reject', 'reject_once'],
    ['policy amendments are never picked', [{ optionId: 'accept_execpolicy_amendment', kind: 'allow_always' }], 'always', null],
  ] as const)('%s', (_name, options, decision, kind) => {
    expect(pickOption([...options], decision)?.kind ?? null).toBe(kind);
  });
});

describe('bindings', () => {
  test.each([
    ['no agent', { title: 'x' }, null],
    ['defaults', { agentId: 'a' }, { agentId: 'a', title: 'Session' }],
    [
      'bad model config clears the delegate account',
      { agentId: 'a', delegateAccountId: 'cli-codex~acc', delegateModelConfig: { mode: 'x' } },
      { agentId: 'a', title: 'Session', delegateAccountId: null },
    ],
    [
      'valid delegation',
      { agentId: 'a', delegateAccountId: 'cli-claude-code~a_1', delegateModelConfig: { model: 'opus' }, taskId: 'task-1', toolsKey: 'quamor-task:1' },
      {
        agentId: 'a',
        title: 'Session',
        delegateAccountId: 'cli-claude-code~a_1',
        delegateModelConfig: { model: 'opus' },
        taskId: 'task-1',
        toolsKey: 'quamor-task:1',
      },
    ],
    [
      'invalid fields dropped',
      { agentId: 'a', taskId: 'job-1', archived: 0, parentSessionId: 'a\u0007', experimentAssistant: 'x' },
      { agentId: 'a', title: 'Session' },
    ],
  ])('%s', (_name, raw, expected) => {
    expect(readBinding(raw)).toEqual(expected);
  });

  test('legacy ids are carried over, and an unreadable record is never overwritten', () => {
    const store = new Map<string, string>([['vexa.acp.sessions.v1', '["s1"]']]);
    const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) };
    expect(readBindings(storage)).toEqual({ s1: { agentId: 'legacy-unassigned', title: 'Saved agent conversation' } });
    store.set('vexa.acp.sessionBindings.v2', '[broken');
    expect(() => writeBindings(storage, {})).toThrow('the existing record is unreadable and has been preserved for recovery.');
    expect(store.get('vexa.acp.sessionBindings.v2')).toBe('[broken');
  });
});

describe('role profile meta', () => {
  test('Claude Code asks before shell commands, has no sandbox block, and profile meta merges over it', () => {
    const meta = mergeMeta(claudeCodeMeta(), { claudeCode: { options: { settings: { env: { EXTRA: '1' } } } }, other: true });
    const options = (meta.claudeCode as { options: Record<string, unknown> }).options;
    expect(options).not.toHaveProperty('sandbox');
    expect(options.settings).toMatchObject({ permissions: { ask: ['Bash', 'PowerShell'] }, env: { EXTRA: '1', ANTHROPIC_API_KEY: '' } });
    expect(meta.other).toBe(true);
  });
});

describe.skipIf(!engineInstalled)('the real opencode acp', () => {
  let engine: RealEngine;
  let host: ProcessAcpHost;

  beforeAll(async () => {
    // The engine server is only used for its folders and its fake model server.
    engine = await RealEngine.start();
    engine.kill();
    host = new ProcessAcpHost(engine.env(), engine.workspace);
  }, 180000);

  afterAll(() => {
    host?.kill();
    engine?.dispose();
  });

  test('a turn, a rejected permission, and a second client re-attaching during a running prompt', async () => {
    const agent = { id: 'opencode', name: 'OpenCode', command: ENGINE_BINARY, args: ['acp'] };
    const first = new AcpRuntime(host, agent);
    const events: RuntimeEvent[] = [];
    first.onEvent((e) => events.push(e));
    await first.connect();
    const sid = await first.createSession('t', engine.workspace);
    await first.sendPrompt(sid, 'SAY:plain answer');
    await until('the first turn', () => events.find((e) => e.type === 'session.idle'), 170000);
    expect(events.filter((e) => e.type === 'text.updated').at(-1)).toMatchObject({ text: expect.stringContaining('plain answer') });

    events.length = 0;
    await first.sendPrompt(sid, 'RUN:echo refused');
    const asked = (await until('the permission', () => events.find((e) => e.type === 'permission.asked'), 60000)) as Extract<
      RuntimeEvent,
      { type: 'permission.asked' }
    >;
    // A second window attaches while the prompt waits for the answer: it sees the user
    // text and the open question from the journal, and answers it; nothing is resent.
    first.detach();
    const sentBefore = host.journal.filter((f) => f.direction === 'out').length;
    const second = new AcpRuntime(host, agent);
    const seen: RuntimeEvent[] = [];
    second.onEvent((e) => seen.push(e));
    await second.connect();
    expect(
      second
        .history(sid)
        .filter((m) => m.role === 'user')
        .map((m) => (m.parts[0] as { text: string }).text),
    ).toEqual(['SAY:plain answer', 'RUN:echo refused']);
    const replayed = (await until('the replayed permission', () => seen.find((e) => e.type === 'permission.asked'))) as Extract<
      RuntimeEvent,
      { type: 'permission.asked' }
    >;
    expect(replayed.resources).toEqual(asked.resources);
    // The journal's finished first turn was replayed too; only what follows the answer counts.
    seen.length = 0;
    await second.replyPermission(replayed.requestId, 'reject');
    await until('the end of the refused turn', () => seen.find((e) => e.type === 'session.idle'), 60000);
    const tool = seen.filter((e) => e.type === 'tool.updated').at(-1);
    expect(tool).toMatchObject({ status: 'failed' });
    const sentAfter = host.journal.filter((f) => f.direction === 'out').map((f) => JSON.parse(f.line) as { method?: string });
    expect(sentAfter.slice(sentBefore).filter((m) => m.method === 'session/prompt')).toEqual([]);
    second.close();
  }, 240000);

  test('a conversation of a stopped agent is listed, replayed and taken up again by a new agent process, and answers there', async () => {
    const agent = { id: 'opencode', name: 'OpenCode', command: ENGINE_BINARY, args: ['acp'] };
    const first = new AcpRuntime(host, agent);
    const events: RuntimeEvent[] = [];
    first.onEvent((e) => events.push(e));
    await first.connect();
    const sid = await first.createSession('t', engine.workspace);
    await first.sendPrompt(sid, 'SAY:before the restart');
    await until('the first turn', () => events.find((e) => e.type === 'session.idle'), 170000);
    first.close();

    const second = new AcpRuntime(host, agent);
    const seen: RuntimeEvent[] = [];
    second.onEvent((e) => seen.push(e));
    await second.connect();
    expect(second.knows(sid)).toBe(false);
    // The new process lists the conversation and replays it for a window that never saw it.
    expect((await second.listSessions()).find((r) => r.id === sid)).toMatchObject({ directory: engine.workspace, updated: expect.any(Number) });
    const replayed = await second.getMessages(sid, engine.workspace);
    expect(replayed.map((m) => [m.role, m.parts.map((p) => (p.type === 'text' ? p.text.trim() : p.type))])).toEqual([
      ['user', ['SAY:before the restart']],
      ['assistant', ['before the restart']],
    ]);
    await second.ensureSession(sid, engine.workspace);
    const restored = host.journal.filter((f) => f.direction === 'out').map((f) => JSON.parse(f.line) as { method?: string });
    expect(restored.some((m) => m.method === 'session/resume' || m.method === 'session/load')).toBe(true);
    // Nothing of the earlier turn comes back as a new answer.
    expect(seen.filter((e) => e.type === 'text.updated')).toEqual([]);
    await second.sendPrompt(sid, 'SAY:after the restart');
    await until('the turn after the restart', () => seen.find((e) => e.type === 'session.idle'), 170000);
    expect(seen.filter((e) => e.type === 'text.updated').at(-1)).toMatchObject({ text: expect.stringContaining('after the restart') });
    second.close();
  }, 240000);
});
