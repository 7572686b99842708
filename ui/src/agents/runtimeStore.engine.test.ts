// The conversation store driving the real engine: a draft's first prompt creating its
// conversation, a prompt whose answer is lost after the engine admitted it, and queued
// instructions delivered after a turn or settled "unknown" when cut off. The backend's
// runtime and queue commands are answered by a small command layer written from their
// descriptions; the engine is real.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { installWindow, uninstallWindow, type FakeHost } from '../test/fakeWindow';
import { RealEngine, engineInstalled, until } from '../test/realEngine';
import { queueSnapshot } from '../test/answers';

// The fake window replaces the global fetch; the engine is reached with the real one.
const realFetch = globalThis.fetch;

interface Item {
  id: string;
  sessionId: string;
  directory: string;
  text: string;
  state: string;
  // The host names each claim with a string token, and an unclaimed item has none.
  attempt?: string;
}

// The instruction queue as its requests describe it: items in order, a claim that marks
// the item "dispatching" with a new attempt, a settle that records the outcome (delivered
// items leave the list).
function fakeQueue(host: FakeHost) {
  const items: Item[] = [];
  const requests: Record<string, unknown>[] = [];
  let claims = 0;
  host.answers.set('instruction_queue', (args) => {
    const request = (args as { request: Record<string, unknown> }).request;
    requests.push(request);
    let claimed: Item | null = null;
    if (request.type === 'add') {
      const i = request.instruction as Item;
      items.push({ ...i, state: 'queued' });
    } else if (request.type === 'claim') {
      const item = items.find((i) => i.id === request.id && i.state === 'queued');
      if (item) {
        item.state = 'dispatching';
        claims += 1;
        item.attempt = `attempt-${claims}`;
        claimed = { ...item };
      }
    } else if (request.type === 'settle') {
      const at = items.findIndex((i) => i.id === request.id && i.attempt === request.attempt);
      if (at >= 0) {
        if (request.state === 'delivered') items.splice(at, 1);
        else items[at].state = String(request.state);
      }
    }
    return queueSnapshot({ items: items.map((i) => ({ ...i })), claimed });
  });
  return { items, requests };
}

