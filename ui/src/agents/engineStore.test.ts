// The connection store: the connect-and-retry loop against the backend's runtime commands
// (answered here by a fake command layer), and a real engine killed under a connected
// client, which must reconnect by itself once the engine is back.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { installWindow, uninstallWindow } from '../test/fakeWindow';
import { RealEngine, engineInstalled, until } from '../test/realEngine';
import { EngineClient } from './engine/client';
import type { ClientFactory } from './ports';

async function load(answers: Record<string, (args: unknown) => unknown>) {
  const host = installWindow({ desktop: true });
  for (const [cmd, fn] of Object.entries(answers)) host.answers.set(cmd, fn);
  const store = await import('./engineStore');
  const { installConversationPorts } = await import('./ports');
  return { host, ...store, installClient: (engineClient: ClientFactory) => installConversationPorts({ engineClient }) };
}

afterEach(() => {
  vi.useRealTimers();
  uninstallWindow();
});

describe('connectRetry', { timeout: 20000 }, () => {
  test('three engine exits end the retry with the engine failure message, even with attempts left', async () => {
    vi.useFakeTimers();
    let exits = 1;
    const { host, useEngineStore, installClient } = await load({
      runtime_failure: () => ({ exits, message: 'OpenCode exited with status 3: bad config' }),
      start_runtime: () => {
        exits += 1;
        return 'http://127.0.0.1:4096';
      },
    });
    installClient(
      (setup) =>
        new EngineClient({
          ...setup,
          fetch: async () => {
            throw new Error('refused');
          },
        }),
    );
    const result = useEngineStore.getState().connectRetry(120);
    await vi.advanceTimersByTimeAsync(5000);
    await expect(result).resolves.toBe(false);
    expect(useEngineStore.getState()).toMatchObject({ status: 'error', error: 'OpenCode exited with status 3: bad config' });
    const logged = host.calls.filter((c) => c.cmd === 'log_debug').map((c) => (c.args as { message: string }).message);
    expect(logged).toContain('connect: giving up after 3 runtime exits');
    expect(host.calls.filter((c) => c.cmd === 'start_runtime')).toHaveLength(3);
  });

  test('the ninth attempt restarts the engine, and a new address replaces the old one', async () => {
    vi.useFakeTimers();
    let attempts = 0;
    const { host, useEngineStore, installClient } = await load({
      runtime_failure: () => ({ exits: 0, message: '' }),
      start_runtime: () => 'http://127.0.0.1:4096',
      restart_runtime: () => 'http://127.0.0.1:5000',
      runtime_started_at: () => 42,
    });
    installClient(
      (setup) =>
        new EngineClient({
          ...setup,
          fetch: async (url) => {
            // The `/api` stream decides whether the client is connected.
            if (/\/api\/event(\?|$)/.test(url)) attempts += 1;
            if (setup.baseUrl.endsWith(':5000')) {
              return new Response(new ReadableStream(), { status: 200 });
            }
            throw new Error('refused');
          },
        }),
    );
    const result = useEngineStore.getState().connectRetry(20);
    await vi.advanceTimersByTimeAsync(10000);
    await expect(result).resolves.toBe(true);
    expect(useEngineStore.getState()).toMatchObject({ status: 'ready', serverUrl: 'http://127.0.0.1:5000', runtimeStartedAt: 42 });
    expect(host.calls.filter((c) => c.cmd === 'restart_runtime')).toHaveLength(1);
    expect(attempts).toBe(10);
    useEngineStore.getState().disconnect();
  });

  test('while the engine starts, the loop waits on its readiness and connects once it serves', async () => {
    vi.useFakeTimers();
    let opens = 0;
    let waits = 0;
    const { host, useEngineStore, installClient } = await load({
      runtime_failure: () => ({ exits: 0, message: '' }),
      start_runtime: () => 'http://127.0.0.1:4096',
      // Silent for the first five waits, each taking its whole bound; serving from then on.
      await_runtime_serving: async (args) => {
        waits += 1;
        if (waits > 5) return true;
        await new Promise((r) => setTimeout(r, (args as { waitMs: number }).waitMs));
        return false;
      },
    });
    installClient(
      (setup) =>
        new EngineClient({
          ...setup,
          fetch: async (url) => {
            if (/\/api\/event(\?|$)/.test(url)) opens += 1;
            return new Response(new ReadableStream(), { status: 200 });
          },
        }),
    );
    const result = useEngineStore.getState().connectRetry(20);
    await vi.advanceTimersByTimeAsync(1200);
    expect(opens).toBe(0);
    await vi.advanceTimersByTimeAsync(200);
    await expect(result).resolves.toBe(true);
    expect(opens).toBe(1);
    expect(useEngineStore.getState().status).toBe('ready');
    expect(host.calls.filter((c) => c.cmd === 'restart_runtime')).toHaveLength(0);
    useEngineStore.getState().disconnect();
  });

  test('a wait that answers at once (no engine) still leaves each attempt its pause', async () => {
    vi.useFakeTimers();
    const { host, useEngineStore, installClient } = await load({
      runtime_failure: () => ({ exits: 0, message: '' }),
      start_runtime: () => 'http://127.0.0.1:4096',
      restart_runtime: () => 'http://127.0.0.1:4096',
      await_runtime_serving: () => false,
    });
    installClient((setup) => new EngineClient({ ...setup, fetch: async () => new Response(new ReadableStream(), { status: 200 }) }));
    const result = useEngineStore.getState().connectRetry(12);
    await vi.advanceTimersByTimeAsync(1000);
    // Four pauses of 250 ms: the fifth attempt is under way, not the twelfth.
    expect(host.calls.filter((c) => c.cmd === 'await_runtime_serving').length).toBeLessThanOrEqual(5);
    await vi.advanceTimersByTimeAsync(10000);
    await expect(result).resolves.toBe(false);
    expect(useEngineStore.getState().status).toBe('error');
  });

  test('a quarantined configuration is reported once the engine is reachable', async () => {
    const { host, useEngineStore, installClient } = await load({
      runtime_failure: () => ({ exits: 0, message: '' }),
      take_config_quarantine_notice: () => '/data/opencode.json.broken',
    });
    installClient((setup) => new EngineClient({ ...setup, fetch: async () => new Response(new ReadableStream(), { status: 200 }) }));
    await (await import('../i18n')).initTexts();
    await expect(useEngineStore.getState().connectRetry(1)).resolves.toBe(true);
    const { useToastStore } = await import('../base/toastStore');
    await vi.waitFor(() =>
      expect(
        useToastStore
          .getState()
          .toasts.map((t) => t.message)
          .join(),
      ).toContain('/data/opencode.json.broken'),
    );
    expect(host.calls.some((c) => c.cmd === 'take_config_quarantine_notice')).toBe(true);
    useEngineStore.getState().disconnect();
  });
});

