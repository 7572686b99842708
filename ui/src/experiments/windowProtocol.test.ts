// The protocol between the main window and an experiment window, on an in-memory event bus
// with fake timers: what a window receives and when, and which says the host refuses.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  BLOCKS_DEBOUNCE_MS,
  CALL_EVENT,
  ExperimentHost,
  HOST_READY_EVENT,
  NOT_TAKEN,
  STATE_EVENT,
  experimentModelOption,
  modelVariants,
  sayInConversation,
  sayInMainWindow,
  watchMainWindow,
  type ExperimentWindowState,
  type HostPorts,
  type SayTarget,
  type WindowBus,
} from './windowProtocol';

// Every window's listeners by label; a send reaches one label or all.
function hub() {
  const listeners = new Map<string, Map<string, Set<(p: unknown) => void>>>();
  const sent: { to: string; event: string; payload: unknown }[] = [];
  const deliver = (label: string, event: string, payload: unknown) => {
    for (const cb of listeners.get(label)?.get(event) ?? []) cb(structuredClone(payload));
  };
  const bus = (label: string): WindowBus => ({
    async listen(event, cb) {
      if (!listeners.has(label)) listeners.set(label, new Map());
      const byEvent = listeners.get(label)!;
      if (!byEvent.has(event)) byEvent.set(event, new Set());
      byEvent.get(event)!.add(cb);
      return () => byEvent.get(event)!.delete(cb);
    },
    async emitTo(to, event, payload) {
      sent.push({ to, event, payload });
      if (!listeners.has(to)) throw new Error('no such window');
      deliver(to, event, payload);
    },
    async emit(event, payload) {
      sent.push({ to: '*', event, payload });
      for (const l of listeners.keys()) deliver(l, event, payload);
    },
  });
  return { bus, sent };
}

const ID = 'ses_1';
const baseState = (): ExperimentWindowState => ({
  sessionId: ID,
  directory: '/b',
  biomeName: 'B',
  biomeIcon: null,
  blocks: [],
  working: false,
  locked: false,
  withAssistant: true,
  question: null,
  permission: null,
  providers: null,
  model: null,
  variant: null,
  acp: false,
  configOptions: null,
  pendingOptions: null,
  contextUsed: null,
  contextLimit: 0,
  compacting: false,
  referenceSessions: [],
  connectors: [],
});