describe.skipIf(!engineInstalled)('the conversation store with the real engine', () => {
  let engine: RealEngine;
  let host: FakeHost;
  let queue: ReturnType<typeof fakeQueue>;
  let store: typeof import('./runtimeStore');
  let engineStore: typeof import('./engineStore');
  // Prompt requests whose answer the test throws away after the engine received them.
  const cutText = { value: '' };
  // An armed cut ends the open root event stream at the first event naming `word0` and
  // holds the client's next one until the engine's copy of the conversation has `word6`, so
  // the events between are lost as they are when the engine drops its stream. `marker`
  // names an event to cut before instead, so that it is lost too, and `heldUntil` what the
  // engine must hold before the next stream opens.
  const streamCut: { armed: boolean; session: string; cuts: number; holding: boolean; marker?: string | RegExp; heldUntil?: () => Promise<boolean> } = {
    armed: false,
    session: '',
    cuts: 0,
    holding: false,
  };
  // The root streams open now, each with the means to end it as the engine does when it
  // prepares a folder; and the count of the client's running-turn listings.
  const openStreams = new Set<() => void>();
  const statusAsks = { count: 0 };
  // A prompt whose text holds `lateText` is answered at once, and reaches the engine only
  // after its stream has been ended and the watch after that gap has listed the running
  // turns twice: the engine answers a prompt before it takes it, and a folder it prepares
  // meanwhile both ends its streams and delays the turn.
  const lateText = { value: '' };
  // While `gate` is set, the engine's answers to reads of `session`'s history made while no
  // turn of it runs are handed over only once it resolves (`held` counts them): the read of
  // a turn after a lost stream then ends after the next prompt went out.
  const historyHold: { session: string; gate?: Promise<void>; held: number } = { session: '', held: 0 };
  // Copies of a conversation's history by path, each handed over once, in place of the
  // engine's answer to the next read of that path: a read that reached the engine before it
  // had written what came last.
  const staleHistory = new Map<string, string>();
  // The engine's answers to history reads, by path.
  const historyReads = new Map<string, number>();
  // Reads of `session`'s history made while no turn of it runs that fail as a read the
  // engine never answered, `left` more of them.
  const failedReads = { session: '', left: 0 };
  // Requests of `path` that fail the same way, `left` more of them.
  const failedListings = { path: '', left: 0 };
  const cutStream = (answer: Response): Response => {
    const reader = answer.body!.getReader();
    const decoder = new TextDecoder();
    let closed = false;
    const end = (controller: ReadableStreamDefaultController<Uint8Array>) => {
      openStreams.delete(ender);
      if (closed) return;
      closed = true;
      reader.cancel().catch(() => {});
      controller.close();
    };
    let ender = () => {};
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        ender = () => end(controller);
        openStreams.add(ender);
      },
      async pull(controller) {
        let read: ReadableStreamReadResult<Uint8Array>;
        try {
          read = await reader.read();
        } catch (error) {
          // The engine's answer broke off, or the client aborted its fetch: the stream ends
          // with that error, and nothing may close it again.
          openStreams.delete(ender);
          if (closed) return;
          closed = true;
          controller.error(error);
          return;
        }
        const { done, value } = read;
        if (closed) return;
        if (done) return end(controller);
        const text = decoder.decode(value);
        const marker = streamCut.marker ?? 'word0';
        const marked = streamCut.armed && (typeof marker === 'string' ? text.includes(marker) : marker.test(text));
        if (!marked || !streamCut.marker) controller.enqueue(value);
        if (marked) {
          streamCut.armed = false;
          streamCut.cuts += 1;
          streamCut.holding = true;
          end(controller);
        }
      },
      cancel: () => {
        openStreams.delete(ender);
        closed = true;
        return reader.cancel();
      },
    });
    return new Response(body, { status: answer.status, headers: answer.headers });
  };
  const holdStream = async () => {
    if (!streamCut.holding) return;
    streamCut.holding = false;
    const held = streamCut.heldUntil;
    streamCut.heldUntil = undefined;
    streamCut.marker = undefined;
    if (held) {
      await until('the engine to hold what the cut stream carried', async () => ((await held()) ? true : undefined), 30000);
      return;
    }
    await until(
      'the engine to hold word6 of the cut reply',
      async () => {
        if (!streamCut.session) return undefined;
        const answer = await realFetch(`${engine.baseUrl}/session/${streamCut.session}/message`, { headers: engine.headers() });
        const text = await answer.text();
        return text.includes('word6') ? true : undefined;
      },
      30000,
    );
  };

  beforeAll(async () => {
    engine = await RealEngine.start();
    host = installWindow({ desktop: true });
    host.answers.set('start_runtime', () => engine.baseUrl);
    host.answers.set('workspace_path', () => engine.workspace);
    host.answers.set('runtime_password', () => engine.password);
    host.answers.set('runtime_failure', () => ({ exits: 0, message: '' }));
    host.answers.set('runtime_started_at', () => 0);
    // A draft's first prompt makes a dated workspace; the backend's new folder is the
    // engine's workspace here.
    host.answers.set('new_dated_workspace', () => engine.workspace);
    host.answers.set('kernel_reset', () => null);
    queue = fakeQueue(host);
    await (await import('../i18n')).initTexts();
    engineStore = await import('./engineStore');
    const { EngineClient } = await import('./engine/client');
    (await import('./ports')).installConversationPorts({
      engineClient: (setup) =>
        new EngineClient({
          ...setup,
          turnRoad: 'root',
          fetch: async (url, init) => {
            // Root turns stream on the root family's stream, the one the cut ends and holds.
            const path = new URL(String(url)).pathname;
            const stream = path === '/event';
            if (stream) await holdStream();
            if (path === '/session/status') statusAsks.count += 1;
            const failing =
              failedReads.left > 0 && path === `/session/${failedReads.session}/message` && !store.isRunning(failedReads.session)
                ? failedReads
                : failedListings.left > 0 && path === failedListings.path
                  ? failedListings
                  : undefined;
            if (failing) {
              failing.left -= 1;
              throw new TypeError('fetch failed: the engine did not answer');
            }
            const stale = staleHistory.get(path);
            if (stale !== undefined) {
              staleHistory.delete(path);
              return new Response(stale, { status: 200, headers: { 'content-type': 'application/json' } });
            }
            const answer = await realFetch(url, init);
            if (/\/session\/[^/]+\/message$/.test(path)) historyReads.set(path, (historyReads.get(path) ?? 0) + 1);
            const gate = historyHold.gate;
            if (gate && !store.isRunning(historyHold.session) && path.endsWith(`/session/${historyHold.session}/message`)) {
              // The history as the engine held it when asked, handed over later.
              const text = await answer.text();
              historyHold.held += 1;
              await gate;
              return new Response(text, { status: answer.status, headers: answer.headers });
            }
            return stream && answer.body ? cutStream(answer) : answer;
          },
          config: { read: async () => engine.config, patch: async () => {} },
          mutationFetch: async (url, init) => {
            if (lateText.value && /\/prompt(_async)?$/.test(new URL(url).pathname) && String(init?.body).includes(lateText.value)) {
              lateText.value = '';
              const gaps = engineStore.streamGapCount();
              for (const endStream of [...openStreams]) endStream();
              void (async () => {
                await until('the client to count the lost stream', () => (engineStore.streamGapCount() > gaps ? true : undefined), 30000);
                const asked = statusAsks.count;
                await until('the watch after the gap to list the running turns twice', () => (statusAsks.count >= asked + 2 ? true : undefined), 30000);
                await realFetch(url, init);
              })().catch(() => {});
              return new Response(null, { status: 204 });
            }
            const answer = await realFetch(url, init);
            if (cutText.value && /\/prompt(_async)?$/.test(new URL(url).pathname) && String(init?.body).includes(cutText.value)) {
              await answer.text();
              throw new TypeError('fetch failed: the connection was reset');
            }
            return answer;
          },
        }),
    });
    store = await import('./runtimeStore');
    await engineStore.useEngineStore.getState().bootstrap();
    await engineStore.useEngineStore.getState().loadCatalog();
    expect(engineStore.useEngineStore.getState()).toMatchObject({ status: 'ready', error: null });
    // The engine prepares the provider at its first turn; that belongs to the set-up.
    const warm = await store.useRuntimeStore.getState().sendPrompt('SAY:ready', null);
    await until(
      'the first turn',
      () =>
        warm.sessionId &&
        !store.isRunning(warm.sessionId) &&
        store.useRuntimeStore.getState().threads[warm.sessionId]?.blocks.some((b) => b.kind === 'status-line')
          ? true
          : undefined,
      170000,
    );
  }, 180000);

  afterAll(() => {
    engineStore?.useEngineStore.getState().disconnect();
    uninstallWindow();
    engine?.dispose();
  }, 30000);

  const threadOf = (id: string) => store.useRuntimeStore.getState().threads[id]?.blocks ?? [];
  const turnDone = (id: string) =>
    until(`the end of a turn of ${id}`, () => (!store.isRunning(id) && threadOf(id).at(-1)?.kind === 'status-line' ? true : undefined));

  test("a draft's first prompt creates the conversation, binds the configured model and streams into its thread", async () => {
    const sent = await store.useRuntimeStore.getState().sendPrompt('SAY:hello there', null);
    expect(sent).toMatchObject({ attempted: true, confirmed: true });
    const id = sent.sessionId as string;
    await turnDone(id);
    expect(threadOf(id).map((b) => b.kind)).toEqual(['user', 'agent', 'status-line']);
    expect(threadOf(id)[1]).toMatchObject({ markdown: 'hello there ' });
    expect(store.useRuntimeStore.getState().threads.draft).toBeUndefined();
  }, 120000);

  test('a turn whose event stream was lost part-way shows its whole reply once it ends', async () => {
    streamCut.armed = true;
    const sent = await store.useRuntimeStore.getState().sendPrompt('SLOW:12', null);
    const id = sent.sessionId as string;
    streamCut.session = id;
    await turnDone(id);
    expect(streamCut.cuts).toBe(1);
    const whole = Array.from({ length: 12 }, (_, i) => `word${i} `).join('');
    await until('the whole reply in the thread', () => (threadOf(id).some((b) => b.kind === 'agent' && b.markdown === whole) ? true : undefined), 20000);
    await until(
      'the thread of a finished turn',
      () =>
        threadOf(id)
          .map((b) => b.kind)
          .join() === 'user,agent,status-line'
          ? true
          : undefined,
      20000,
    );
    expect(threadOf(id).at(-1)).toMatchObject({ tone: 'done' });
  }, 120000);

  // The engine can hold reads back while it prepares a folder, the work that also ends its
  // streams: a turn read again after a lost stream is read once more when a read fails so.
  test('a turn whose stream was lost is read again when the engine does not answer the first reads', async () => {
    streamCut.armed = true;
    const sent = await store.useRuntimeStore.getState().sendPrompt('SLOW:12', null);
    const id = sent.sessionId as string;
    streamCut.session = id;
    failedReads.session = id;
    failedReads.left = 2;
    try {
      await turnDone(id);
      const whole = Array.from({ length: 12 }, (_, i) => `word${i} `).join('');
      await until('the whole reply in the thread', () => (threadOf(id).some((b) => b.kind === 'agent' && b.markdown === whole) ? true : undefined), 30000);
      expect(failedReads.left).toBe(0);
      expect(threadOf(id).map((b) => b.kind)).toEqual(['user', 'agent', 'status-line']);
      expect(threadOf(id).at(-1)).toMatchObject({ tone: 'done' });
    } finally {
      failedReads.left = 0;
    }
  }, 120000);

  // The engine ends its streams at times, so the person may stop a turn that lost part of its
  // stream. Such a turn is read again once it ends, and that read may reach the engine before
  // it wrote the stop: the turn stays stopped, with its words and its mark.
  test('a stopped turn that lost part of its stream stays stopped when the read after it is early', async () => {
    const sent = await store.useRuntimeStore.getState().sendPrompt('SLOW:80', null);
    const id = sent.sessionId as string;
    const streamed = (word: string) => threadOf(id).some((b) => b.kind === 'agent' && b.markdown.includes(word));
    await until('word3 of the reply', () => (streamed('word3 ') ? true : undefined), 60000);
    const gaps = engineStore.streamGapCount();
    for (const endStream of [...openStreams]) endStream();
    await until('the client to count the lost stream', () => (engineStore.streamGapCount() > gaps ? true : undefined), 30000);
    await until('word8 of the reply after the lost stream', () => (streamed('word8 ') ? true : undefined), 60000);
    // The first reads of the history after the stop get it as it was while the reply ran.
    const root = `/session/${id}/message`;
    for (const path of [`/api${root}`, root]) {
      const query = path.startsWith('/api') ? '?limit=200&order=asc' : '';
      staleHistory.set(path, await (await realFetch(`${engine.baseUrl}${path}${query}`, { headers: engine.headers() })).text());
    }
    const readsBefore = historyReads.get(root) ?? 0;
    const { tr } = await import('../i18n');
    const stopped = `user,agent,status-line:${tr('session:statusLine.interrupted')}`;
    const kinds = () =>
      threadOf(id)
        .map((b) => (b.kind === 'status-line' ? `${b.kind}:${b.text}` : b.kind))
        .join();
    // Every state from the stop on, once the turn shows ended.
    const seen: string[] = [];
    let ended = false;
    const note = () => {
      ended ||= !store.isRunning(id);
      if (ended) seen.push(`${store.isRunning(id) ? 'running' : 'ended'} ${kinds()}`);
    };
    const offs = [engineStore.useEngineStore.subscribe(note), store.useRuntimeStore.subscribe(note)];
    try {
      await store.useRuntimeStore.getState().interrupt(id);
      await until(
        'the stopped turn read again from the engine after the early reads',
        () => (staleHistory.size === 0 && (historyReads.get(root) ?? 0) > readsBefore && kinds() === stopped && !store.isRunning(id) ? true : undefined),
        30000,
      ).catch((error: Error) => {
        throw new Error(`${error.message}: the thread reads ${kinds()}, ${store.isRunning(id) ? 'running' : 'ended'}`);
      });
    } finally {
      for (const off of offs) off();
    }
    expect([...new Set(seen.filter((s) => s.startsWith('running') || !s.includes('agent')))]).toEqual([]);
    expect(streamed('word8 ')).toBe(true);
  }, 120000);

  // The root family streams a turn's events only to its own folder's stream: a conversation
  // moved to another folder goes on through that folder's client, which reads that stream
  // (or, while it is still opening, takes the `/api` road).
  test('a conversation moved to another folder answers its follow-ups there', async () => {
    const first = await store.useRuntimeStore.getState().sendPrompt('SAY:before the move', null);
    const id = first.sessionId as string;
    await turnDone(id);
    const other = join(engine.folder, 'moved-here');
    mkdirSync(other);
    await store.useRuntimeStore.getState().moveSessionToWorkspace(id, other);
    expect(store.useRuntimeStore.getState().folderOf(id)).toBe(other);
    for (const text of ['after the move', 'and once more']) {
      const sent = await store.useRuntimeStore.getState().sendPrompt(`SAY:${text}`, id);
      expect(sent).toMatchObject({ attempted: true, confirmed: true });
      await until(`the reply "${text}" in the moved folder`, () =>
        threadOf(id).some((b) => b.kind === 'agent' && b.markdown.trim() === text) ? true : undefined,
      );
      await turnDone(id);
    }
    expect(engineStore.clientFor(other)).not.toBe(engineStore.getClient());
  }, 150000);

  test('"Compress context" says in a sentence that this engine cannot, and the conversation stays as it was', async () => {
    const sent = await store.useRuntimeStore.getState().sendPrompt('SAY:nothing to compress', null);
    const id = sent.sessionId as string;
    await turnDone(id);
    const before = threadOf(id).map((b) => b.kind);
    const { tr } = await import('../i18n');
    await store.useRuntimeStore.getState().compactContext(id);
    const { useToastStore } = await import('../base/toastStore');
    expect(useToastStore.getState().toasts.map((t) => ({ tone: t.tone, message: t.message }))).toContainEqual({
      tone: 'error',
      message: tr('session:lc.engine.compactUnavailable'),
    });
    expect(tr('session:lc.engine.compactUnavailable')).toMatch(/cannot compress/);
    expect(store.useRuntimeStore.getState().compacting[id]).toBeUndefined();
    expect(threadOf(id).map((b) => b.kind)).toEqual(before);
  }, 120000);

  test('an engine conversation with queued instructions is not removed until they are dealt with', async () => {
    const first = await store.useRuntimeStore.getState().sendPrompt('SAY:keep me', null);
    const id = first.sessionId as string;
    await turnDone(id);
    queue.items.push({ id: 'q-kept', sessionId: id, directory: engine.workspace, text: 'later', state: 'queued' });
    await expect(store.useRuntimeStore.getState().deleteSession(id)).rejects.toThrow(
      'Remove or send its queued instructions before removing this conversation.',
    );
    expect(queue.items.map((i) => i.id)).toContain('q-kept');
    expect((await engineStore.getClient()!.querySessions({ limit: 200 })).map((s) => s.id)).toContain(id);
    queue.items.splice(
      queue.items.findIndex((i) => i.id === 'q-kept'),
      1,
    );
    await store.useRuntimeStore.getState().deleteSession(id);
    expect((await engineStore.getClient()!.querySessions({ limit: 200 })).map((s) => s.id)).not.toContain(id);
  }, 120000);

  test('a rejected permission ends the turn without Stop', async () => {
    const first = await store.useRuntimeStore.getState().sendPrompt('SAY:warm', null);
    const id = first.sessionId as string;
    await turnDone(id);
    await store.useRuntimeStore.getState().sendPrompt('RUN:echo never-run', id);
    const asked = await until('the permission request', () => Object.values(store.useRuntimeStore.getState().permissions).find((p) => p.sessionId === id));
    await store.useRuntimeStore.getState().replyPermission(asked.requestId, 'reject');
    await until('the end of the rejected turn', () => (!store.isRunning(id) ? true : undefined), 30000);
    expect(Object.values(store.useRuntimeStore.getState().permissions).filter((p) => p.sessionId === id)).toEqual([]);
  }, 120000);

  // The engine ends its streams at times; a permission request sent in the gap must still
  // reach the conversation, or the turn waits for ever on a card nobody sees. The open
  // requests are listed again once the stream is back, and listed once more when the engine
  // does not answer the first listings.
  test.each<[string, number]>([
    ['a permission request whose event fell into a lost stream is shown once the stream is back', 0],
    ['a permission request lost with the stream is shown when the engine does not answer the first listings', 2],
  ])(
    '%s',
    async (_, unanswered) => {
      const first = await store.useRuntimeStore.getState().sendPrompt('SAY:warm', null);
      const id = first.sessionId as string;
      await turnDone(id);
      const gaps = engineStore.streamGapCount();
      streamCut.marker = 'permission';
      streamCut.heldUntil = async () => {
        const answer = await realFetch(`${engine.baseUrl}/permission`, { headers: engine.headers() });
        const held = ((await answer.json()) as { sessionID?: string }[]).some((p) => p.sessionID === id);
        if (held) Object.assign(failedListings, { path: '/permission', left: unanswered });
        return held;
      };
      streamCut.armed = true;
      try {
        await store.useRuntimeStore.getState().sendPrompt('RUN:echo asked-in-the-gap', id);
        const asked = await until('the permission request after the lost stream', () =>
          Object.values(store.useRuntimeStore.getState().permissions).find((p) => p.sessionId === id),
        );
        expect(streamCut.cuts).toBeGreaterThan(0);
        expect(engineStore.streamGapCount()).toBeGreaterThan(gaps);
        expect(failedListings.left).toBe(0);
        expect(asked.command).toContain('asked-in-the-gap');
        await store.useRuntimeStore.getState().replyPermission(asked.requestId, 'reject');
        await until('the end of the rejected turn', () => (!store.isRunning(id) ? true : undefined), 30000);
      } finally {
        failedListings.left = 0;
      }
    },
    120000,
  );

  // The watch after a lost stream ends only turns the engine shows ended: a prompt it has
  // answered but not yet taken is not listed as running, and is not over.
  test('a turn sent just before a lost stream runs until its reply, though the engine takes it late', async () => {
    const first = await store.useRuntimeStore.getState().sendPrompt('SAY:before the late one', null);
    const id = first.sessionId as string;
    await turnDone(id);
    const whole = Array.from({ length: 6 }, (_, i) => `word${i} `).join('');
    // The turn is read again once it ends: each change of its thread, with the number of
    // history reads the engine had answered by then, and that number when the turn ended.
    const path = `/session/${id}/message`;
    let readsAtEnd = Infinity;
    const changes: { reads: number; kinds: string }[] = [];
    const offThread = store.useRuntimeStore.subscribe((now, before) => {
      if (now.threads[id] !== before.threads[id])
        changes.push({
          reads: historyReads.get(path) ?? 0,
          kinds: threadOf(id)
            .map((b) => b.kind)
            .join(),
        });
    });
    const endedEarly: string[] = [];
    const stop = engineStore.useEngineStore.subscribe((now, before) => {
      if (before.runningSessions[id] && !now.runningSessions[id]) readsAtEnd = historyReads.get(path) ?? 0;
      if (before.runningSessions[id] && !now.runningSessions[id] && !threadOf(id).some((b) => b.kind === 'agent' && b.markdown === whole)) {
        endedEarly.push(
          threadOf(id)
            .map((b) => b.kind)
            .join(),
        );
      }
    });
    try {
      lateText.value = 'SLOW:6';
      const sent = await store.useRuntimeStore.getState().sendPrompt('SLOW:6', id);
      expect(sent).toMatchObject({ attempted: true, confirmed: true });
      expect(lateText.value).toBe('');
      await until("the late turn's whole reply", () => (threadOf(id).some((b) => b.kind === 'agent' && b.markdown === whole) ? true : undefined), 60000);
      await turnDone(id);
      // The read again keeps the done line of the turn before; the store marks the end of
      // the turn it read once the read is in.
      const reread = await until('the thread read again after the lost stream', () => changes.find((c) => c.reads > readsAtEnd), 30000);
      expect(reread.kinds).toBe('user,agent,status-line,user,agent');
      await until('the done line of the turn read again', () => (threadOf(id).length === 6 ? true : undefined), 30000);
    } finally {
      stop();
      offThread();
    }
    expect(endedEarly).toEqual([]);
    const blocks = threadOf(id);
    expect(blocks.map((b) => b.kind)).toEqual(['user', 'agent', 'status-line', 'user', 'agent', 'status-line']);
    expect(blocks.filter((b) => b.kind === 'user').map((b) => (b as { text: string }).text)).toEqual(['SAY:before the late one', 'SLOW:6']);
  }, 120000);

  // A turn whose stream was lost is read again once it ends; a prompt sent while that read
  // is on its way is not in the history it reads, and keeps its place in the thread.
  test('a prompt sent while the turn before it is read again after a lost stream stays in the thread', async () => {
    const first = await store.useRuntimeStore.getState().sendPrompt('SAY:warm', null);
    const id = first.sessionId as string;
    await turnDone(id);
    let release = () => {};
    historyHold.session = id;
    historyHold.held = 0;
    historyHold.gate = new Promise<void>((resolve) => (release = resolve));
    try {
      streamCut.armed = true;
      streamCut.session = id;
      await store.useRuntimeStore.getState().sendPrompt('SLOW:8', id);
      await until('the read of the turn after the lost stream', () => (historyHold.held > 0 && !store.isRunning(id) ? true : undefined), 60000);
      // Later reads are answered at once: the read held is the older one.
      historyHold.session = '';
      await store.useRuntimeStore.getState().sendPrompt('SAY:sent during the read', id);
      await until('the reply to the prompt sent during the read', () =>
        threadOf(id).some((b) => b.kind === 'agent' && b.markdown.trim() === 'sent during the read') ? true : undefined,
      );
      await turnDone(id);
    } finally {
      historyHold.gate = undefined;
      release();
    }
    // The held read lands: the turn it read shows its whole reply.
    const whole = Array.from({ length: 8 }, (_, i) => `word${i} `).join('');
    await until(
      'the whole reply of the turn read again',
      () => (threadOf(id).some((b) => b.kind === 'agent' && b.markdown === whole) ? true : undefined),
      20000,
    );
    const blocks = threadOf(id);
    expect(blocks.filter((b) => b.kind === 'user').map((b) => (b as { text: string }).text)).toEqual(['SAY:warm', 'SLOW:8', 'SAY:sent during the read']);
    expect(blocks.at(-2)).toMatchObject({ kind: 'agent', markdown: 'sent during the read ' });
  }, 120000);

  test('a prompt whose answer is lost after the engine admitted it is resent with its id and leaves one user message', async () => {
    const first = await store.useRuntimeStore.getState().sendPrompt('SAY:warm', null);
    const id = first.sessionId as string;
    await turnDone(id);
    cutText.value = 'SAY:lost answer';
    const sent = await store.useRuntimeStore.getState().sendPrompt('SAY:lost answer', id);
    cutText.value = '';
    // The first attempt lost its answer; the repeat finds the message stored in the engine,
    // so the send is confirmed without sending it again, and the engine ran it once.
    expect(sent).toMatchObject({ attempted: true, confirmed: true });
    await until('the turn of the lost answer', () => (threadOf(id).some((b) => b.kind === 'agent' && b.markdown.trim() === 'lost answer') ? true : undefined));
    await turnDone(id);
    const history = await engineStore.getClient()!.getMessages(id);
    const users = history.filter((m) => m.role === 'user' && m.parts.some((p) => p.type === 'text' && p.text === 'SAY:lost answer'));
    expect(users).toHaveLength(1);
  }, 120000);

  test('an instruction queued during a turn is delivered after it', async () => {
    const first = await store.useRuntimeStore.getState().sendPrompt('SLOW:15', null);
    const id = first.sessionId as string;
    // The engine lists the new conversation only after its first turn: the queue takes the
    // instruction with the folder the conversation was created in, without waiting.
    expect(store.useRuntimeStore.getState().sessions.some((s) => s.id === id)).toBe(false);
    expect(store.isRunning(id)).toBe(true);
    await store.useRuntimeStore.getState().enqueuePrompt(id, 'SAY:after the turn');
    const folder = store.useRuntimeStore.getState().folderOf(id);
    expect(folder).toBeTruthy();
    expect(queue.items.find((i) => i.sessionId === id)?.directory).toBe(folder);
    expect(store.isRunning(id)).toBe(true);
    await until('the queued turn', () => (threadOf(id).some((b) => b.kind === 'agent' && b.markdown.trim() === 'after the turn') ? true : undefined), 60000);
    await turnDone(id);
    const settles = queue.requests.filter((r) => r.type === 'settle');
    expect(settles.at(-1)).toMatchObject({ state: 'delivered', attempt: 'attempt-1' });
    expect(queue.items.filter((i) => i.sessionId === id)).toEqual([]);
  }, 120000);

  // The turn is read again after a lost stream; the queued instruction goes out only after
  // that read, which would otherwise drop it from the thread.
  test('an instruction queued during a turn whose stream was lost keeps its place in the thread', async () => {
    streamCut.armed = true;
    const first = await store.useRuntimeStore.getState().sendPrompt('SLOW:12', null);
    const id = first.sessionId as string;
    streamCut.session = id;
    await store.useRuntimeStore.getState().enqueuePrompt(id, 'SAY:after the lost stream');
    await until(
      'the queued turn',
      () => (threadOf(id).some((b) => b.kind === 'agent' && b.markdown.trim() === 'after the lost stream') ? true : undefined),
      60000,
    );
    await turnDone(id);
    const users = threadOf(id).filter((b) => b.kind === 'user');
    expect(users.map((b) => (b as { text: string }).text)).toEqual(['SLOW:12', 'SAY:after the lost stream']);
  }, 120000);

  test("a turn that wrote a file is reviewed in the background and the findings join the parent's thread", async () => {
    store.useRuntimeStore.getState().setAutoReview(true);
    try {
      await engineStore.useEngineStore.getState().loadCatalog();
      expect(engineStore.useEngineStore.getState().catalog.agents.map((a) => a.id)).toContain('reviewer');
      const sent = await store.useRuntimeStore.getState().sendPrompt('WRITE:notes.txt', null);
      const id = sent.sessionId as string;
      await until('the review in the parent thread', () => threadOf(id).find((b) => b.kind === 'reviewer'), 90000);
      const blocks = threadOf(id);
      expect(blocks.find((b) => b.kind === 'reviewer')).toMatchObject({
        findings: [{ level: 'warn', title: 'Notes file has no heading' }],
        note: 'One file checked.',
      });
      expect(blocks.map((b) => b.kind)).toEqual(['user', 'tool-call', 'artifact', 'agent', 'status-line', 'reviewer']);

      // A re-check of the open findings runs as one more background review; a second one is
      // refused while it runs, and its outcome joins the thread.
      await until('the first review to end', () => (store.useRuntimeStore.getState().reviewBusy ? undefined : true));
      const open = [{ level: 'warn' as const, title: 'Notes file has no heading' }];
      expect(store.useRuntimeStore.getState().recheckReview(id, open)).toBe(true);
      expect(store.useRuntimeStore.getState().reviewBusy).toBe(true);
      expect(store.useRuntimeStore.getState().recheckReview(id, open)).toBe(false);
      await until('the re-check in the parent thread', () => (threadOf(id).filter((b) => b.kind === 'reviewer').length === 2 ? true : undefined), 90000);
      await until('the re-check to end', () => (store.useRuntimeStore.getState().reviewBusy ? undefined : true));
      // The scripted model answers only the first review's prompt with findings: the re-check
      // went out with its own prompt, so it ends without a structured result.
      expect(threadOf(id).filter((b) => b.kind === 'reviewer')[1]).toMatchObject({
        findings: [],
        note: 'Background review finished without a structured result.',
      });
    } finally {
      store.useRuntimeStore.getState().setAutoReview(false);
    }
  }, 120000);

  // The file the turn wrote while the stream was lost is known only from the engine's copy
  // of the turn: its provenance record and its review must not be lost with the events.
  test('a file written while the event stream was lost gets its record and its review once the turn ends', async () => {
    store.useRuntimeStore.getState().setAutoReview(true);
    try {
      await engineStore.useEngineStore.getState().loadCatalog();
      const recorded = () => host.calls.filter((c) => c.cmd === 'record_provenance' && String((c.args as { path?: string }).path).endsWith('gap-notes.txt'));
      let id = '';
      // The write call's completed part, which names the file.
      streamCut.marker = /"tool":"write".*"status":"completed"/;
      streamCut.heldUntil = async () => {
        if (!id) return false;
        const answer = await realFetch(`${engine.baseUrl}/session/${id}/message`, { headers: engine.headers() });
        return (await answer.text()).includes('The work is finished');
      };
      streamCut.armed = true;
      const cuts = streamCut.cuts;
      const sent = await store.useRuntimeStore.getState().sendPrompt('WRITE:gap-notes.txt', null);
      id = sent.sessionId as string;
      await until('the review of the turn', () => threadOf(id).find((b) => b.kind === 'reviewer'), 90000);
      expect(streamCut.cuts).toBe(cuts + 1);
      expect(recorded()).toHaveLength(1);
      await until('the review to end', () => (store.useRuntimeStore.getState().reviewBusy ? undefined : true));
    } finally {
      store.useRuntimeStore.getState().setAutoReview(false);
    }
  }, 120000);

  test('a background review shows as running while the next waits; stopping them drops the waiting one, aborts the reviewer and leaves no block', async () => {
    store.useRuntimeStore.getState().setAutoReview(true);
    try {
      await engineStore.useEngineStore.getState().loadCatalog();
      // The file's name makes the scripted reviewer answer slowly: it reads "SLOW:" in the
      // checkpoint's file list of the review prompt.
      const sent = await store.useRuntimeStore.getState().sendPrompt('WRITE:SLOW:150.txt', null);
      const id = sent.sessionId as string;
      await until('the review to run', () => (store.useRuntimeStore.getState().backgroundReviews[id] === 'running' ? true : undefined), 60000);
      expect(store.useRuntimeStore.getState().agentWriteBlockers()).toEqual([expect.objectContaining({ id, reply: false })]);
      // The reviewer's own conversation has its prompt out and streams.
      await until(
        'the reviewer to stream',
        () => (Object.keys(engineStore.useEngineStore.getState().runningSessions).some((s) => s !== id) ? true : undefined),
        60000,
      );
      // Another conversation's review waits meanwhile; stopping it only drops it.
      const other = (await store.useRuntimeStore.getState().sendPrompt('WRITE:other.txt', null)).sessionId as string;
      await until('the second review to wait', () => (store.useRuntimeStore.getState().backgroundReviews[other] === 'queued' ? true : undefined), 60000);
      await store.useRuntimeStore.getState().cancelAutoReview(other);
      expect(store.useRuntimeStore.getState().backgroundReviews).toEqual({ [id]: 'running' });
      await store.useRuntimeStore.getState().cancelAutoReview(id);
      const state = store.useRuntimeStore.getState();
      expect(state.backgroundReviews).toEqual({});
      expect(state.agentWriteBusy()).toBe(false);
      expect(engineStore.useEngineStore.getState().runningSessions).toEqual({});
      await until('the review to stop', () => (state.reviewBusy || store.useRuntimeStore.getState().reviewBusy ? undefined : true));
      expect(threadOf(id).filter((b) => b.kind === 'reviewer')).toEqual([]);
    } finally {
      store.useRuntimeStore.getState().setAutoReview(false);
    }
  }, 120000);

  test('reverting a message drops it and every later message in the engine and the thread; editing resends the new text in its place', async () => {
    const first = await store.useRuntimeStore.getState().sendPrompt('SAY:one', null);
    const id = first.sessionId as string;
    await turnDone(id);
    await store.useRuntimeStore.getState().sendPrompt('SAY:two', id);
    await turnDone(id);
    await store.useRuntimeStore.getState().sendPrompt('SAY:three', id);
    await turnDone(id);
    const userIds = () => threadOf(id).flatMap((b) => (b.kind === 'user' && b.messageID ? [b.messageID] : []));
    await until('message ids on the user messages', () => (userIds().length === 3 ? true : undefined));
    const [, second, third] = userIds();
    const userTexts = async () =>
      (await engineStore.getClient()!.getMessages(id))
        .filter((m) => m.role === 'user')
        .map((m) => (m.parts.find((p) => p.type === 'text') as { text: string }).text);

    expect(await store.useRuntimeStore.getState().revertMessage(id, third)).toBe(true);
    expect(await userTexts()).toEqual(['SAY:one', 'SAY:two']);
    expect(
      threadOf(id)
        .filter((b) => b.kind === 'user')
        .map((b) => (b as { text: string }).text),
    ).toEqual(['SAY:one', 'SAY:two']);
    expect(threadOf(id).at(-1)?.kind).not.toBe('user');

    expect(await store.useRuntimeStore.getState().editMessage(id, 'SAY:two again', second)).toBe(true);
    await turnDone(id);
    expect(await userTexts()).toEqual(['SAY:one', 'SAY:two again']);
    const shown = threadOf(id);
    expect(shown.filter((b) => b.kind === 'user').map((b) => (b as { text: string }).text)).toEqual(['SAY:one', 'SAY:two again']);
    expect(shown.some((b) => b.kind === 'agent' && b.markdown.trim() === 'two again')).toBe(true);
    expect(shown.some((b) => b.kind === 'agent' && ['two', 'three'].includes(b.markdown.trim()))).toBe(false);

    // The first message goes too: turns run in the engine's root family, whose revert sets
    // the message it names aside with everything after it.
    expect(await store.useRuntimeStore.getState().revertMessage(id, userIds()[0])).toBe(true);
    expect(await userTexts()).toEqual([]);
    expect(await engineStore.getClient()!.getMessages(id)).toEqual([]);
    expect(threadOf(id).filter((b) => b.kind === 'user' || b.kind === 'agent')).toEqual([]);
  }, 120000);

  test('a revert the engine refuses sets the error after five tries and leaves the thread as it was', async () => {
    const first = await store.useRuntimeStore.getState().sendPrompt('SAY:kept', null);
    const id = first.sessionId as string;
    await turnDone(id);
    const before = threadOf(id);
    store.useRuntimeStore.setState({ error: null });
    expect(await store.useRuntimeStore.getState().revertMessage(id, 'msg_not_in_this_conversation')).toBe(false);
    expect(store.useRuntimeStore.getState().error).toBeTruthy();
    expect(threadOf(id)).toBe(before);
    store.useRuntimeStore.setState({ error: null });
  }, 120000);

  test('an instruction cut off mid-delivery is settled "unknown", pauses the queue and is not resent', async () => {
    const first = await store.useRuntimeStore.getState().sendPrompt('SAY:start', null);
    const id = first.sessionId as string;
    await turnDone(id);
    await store.useRuntimeStore.getState().refreshSessions();
    cutText.value = 'SAY:cut off';
    store.useRuntimeStore.getState().pausePromptQueue(id);
    await store.useRuntimeStore.getState().enqueuePrompt(id, 'SAY:cut off', true);
    await store.useRuntimeStore.getState().enqueuePrompt(id, 'SAY:never sent');
    await until('the settle', () =>
      queue.requests.find((r) => r.type === 'settle' && r.state !== 'delivered' && queue.items.some((i) => i.id === r.id && i.sessionId === id)),
    );
    cutText.value = '';
    const settle = queue.requests.filter((r) => r.type === 'settle').at(-1);
    expect(settle).toMatchObject({ state: 'unknown', error: expect.stringContaining('not known') });
    expect(store.useRuntimeStore.getState().queueRunning[id]).toBe(false);
    await turnDone(id);
    const history = await engineStore.getClient()!.getMessages(id);
    const texts = history.filter((m) => m.role === 'user').map((m) => (m.parts[0] as { text: string }).text);
    expect(texts).toEqual(['SAY:start', 'SAY:cut off']);
    expect(queue.items.filter((i) => i.sessionId === id).map((i) => i.state)).toEqual(['unknown', 'queued']);
  }, 120000);
});