describe('reconnecting the same engine', () => {
  // A stream the test writes to and ends, opened on request.
  function liveStream() {
    let controller!: ReadableStreamDefaultController<Uint8Array>;
    const body = new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) });
    return {
      response: new Response(body, { status: 200 }),
      send: (n: number, delta: string) =>
        controller.enqueue(
          new TextEncoder().encode(
            `data: ${JSON.stringify({ id: `evt_${n}`, type: 'session.next.text.delta', data: { sessionID: 's', assistantMessageID: 'a', textID: 't', delta } })}\n\n`,
          ),
        ),
      end: () => controller.close(),
    };
  }

  // The store's clients read their `/api` event streams from `liveStream`s, kept in `streams`;
  // `hold(n)` answers whether the nth stream's opening waits for the test.
  async function storeWithStreams(hold: (n: number) => Promise<void> | null = () => null) {
    const streams: ReturnType<typeof liveStream>[] = [];
    const loaded = await load({ runtime_failure: () => ({ exits: 0, message: '' }) });
    loaded.installClient(
      (setup) =>
        new EngineClient({
          ...setup,
          fetch: async (url) => {
            // The root family's stream, which the engine answers once it has prepared the
            // folder, is still on its way.
            if (new URL(url).pathname === '/event') return new Promise<Response>(() => {});
            if (!/\/api\/event(\?|$)/.test(url)) throw new Error('refused');
            const stream = liveStream();
            streams.push(stream);
            await hold(streams.length);
            return stream.response;
          },
        }),
    );
    await expect(loaded.useEngineStore.getState().connectRetry(1)).resolves.toBe(true);
    return { ...loaded, streams };
  }

  test('keeps its client and loses no event sent while the new stream opens', async () => {
    let openSecond: () => void = () => {};
    const { useEngineStore, getClient, onEngineEvent, streamGapCount, streams } = await storeWithStreams((n) =>
      n === 2 ? new Promise<void>((resolve) => (openSecond = resolve)) : null,
    );
    const client = getClient();
    const texts: string[] = [];
    const off = onEngineEvent((event) => {
      if (event.type === 'text.updated') texts.push(event.text);
    });
    const gaps = streamGapCount();
    streams[0].send(1, 'a');
    await vi.waitFor(() => expect(texts).toEqual(['a']));
    const again = useEngineStore.getState().connectRetry(1);
    await vi.waitFor(() => expect(streams).toHaveLength(2));
    streams[0].send(2, 'b');
    openSecond();
    streams[1].send(2, 'b');
    streams[1].send(3, 'c');
    await expect(again).resolves.toBe(true);
    await vi.waitFor(() => expect(texts.at(-1)).toBe('abc'));
    expect(texts).toEqual(['a', 'ab', 'abc']);
    expect(getClient()).toBe(client);
    expect(streamGapCount()).toBe(gaps);
    off();
    useEngineStore.getState().disconnect();
  });

  // The engine ends open streams by itself at times; a prompt sent during the reconnect
  // was refused as not connected while the store showed the loss as "offline".
  test('a stream the engine ends is reconnected while the store stays ready, and counts as a gap', async () => {
    const { useEngineStore, streamGapCount, streams } = await storeWithStreams();
    const gaps = streamGapCount();
    const shown: string[] = [];
    const off = useEngineStore.subscribe((now) => shown.push(now.status));
    streams[0].end();
    await vi.waitFor(() => expect(streams).toHaveLength(2));
    await vi.waitFor(() => expect(streamGapCount()).toBe(gaps + 1));
    expect(shown.filter((s) => s !== 'ready')).toEqual([]);
    expect(useEngineStore.getState().status).toBe('ready');
    off();
    useEngineStore.getState().disconnect();
  });
});