function setup(overrides: Partial<HostPorts> = {}, shared = hub()) {
  const { bus, sent } = shared;
  let state = baseState();
  const said: string[] = [];
  const ports: HostPorts = {
    bus: bus('main'),
    state: () => state,
    admissible: async () => true,
    follow: () => () => {},
    reference: async (id) => (id === 'ses_known' ? { title: 'Earlier "run"', asked: 'What pH?', concluded: 'pH 7.' } : null),
    sayInConversation: async (_id, text) => {
      said.push(text);
      return true;
    },
    connectors: async () => [],
    setModel: () => {},
    setVariant: () => {},
    applyOption: async () => {},
    compact: async () => {},
    stop: async () => {},
    answer: async () => {},
    reject: async () => {},
    permission: async () => {},
    showInMain: () => {},
    modelUsable: () => true,
    variantsOf: () => null,
    optionAllowed: () => true,
    now: () => Date.now(),
    ...overrides,
  };
  const host = new ExperimentHost(ports);
  const win = bus(`experiment-${ID}`);
  return {
    host,
    win,
    sent,
    said,
    set(next: Partial<ExperimentWindowState>) {
      state = { ...state, ...next };
      host.pushAll();
    },
    pushes: () => sent.filter((s) => s.event === STATE_EVENT).map((s) => s.payload as Record<string, unknown>),
  };
}

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('state pushes', () => {
  it('sends the whole state first, then only what changed, and a partial before any full is ignored', async () => {
    const t = setup();
    await t.host.start();
    const seen: ExperimentWindowState[] = [];
    const stop = watchMainWindow(t.win, ID, (s) => seen.push(s));
    // A partial push that reaches the window before it holds anything is not a state.
    await t.win.emitTo(`experiment-${ID}`, STATE_EVENT, { sessionId: ID, full: false, working: true, probe: true });
    await flush();
    expect(seen.length).toBe(1);
    expect(seen[0]).toMatchObject({ biomeName: 'B', working: false });

    t.set({ working: true });
    await flush();
    const pushes = t.pushes().filter((p) => !p.probe);
    expect(pushes[0]).toMatchObject({ full: true, directory: '/b', biomeName: 'B' });
    expect(pushes[pushes.length - 1]).toEqual({ sessionId: ID, full: false, working: true });
    expect(seen[seen.length - 1]).toMatchObject({ working: true, biomeName: 'B' });
    expect(seen[seen.length - 1]).not.toHaveProperty('full');
    stop();
  });

  it('a window that existed before the host answers its host-ready with ready and gets a full state again', async () => {
    const shared = hub();
    const t = setup({}, shared);
    await t.host.start();
    const seen: ExperimentWindowState[] = [];
    watchMainWindow(t.win, ID, (s) => seen.push(s));
    await flush();
    expect(t.pushes().filter((p) => p.full === true)).toHaveLength(1);
    // The main window reloads: its old host is gone, a new one announces itself, and the
    // window, which it never opened, registers again with a full state.
    t.host.stop();
    const reloaded = setup({}, shared);
    await reloaded.host.start();
    await reloaded.host.announce();
    await flush();
    expect(reloaded.host.has(ID)).toBe(true);
    expect(t.pushes().filter((p) => p.full === true)).toHaveLength(2);
    expect(seen).toHaveLength(2);
  });

  it('pushes blocks-only changes at most once per 80 ms, while a working change goes at once with the latest blocks', async () => {
    const t = setup();
    await t.host.start();
    await t.win.listen(STATE_EVENT, () => {});
    await t.host.handle({ type: 'ready', sessionId: ID });
    await flush();
    const start = t.pushes().length;
    for (let i = 1; i <= 5; i++) {
      t.set({ blocks: Array.from({ length: i }, (_, n) => ({ n })) });
      vi.advanceTimersByTime(10);
    }
    await flush();
    expect(t.pushes().length).toBe(start);
    vi.advanceTimersByTime(BLOCKS_DEBOUNCE_MS);
    await flush();
    expect(t.pushes().length).toBe(start + 1);
    expect((t.pushes()[start].blocks as unknown[]).length).toBe(5);

    t.set({ blocks: [1, 2, 3, 4, 5, 6] });
    t.set({ working: true });
    await flush();
    const last = t.pushes()[t.pushes().length - 1];
    expect(last).toMatchObject({ working: true, blocks: [1, 2, 3, 4, 5, 6] });
    // The pending debounce was cancelled by the immediate push.
    const count = t.pushes().length;
    vi.advanceTimersByTime(200);
    await flush();
    expect(t.pushes().length).toBe(count);
  });

  it('a failed push makes the next one full', async () => {
    const t = setup();
    await t.host.start();
    t.host.register(ID);
    t.host.push(ID, true);
    await flush();
    // No window listens yet: the push failed and is forgotten.
    await t.win.listen(STATE_EVENT, () => {});
    t.set({ working: true });
    await flush();
    expect(t.pushes()[t.pushes().length - 1]).toMatchObject({ full: true, working: true, directory: '/b' });
  });

  it('a ready from an unknown window is dropped unless the conversation is admissible', async () => {
    const t = setup({ admissible: async () => false });
    await t.host.start();
    await t.host.handle({ type: 'ready', sessionId: ID });
    await t.host.handle({ type: 'ready', sessionId: 'bad id!' });
    expect(t.host.has(ID)).toBe(false);
    expect(t.pushes()).toHaveLength(0);
  });
});