// The client's own reconnects last about twenty seconds. An engine gone longer (a restart
// on a loaded machine, or one another window asked for, which serves on a new port) left
// the page showing "Connection unavailable" with its composer disabled until someone
// pressed Retry.
describe('an engine gone longer than the client reconnects', { timeout: 20000 }, () => {
  test('the store asks the backend where the engine serves and connects once it is back', async () => {
    vi.useFakeTimers();
    let up = true;
    let address = 'http://127.0.0.1:4096';
    const opened: string[] = [];
    const ends: (() => void)[] = [];
    const { host, useEngineStore, installClient } = await load({
      runtime_failure: () => ({ exits: 0, message: '' }),
      start_runtime: () => address,
      restart_runtime: () => address,
      runtime_started_at: () => 42,
      await_runtime_serving: () => up,
    });
    installClient(
      (setup) =>
        new EngineClient({
          ...setup,
          fetch: async (url) => {
            if (new URL(url).pathname === '/event') return new Promise<Response>(() => {});
            if (!/\/api\/event(\?|$)/.test(url) || !up || !setup.baseUrl.startsWith(address)) throw new Error('refused');
            let controller!: ReadableStreamDefaultController<Uint8Array>;
            const body = new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) });
            opened.push(setup.baseUrl);
            ends.push(() => controller.close());
            return new Response(body, { status: 200 });
          },
        }),
    );
    await expect(useEngineStore.getState().connectRetry(1)).resolves.toBe(true);
    // The engine ends and comes back a minute later on another port.
    up = false;
    ends[0]();
    // For its first ten seconds the loss is the client's own to reconnect: a folder the
    // engine prepares ends every stream for a while, and the store's loop would ask for a
    // restart after two seconds.
    const waits = () => host.calls.filter((c) => c.cmd === 'await_runtime_serving').length;
    const before = waits();
    await vi.advanceTimersByTimeAsync(10000);
    expect(waits()).toBe(before);
    await vi.advanceTimersByTimeAsync(50000);
    expect(useEngineStore.getState().status).toBe('connecting');
    address = 'http://127.0.0.1:5000';
    up = true;
    await vi.advanceTimersByTimeAsync(5000);
    expect(useEngineStore.getState()).toMatchObject({ status: 'ready', serverUrl: address });
    expect(opened.at(-1)).toBe(address);
    expect(host.calls.some((c) => c.cmd === 'log_debug' && /asking the backend/.test((c.args as { message: string }).message))).toBe(true);
    useEngineStore.getState().disconnect();
  });
});

describe.skipIf(!engineInstalled)('a real engine killed under a connected client', () => {
  test('the client reconnects by itself once the engine is back', async () => {
    const engine = await RealEngine.start();
    const client = new EngineClient({ baseUrl: engine.baseUrl, password: engine.password });
    const statuses: string[] = [];
    client.onStatus((s) => statuses.push(s));
    try {
      await client.connect();
      engine.kill();
      await until('the lost stream', () => (statuses.includes('connecting') || statuses.includes('offline') ? true : undefined), 20000);
      await engine.startEngine();
      await until('the reconnected stream', () => (client.getStatus() === 'ready' ? true : undefined), 60000);
      expect(statuses[0]).toBe('connecting');
      expect(statuses.at(-1)).toBe('ready');
    } finally {
      client.close();
      engine.dispose();
    }
  }, 180000);
});