describe('says', () => {
  const results = (t: ReturnType<typeof setup>) => t.sent.filter((s) => s.event === 'experiment-window:result').map((s) => s.payload);

  it.each([
    ['51 attachments', { attachments: Array.from({ length: 51 }, (_, i) => `f${i}.txt`) }],
    ['an unsafe attachment name', { attachments: ['ok.txt', '../secret'] }],
    ['an unknown reference', { references: ['ses_unknown'], deadline: Infinity }],
  ])('refuses a say with %s', async (_name, extra) => {
    const t = setup();
    await t.host.start();
    await t.win.listen('experiment-window:result', () => {});
    await t.host.handle({ type: 'ready', sessionId: ID });
    await t.host.handle({ type: 'say', sessionId: ID, id: 'a', text: 'Hello', ...extra });
    expect(results(t)).toEqual([{ id: 'a', taken: false }]);
    expect(t.said).toEqual([]);
  });

  it('refuses a say whose references take longer than its deadline to read', async () => {
    const t = setup({
      reference: () => new Promise((resolve) => setTimeout(() => resolve({ title: 'x', asked: 'q', concluded: 'a' }), 9000)),
    });
    await t.host.start();
    await t.host.handle({ type: 'ready', sessionId: ID });
    const done = t.host.handle({ type: 'say', sessionId: ID, id: 'late', text: 'Hi', references: ['ses_known'], deadline: Date.now() + 8000 });
    await vi.advanceTimersByTimeAsync(9000);
    await done;
    expect(results(t)).toEqual([{ id: 'late', taken: false }]);
  });

  it('takes a say with safe files and a known reference, composing blocks, text and the files line', async () => {
    const t = setup();
    await t.host.start();
    await t.host.handle({ type: 'ready', sessionId: ID });
    await t.host.handle({
      type: 'say',
      sessionId: ID,
      id: 'b',
      text: '  Added the buffer.  ',
      attachments: ['gel.png'],
      references: ['ses_known'],
      deadline: Date.now() + 8000,
    });
    expect(results(t)).toEqual([{ id: 'b', taken: true }]);
    expect(t.said[0]).toBe(
      '<referenced-conversation title="Earlier \'run\'">\nAsked: What pH?\n\nConcluded: pH 7.\n</referenced-conversation>\n\nAdded the buffer.\n\nFiles added to the workspace: gel.png',
    );
  });

  it('the window side resolves on a taken say and rejects after the time-out when no answer comes', async () => {
    const t = setup();
    await t.host.start();
    watchMainWindow(t.win, ID, () => {});
    await flush();
    await expect(sayInMainWindow(t.win, ID, 'I am starting.')).resolves.toBeUndefined();
    const silent = hub();
    const lone = silent.bus(`experiment-${ID}`);
    await silent.bus('main').listen(CALL_EVENT, () => {});
    const p = sayInMainWindow(lone, ID, 'nobody listens');
    const check = expect(p).rejects.toThrow(NOT_TAKEN);
    await vi.advanceTimersByTimeAsync(8000);
    await check;
  });
});

describe('sayInConversation', () => {
  const target = (over: Partial<SayTarget> = {}): SayTarget => ({
    locked: false,
    compacting: false,
    loaded: true,
    busy: false,
    binding: { directory: '/b', folder: 'lysis', experimentId: 'exp-1' },
    assistantToSwitch: false,
    ...over,
  });
  const ports = (t: SayTarget, folder: string | null = 'lysis') => {
    const calls: string[] = [];
    return {
      calls,
      ports: {
        target: () => t,
        loadHistory: async () => {},
        recordFolder: async () => folder,
        queue: async (_id: string, text: string) => void calls.push(`queue ${text}`),
        useAssistant: () => void calls.push('assistant'),
        send: async (_id: string, text: string) => void calls.push(`send ${text}`),
      },
    };
  };

  it.each([
    ['sends when idle, switching to the assistant first', target({ assistantToSwitch: true }), 'lysis', true, ['assistant', 'send Go']],
    ['queues while busy', target({ busy: true }), 'lysis', true, ['queue Go']],
    ['refuses a moved experiment', target(), 'lysis-2', false, []],
    ['refuses while locked', target({ locked: true }), 'lysis', false, []],
    ['refuses while compacting', target({ compacting: true }), 'lysis', false, []],
    ['refuses when the history never loads', target({ loaded: false }), 'lysis', false, []],
  ])('%s', async (_name, t, folder, taken, calls) => {
    const p = ports(t, folder);
    expect(await sayInConversation(p.ports, ID, 'Go', [])).toBe(taken);
    expect(p.calls).toEqual(calls);
  });

  it('refuses an empty text and a say no longer valid', async () => {
    const p = ports(target());
    expect(await sayInConversation(p.ports, ID, '   ', [])).toBe(false);
    expect(await sayInConversation(p.ports, ID, 'Go', [], () => false)).toBe(false);
    expect(p.calls).toEqual([]);
  });
});

describe('model choices of the window', () => {
  const providers = [
    {
      id: 'fake',
      name: 'Fake',
      models: [
        { id: 'one', variants: ['low', 'high'] },
        { id: 'two', variants: [] },
      ],
    },
    { id: 'other', name: 'Other', models: [{ id: 'one', providerID: 'relay', variants: ['max'] }] },
  ];
  it.each([
    ['fake/one', ['low', 'high']],
    ['fake/two', []],
    // A model's own provider id wins over its group's.
    ['relay/one', ['max']],
    ['other/one', null],
    ['fake/missing', null],
    [null, null],
  ] as const)('the variants of %s', (model, expected) => {
    expect(modelVariants(providers, model)).toEqual(expected);
  });

  it.each([
    [{ id: 'model', category: 'other' }, true],
    [{ id: 'x', category: 'model' }, true],
    [{ id: 'effort', category: 'thought_level' }, true],
    [{ id: 'mode', category: 'mode' }, false],
    [{ id: 'approval', category: '' }, false],
  ])('option %o offered: %s', (option, offered) => {
    expect(experimentModelOption(option)).toBe(offered);
  });
});
