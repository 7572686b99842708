// The engine client's logic without an engine: recorded streams through the event table,
// ids, log redaction, error texts, and the client's requests, reconnects and folder filter
// against a scripted fetch.
import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { EngineClient, expandTemplate, groupModels, listedSession, reconnectDelay, sameFolder, sessionSummary } from './client';
import { ApiError, engineErrorText, explainRuntimeError } from './errors';
import { EventNormalizer, type EngineEvent } from './events';
import { messageId, partId } from './ids';
import { redactForLog } from './redact';
import type { RuntimeEvent } from './types';

function recorded(name: string): EngineEvent[] {
  return readFileSync(new URL(`./fixtures/${name}`, import.meta.url), 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((l) => JSON.parse(l) as EngineEvent);
}

// A runtime event reduced to what a table row compares.
function brief(e: RuntimeEvent): string {
  switch (e.type) {
    case 'tool.updated':
      return `tool ${e.tool} ${e.status}`;
    case 'text.updated':
      return `text ${e.partId.split(':').slice(2).join(':')} "${e.text}"`;
    case 'error':
      return `error ${e.message}`;
    case 'session.idle':
      return `idle${e.turnTiming ? ' timed' : ''}`;
    default:
      return e.type;
  }
}

describe('recorded engine streams through the event table', () => {
  test('a turn with a permitted shell call', () => {
    const n = new EventNormalizer();
    const out = recorded('bash-turn.jsonl')
      .flatMap((e) => n.normalize(e))
      .filter((e) => e.type !== 'catalog.updated');
    expect(out.map(brief)).toEqual([
      'user.delivered',
      'message.agent',
      'step.updated',
      'tool bash pending',
      'tool bash running',
      'permission.asked',
      'permission.resolved',
      'tool bash success',
      'message.usage',
      'message.agent',
      'step.updated',
      'text 0 ""',
      'text 0 "The work is finished."',
      'text 0 "The work is finished."',
      'message.usage',
      'idle timed',
    ]);
    const success = out.find((e) => e.type === 'tool.updated' && e.status === 'success');
    expect(success).toMatchObject({ input: { command: 'echo hi' }, output: 'hi\n\nCommand exited with code 0.' });
    const text = out.find((e) => e.type === 'text.updated');
    expect(text).toMatchObject({ parentMessageID: 'msg_00000000000100000000000001' });
    expect(out.filter((e) => e.type === 'step.updated').map((e) => (e as { step: number }).step)).toEqual([1, 2]);
  });

  test('a question, an interrupted turn and a provider failure', () => {
    const n = new EventNormalizer();
    const out = recorded('question-interrupt-failure.jsonl')
      .flatMap((e) => n.normalize(e))
      .filter((e) => !['catalog.updated', 'message.agent', 'message.usage', 'step.updated', 'user.delivered'].includes(e.type))
      .filter((e) => e.type !== 'text.updated');
    expect(out.map(brief)).toEqual([
      'tool question pending',
      'tool question running',
      'question.asked',
      'question.resolved',
      'tool question success',
      'idle timed',
      // The interrupted turn ends without an error to read.
      'idle timed',
      'error model not found',
      'idle timed',
    ]);
    const asked = out.find((e) => e.type === 'question.asked');
    expect(asked).toMatchObject({
      questions: [{ question: 'Shall I go on?', header: 'Choice', multiple: false, custom: true, options: [{ label: 'Yes' }, { label: 'No' }] }],
    });
  });

  test('deltas build texts per ordinal and an end replaces the text only when it carries one', () => {
    const n = new EventNormalizer();
    const ev = (type: string, data: Record<string, unknown>) => n.normalize({ type, data: { sessionID: 's', assistantMessageID: 'a', ...data } });
    ev('session.next.text.delta', { textID: 'text-0', delta: 'Hel' });
    ev('session.next.text.delta', { textID: 'text-1', delta: 'other' });
    expect(ev('session.next.text.delta', { textID: 'text-0', delta: 'lo' })).toMatchObject([{ partId: 'a:text:0', text: 'Hello' }]);
    expect(ev('session.next.text.ended', { textID: 'text-1' })).toMatchObject([{ partId: 'a:text:1', text: 'other' }]);
    expect(ev('session.next.text.ended', { textID: 'text-0', text: 'Final' })).toMatchObject([{ text: 'Final' }]);
  });

  test('tool names and inputs are shown in the interface form, and a sub-agent cost reaches its parent', () => {
    const n = new EventNormalizer();
    const called = n.normalize({
      type: 'session.next.tool.called',
      data: { sessionID: 'p', assistantMessageID: 'a', callID: 'c', tool: 'subagent', input: { agent: 'explore', path: '/x' } },
    });
    expect(called[0]).toMatchObject({ tool: 'task', input: { subagent_type: 'explore', filePath: '/x' } });
    n.normalize({ type: 'session.next.tool.progress', data: { sessionID: 'p', callID: 'c', metadata: { sessionID: 'child' } } });
    n.normalize({ type: 'session.next.step.ended', data: { sessionID: 'child', assistantMessageID: 'ca', cost: 0.5, finish: 'tool-calls' } });
    const parent = n.normalize({ type: 'session.next.step.ended', data: { sessionID: 'p', assistantMessageID: 'a', cost: 0.25, finish: 'tool-calls' } });
    expect(parent[0]).toMatchObject({ type: 'message.usage', usage: { cost: 0.75 } });
  });
});

describe('identifiers', () => {
  test('ids made in one millisecond sort in the order they were made', () => {
    const ids = Array.from({ length: 50 }, () => messageId(1_700_000_000_000));
    expect([...ids].sort()).toEqual(ids);
    expect(ids[0]).toMatch(/^msg_[0-9a-f]{12}[0-9A-Za-z]{14}$/);
    expect(partId(1)).toMatch(/^prt_/);
    expect(messageId(2) < messageId(3)).toBe(true);
  });
});

describe('log redaction', () => {
  test.each([
    ['provider key', 'key sk-abcdef123456 used', 'key sk-*** used'],
    ['hugging face token', 'hf_abcdefgh1', 'hf-***'],
    ['basic header', 'Authorization: Basic b3BlbmNvZGU6c2VjcmV0', 'Authorization: Basic ***'],
    ['bearer header', 'Bearer abcdefghijklmnop', 'Bearer ***'],
    ['long run', `x ${'a'.repeat(45)} y`, 'x *** y'],
    ['short words', 'connect OK', 'connect OK'],
  ])('%s', (_name, input, expected) => {
    expect(redactForLog(input)).toBe(expected);
  });

  test('cuts long lines to 300 characters', () => {
    expect(redactForLog('word '.repeat(100))).toHaveLength(301);
  });

  test('a client never writes its password or its Basic credentials to the log', async () => {
    const lines: string[] = [];
    const client = new EngineClient({
      password: 'pw1',
      fetch: async () => {
        throw new Error('refused with Basic b3BlbmNvZGU6cHcx and pw1');
      },
      log: (l) => lines.push(l),
    });
    await expect(client.connect()).rejects.toThrow('Could not open OpenCode event stream');
    client.close();
    expect(lines.join('\n')).not.toMatch(/pw1|b3BlbmNvZGU6cHcx/);
  });
});

describe('error texts', () => {
  test.each([
    ['engine data message', { data: { message: 'first\nsecond' } }, undefined, undefined, 'first'],
    ['aborted', { type: 'aborted' }, undefined, undefined, 'The operation was aborted.'],
    ['provider body', { message: 'OK' }, 502, '{"error":{"message":"upstream down"}}', 'upstream down'],
    ['no body', { message: '' }, 500, '', 'Request failed (HTTP 500).'],
    ['folded provider answer', { message: 'Provider request failed with HTTP 400: {"error": {"message": "bad"}}' }, undefined, undefined, 'bad'],
    ['data uri', { message: 'x data:image/png;base64,AAAA y' }, undefined, undefined, 'x data:image/png;base64,… y'],
  ])('%s', (_name, error, status, body, expected) => {
    expect(engineErrorText(error, status, body)).toBe(expected);
  });

  test.each([
    ['free tier', 'Free usage exceeded, subscribe to Go', null, /free allowance of OpenCode Zen/],
    ['rate limit action', 'Slow down', { reason: 'account_rate_limit' }, /until it resets/],
    ['model not found', 'Model not found: x', null, /Pick an available model/],
    ['content filter', 'Request blocked.', null, /content filter rejected/],
    ['history shape', 'messages do not match the ModelMessage[] schema', null, /retrying cannot work/],
    ['network', 'Cannot connect to API: refused', null, /did not reach the provider/],
  ])('%s', (_name, text, action, expected) => {
    expect(explainRuntimeError(text, action)).toMatch(expected);
  });
});

function answer(status: number, body: string, type = 'application/json'): Response {
  return new Response(body, { status, headers: { 'content-type': type } });
}

describe('requests', () => {
  test('an answer that is not JSON fails with the operation message, even with status 200', async () => {
    const client = new EngineClient({ fetch: async () => answer(200, '<!doctype html><html></html>', 'text/html') });
    await expect(client.renameSession('ses_1', 'x')).rejects.toThrow('Failed to rename session (200: the runtime does not offer this)');
    await expect(client.deleteSession('ses_1')).rejects.toBeInstanceOf(ApiError);
  });

  test('an engine refusal carries its status and the engine message', async () => {
    const client = new EngineClient({ fetch: async () => answer(400, '{"data":{"message":"bad id"}}') });
    const failure = client.abortSession('ses_1');
    await expect(failure).rejects.toThrow('Failed to interrupt the session (400: bad id)');
    await expect(failure).rejects.toMatchObject({ status: 400 });
  });

  test('without a password no Authorization header and no auth_token; with one, both', async () => {
    const seen: { url: string; auth: string | null }[] = [];
    const fetchImpl = async (url: string, init?: RequestInit) => {
      seen.push({ url, auth: new Headers(init?.headers).get('authorization') });
      return answer(200, '{"data":[]}');
    };
    await new EngineClient({ fetch: fetchImpl }).listSkills();
    expect(seen[0].auth).toBeNull();
    // The `/api` stream tells whether the engine is there; root turns stream on the root
    // family's stream of the client's folder.
    expect(new EngineClient({}).eventUrl()).toBe('http://127.0.0.1:4096/api/event');
    expect(new EngineClient({}).eventUrl('root')).toBe('http://127.0.0.1:4096/event');
    expect(new EngineClient({ directory: '/w s' }).eventUrl('root')).toBe('http://127.0.0.1:4096/event?directory=%2Fw+s');
    await new EngineClient({ fetch: fetchImpl, password: 'pw', directory: '/w s' }).listSkills();
    expect(seen[1].auth).toBe(`Basic ${btoa('opencode:pw')}`);
    expect(seen[1].url).toBe('http://127.0.0.1:4096/api/skill?location%5Bdirectory%5D=%2Fw+s');
    expect(new EngineClient({ password: 'pw' }).eventUrl('root')).toContain(`auth_token=${encodeURIComponent(btoa('opencode:pw'))}`);
  });

  test('a sign-in wait the engine could not answer keeps its attempt for the next try; a refusal ends it', async () => {
    let reachable = false;
    const asked: string[] = [];
    const client = new EngineClient({
      fetch: async (url: string) => {
        asked.push(new URL(url).pathname);
        if (url.includes('/connect/oauth')) return answer(200, '{"data":{"attemptID":"con_1","mode":"auto","url":"https://x/authorize"}}');
        if (url.includes('/api/integration?') || url.endsWith('/api/integration'))
          return answer(200, '{"data":[{"id":"openai","methods":[{"id":"browser","type":"oauth","label":"Browser"}]}]}');
        if (!reachable) throw new TypeError('fetch failed');
        return answer(200, '{"data":{"status":"failed","message":"code refused"}}');
      },
    });
    await client.oauthAuthorize('openai', 'browser');
    await expect(client.oauthCallback('openai')).rejects.toThrow(/fetch failed/);
    reachable = true;
    await expect(client.oauthCallback('openai')).rejects.toThrow('Login did not complete (code refused)');
    expect(asked.filter((p) => p.startsWith('/api/integration/attempt/con_1'))).toHaveLength(2);
    await expect(client.oauthCallback('openai')).rejects.toThrow('Login did not complete (no login in progress)');
  });

  test('changing requests go through the mutation fetch, reads straight to the engine', async () => {
    const direct: string[] = [];
    const relayed: string[] = [];
    const client = new EngineClient({
      turnRoad: 'root',
      fetch: async (url, init) => {
        direct.push(`${init?.method} ${url}`);
        return answer(200, '{"data":{}}');
      },
      mutationFetch: async (url, init) => {
        relayed.push(`${init?.method} ${url}`);
        return new Response(null, { status: 204 });
      },
    });
    await client.sessionInfo('ses_1');
    await client.abortSession('ses_1');
    expect(direct).toEqual(['GET http://127.0.0.1:4096/session/ses_1']);
    expect(relayed).toEqual(['POST http://127.0.0.1:4096/session/ses_1/abort']);
  });

  test('a binding already sent is not sent again', async () => {
    const bodies: string[] = [];
    const client = new EngineClient({
      fetch: async (_url, init) => {
        bodies.push(String(init?.body));
        return new Response(null, { status: 204 });
      },
    });
    await client.bindModel('s', 'fake/fake-model');
    await client.bindModel('s', 'fake/fake-model');
    await client.bindModel('s', 'fake/fake-model', 'high');
    expect(bodies).toEqual(['{"model":{"providerID":"fake","id":"fake-model"}}', '{"model":{"providerID":"fake","id":"fake-model","variant":"high"}}']);
  });
});

// The `/api` stream's mechanics, the same on both roads; the root road's own stream follows.
describe('the stream', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  function streamOnce(frames: string[]): Response {
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        for (const f of frames) controller.enqueue(new TextEncoder().encode(f));
        controller.close();
      },
    });
    return new Response(body, { status: 200, headers: { 'content-type': 'text/event-stream' } });
  }

  test('frames split across chunks are joined; frames that are not events are skipped', async () => {
    const events: RuntimeEvent[] = [];
    const client = new EngineClient({
      turnRoad: 'api',
      fetch: async () =>
        streamOnce([
          'data: {"type":"catalog',
          '.updated"}\n\n: heartbeat\n\ndata: not json\n\ndata: {"no":"type"}\n\n',
          'data: {"type":\ndata: "model.updated"}\n\n',
        ]),
    });
    client.onEvent((e) => events.push(e));
    await client.connect();
    await vi.waitFor(() => expect(events).toHaveLength(2));
    client.close();
  });

  test('a burst in one chunk is delivered whole and in order, in slices between which other tasks run', async () => {
    const n = 3000;
    const chunk = Array.from({ length: n }, (_, i) => `data: {"type":"model.updated","data":{"i":${i}}}\n\n`).join('');
    const client = new EngineClient({ turnRoad: 'api', fetch: async () => streamOnce([chunk]) });
    let seen = 0;
    let seenByOtherTask: number | null = null;
    client.onEvent(() => {
      seen += 1;
      if (seen === 1) setTimeout(() => (seenByOtherTask = seen), 0);
      // Each event costs a little, as the store's handling does: the burst outlasts a slice.
      const until = performance.now() + 0.02;
      while (performance.now() < until);
    });
    await client.connect();
    await vi.waitFor(() => expect(seen).toBe(n), { timeout: 5000 });
    expect(seenByOtherTask).not.toBeNull();
    expect(seenByOtherTask!).toBeLessThan(n);
    client.close();
  });

  test('a lost stream reconnects after 250 ms, then 1, 2, 3, 3… s, and gives up after the eighth failure', async () => {
    vi.useFakeTimers();
    const attempts: number[] = [];
    let first = true;
    const client = new EngineClient({
      turnRoad: 'api',
      fetch: async () => {
        attempts.push(Date.now());
        if (first) {
          first = false;
          return streamOnce([]);
        }
        throw new Error('refused');
      },
    });
    const statuses: string[] = [];
    client.onStatus((s) => statuses.push(s));
    await client.connect();
    await vi.advanceTimersByTimeAsync(30000);
    const gaps = attempts.slice(1).map((t, i) => t - attempts[i]);
    expect(gaps).toEqual([250, 1000, 2000, 3000, 3000, 3000, 3000, 3000]);
    expect(client.getStatus()).toBe('error');
    expect(statuses[0]).toBe('connecting');
    expect(reconnectDelay(20)).toBe(3000);
    client.close();
  });

  test('close stops a scheduled reconnect', async () => {
    vi.useFakeTimers();
    let calls = 0;
    const client = new EngineClient({
      turnRoad: 'api',
      fetch: async () => {
        calls += 1;
        return streamOnce([]);
      },
    });
    await client.connect();
    await vi.advanceTimersByTimeAsync(0);
    client.close();
    await vi.advanceTimersByTimeAsync(10000);
    expect(calls).toBe(1);
    expect(client.getStatus()).toBe('offline');
  });
});

// A stream the test writes to frame by frame, and whose end it decides.
function liveStream() {
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  const body = new ReadableStream<Uint8Array>({
    start(c) {
      controller = c;
    },
  });
  return {
    response: new Response(body, { status: 200, headers: { 'content-type': 'text/event-stream' } }),
    send(event: EngineEvent) {
      controller.enqueue(new TextEncoder().encode(`data: ${JSON.stringify(event)}\n\n`));
    },
    end() {
      controller.close();
    },
  };
}

// The browser's event source, opened and broken by the test.
class TestEventSource {
  static made: TestEventSource[] = [];
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onmessage: ((m: MessageEvent) => void) | null = null;
  closed = false;
  constructor(readonly url: string) {
    TestEventSource.made.push(this);
  }
  close() {
    this.closed = true;
  }
}

describe('reconnecting an open stream', () => {
  const piece = (n: number, text: string): EngineEvent => ({
    id: `evt_${String(n).padStart(4, '0')}`,
    type: 'session.next.text.delta',
    data: { sessionID: 's', assistantMessageID: 'a', textID: 'text-0', delta: text },
  });
  const texts = (events: RuntimeEvent[]) => events.flatMap((e) => (e.type === 'text.updated' ? [e.text] : []));

  // The engine sends every event to each stream open at the time; the streams' readers
  // see them at their own pace.
  test('events sent while the new stream opens arrive once each, in order', async () => {
    const streams: ReturnType<typeof liveStream>[] = [];
    let openSecond: () => void = () => {};
    const client = new EngineClient({
      turnRoad: 'api',
      fetch: async () => {
        const stream = liveStream();
        streams.push(stream);
        if (streams.length === 2) await new Promise<void>((resolve) => (openSecond = resolve));
        return stream.response;
      },
    });
    const events: RuntimeEvent[] = [];
    const statuses: string[] = [];
    client.onEvent((e) => events.push(e));
    await client.connect();
    client.onStatus((s) => statuses.push(s));
    const [first] = streams;
    first.send(piece(1, 'a'));
    await vi.waitFor(() => expect(texts(events)).toEqual(['a']));

    const reconnected = client.connect();
    await vi.waitFor(() => expect(streams).toHaveLength(2));
    // The new stream is subscribed from here on, but its answer has not come yet.
    first.send(piece(2, 'b'));
    await vi.waitFor(() => expect(texts(events)).toEqual(['a', 'ab']));
    openSecond();
    await reconnected;
    const second = streams[1];
    second.send(piece(2, 'b'));
    first.send(piece(3, 'c'));
    second.send(piece(3, 'c'));
    second.send(piece(4, 'd'));
    // The old stream's late copy of an event the new one already gave is not given again.
    first.send(piece(4, 'd'));
    second.send(piece(5, 'e'));
    await vi.waitFor(() => expect(texts(events).at(-1)).toBe('abcde'));
    expect(texts(events)).toEqual(['a', 'ab', 'abc', 'abcd', 'abcde']);
    expect(statuses).not.toContain('connecting');
    expect(client.getStatus()).toBe('ready');
    client.close();
  });

  // The engine ends open streams by itself at times; the store holds a quick reconnect
  // as ready, which "offline" would defeat (the next prompt was refused as not connected).
  const losses: [string, () => { client: EngineClient; lose(): void; opened(): number }][] = [
    [
      'a streamed fetch',
      () => {
        const streams: ReturnType<typeof liveStream>[] = [];
        const client = new EngineClient({
          turnRoad: 'api',
          fetch: async () => {
            streams.push(liveStream());
            return streams.at(-1)!.response;
          },
        });
        return { client, lose: () => streams.at(-1)!.end(), opened: () => streams.length };
      },
    ],
    [
      'an event source',
      () => {
        TestEventSource.made = [];
        const client = new EngineClient({ turnRoad: 'api', eventSource: TestEventSource as unknown as typeof EventSource });
        const open = async () => {
          for (;;) {
            const last = TestEventSource.made.at(-1);
            if (last && !last.closed && last.onopen) return last.onopen();
            await new Promise((r) => setTimeout(r, 5));
          }
        };
        void open();
        return {
          client,
          lose: () => {
            TestEventSource.made.at(-1)!.onerror?.();
            void open();
          },
          opened: () => TestEventSource.made.length,
        };
      },
    ],
  ];
  test.each(losses)('a stream lost under %s goes from ready to connecting and back, never offline', async (_, make) => {
    const { client, lose, opened } = make();
    const statuses: string[] = [];
    client.onStatus((s) => statuses.push(s));
    await client.connect();
    lose();
    await vi.waitFor(() => expect(opened()).toBe(2), { timeout: 3000 });
    await vi.waitFor(() => expect(client.getStatus()).toBe('ready'));
    expect(statuses).toEqual(['connecting', 'ready', 'connecting', 'ready']);
    client.close();
  });

  test('a new stream that cannot open leaves the open one in place', async () => {
    const streams: ReturnType<typeof liveStream>[] = [];
    const client = new EngineClient({
      turnRoad: 'api',
      fetch: async () => {
        if (streams.length === 1) throw new Error('refused');
        const stream = liveStream();
        streams.push(stream);
        return stream.response;
      },
    });
    const events: RuntimeEvent[] = [];
    client.onEvent((e) => events.push(e));
    await client.connect();
    await expect(client.connect()).rejects.toThrow('Could not open OpenCode event stream');
    expect(client.getStatus()).toBe('ready');
    streams[0].send(piece(1, 'still here'));
    await vi.waitFor(() => expect(texts(events)).toEqual(['still here']));
    client.close();
  });
});

describe("the root road's stream", () => {
  // The engine answers the root family's stream only once it has prepared the folder, tens
  // of seconds after a start; the `/api` stream answers at once. The client must be ready
  // on the latter, and a turn sent before the root stream is open must not wait for it.
  test('a turn before the root stream opens goes on the /api road, whose stream stays open until that turn ends; later turns take the root road', async () => {
    const apis: ReturnType<typeof liveStream>[] = [];
    const apiSignals: (AbortSignal | undefined)[] = [];
    const roots: ReturnType<typeof liveStream>[] = [];
    let openRoot: () => void = () => {};
    const requests: string[] = [];
    const client = new EngineClient({
      turnRoad: 'root',
      fetch: async (url, init) => {
        const path = new URL(url).pathname;
        if (path === '/api/event') {
          apiSignals.push(init?.signal ?? undefined);
          apis.push(liveStream());
          return apis.at(-1)!.response;
        }
        if (path === '/event') {
          roots.push(liveStream());
          const stream = roots.at(-1)!;
          if (roots.length === 1) await new Promise<void>((resolve) => (openRoot = resolve));
          return stream.response;
        }
        requests.push(`${init?.method} ${path}`);
        return init?.method === 'GET' ? answer(200, '{}') : new Response(null, { status: 204 });
      },
    });
    const events: RuntimeEvent[] = [];
    const gaps: boolean[] = [];
    client.onEvent((e) => events.push(e));
    client.onStreamGap((restored) => gaps.push(restored));
    await client.connect();
    expect(client.getStatus()).toBe('ready');
    await vi.waitFor(() => expect(roots).toHaveLength(1));
    // The root stream is still opening: the turn leaves at once, on the `/api` road.
    await client.sendPrompt('ses_1', 'hello');
    expect(requests.filter((r) => r.startsWith('POST'))).toEqual(['POST /api/session/ses_1/prompt']);
    // The root stream opens mid-turn: the `/api` stream carries the turn to its end.
    openRoot();
    await vi.waitFor(() => expect(roots[0]).toBeDefined());
    await new Promise((r) => setTimeout(r, 20));
    expect(apiSignals[0]?.aborted).toBe(false);
    // The engine ends the `/api` stream meanwhile: it is opened again for the running turn,
    // and the loss counts as a gap.
    const statuses: string[] = [];
    client.onStatus((s) => statuses.push(s));
    apis[0].end();
    await vi.waitFor(() => expect(apis).toHaveLength(2), { timeout: 3000 });
    await vi.waitFor(() => expect(client.getStatus()).toBe('ready'));
    expect(statuses).toEqual(['connecting', 'ready']);
    // An interrupt of that turn goes to the road it took.
    await client.abortSession('ses_1');
    expect(requests).toContain('POST /api/session/ses_1/interrupt');
    apis[1].send({ id: 'evt_1', type: 'session.execution.failed', data: { sessionID: 'ses_1', error: { message: 'interrupted' } } });
    await vi.waitFor(() => expect(events.map((e) => e.type)).toContain('session.idle'));
    // Its end lets the `/api` stream go; the next turn takes the root road.
    await vi.waitFor(() => expect(apiSignals[1]?.aborted).toBe(true));
    await client.sendPrompt('ses_1', 'again');
    expect(requests).toContain('POST /session/ses_1/prompt_async');
    await client.abortSession('ses_1');
    expect(requests).toContain('POST /session/ses_1/abort');
    // A lost root stream is a gap; with no `/api` stream left the client reconnects both.
    statuses.length = 0;
    roots[0].end();
    await vi.waitFor(() => expect(gaps).toEqual([false, true]), { timeout: 3000 });
    await vi.waitFor(() => expect(client.getStatus()).toBe('ready'));
    expect(apis).toHaveLength(3);
    expect(roots).toHaveLength(2);
    expect(statuses).toEqual(['connecting', 'ready']);
    client.close();
  });
});

describe('folder filtering', () => {
  const delta = (session: string, text: string, directory?: string): EngineEvent => ({
    type: 'session.next.text.delta',
    ...(directory ? { location: { directory } } : {}),
    data: { sessionID: session, assistantMessageID: 'a', textID: 'text-0', delta: text },
  });

  test('events of an unknown session wait for its folder and keep their order; foreign ones are dropped', async () => {
    let release: (v: Response) => void = () => {};
    const lookups: string[] = [];
    const client = new EngineClient({
      directory: '/work/a/',
      fetch: (url) => {
        lookups.push(url);
        if (url.endsWith('/mine')) return new Promise((r) => (release = r));
        return Promise.resolve(answer(200, JSON.stringify({ id: 'theirs', directory: '/work/b' })));
      },
    });
    const texts: string[] = [];
    client.onEvent((e) => {
      if (e.type === 'text.updated') texts.push(`${e.sessionId}:${e.text}`);
    });
    client.receive(delta('mine', 'one'));
    client.receive(delta('mine', ' two'));
    client.receive(delta('theirs', 'x'));
    expect(texts).toEqual([]);
    release(answer(200, JSON.stringify({ id: 'mine', directory: '/work/a' })));
    await vi.waitFor(() => expect(texts).toEqual(['mine:one', 'mine:one two']));
    client.receive(delta('mine', ' three'));
    client.receive(delta('theirs', 'y'));
    expect(texts).toEqual(['mine:one', 'mine:one two', 'mine:one two three']);
    expect(lookups).toHaveLength(2);
  });

  test('a session moved by the interface belongs to its new folder even when an event names the old one', async () => {
    const { movedByUser } = await import('./client');
    movedByUser.set('moved', '/b');
    const inB = new EngineClient({ directory: '/b', fetch: async () => answer(500, '{}') });
    const inA = new EngineClient({ directory: '/a', fetch: async () => answer(500, '{}') });
    const got: string[] = [];
    inB.onEvent(() => got.push('b'));
    inA.onEvent(() => got.push('a'));
    inA.receive(delta('moved', 'x', '/a'));
    inB.receive(delta('moved', 'x', '/a'));
    expect(got).toEqual(['b']);
    movedByUser.delete('moved');
  });

  test.each([
    ['/private/var/x', '/var/x', true],
    ['C:\\w\\', 'C:/w', true],
    ['/a', '/b', false],
  ])('%s and %s are the same folder: %s', (a, b, same) => {
    expect(sameFolder(a, b)).toBe(same);
  });
});

describe('sessions and catalog', () => {
  test('summaries take the interface metadata and a default title', () => {
    const s = sessionSummary({ id: 's', time: { created: 0 }, parentID: 'p', metadata: { vexa: { archived: 5 } } });
    expect(s).toMatchObject({ title: 'Child session - 1970-01-01T00:00:00.000Z', parentId: 'p', archived: 5 });
  });

  test.each([
    ['help is never listed', { help: true }, {}, false],
    ['workflow with run in all', { workflow: 'w', run: 'r' }, { type: 'all' }, true],
    ['workflow without run', { workflow: 'w' }, { type: 'all' }, false],
    ['classic in workflow list', {}, { type: 'workflow' }, false],
    ['experiment list', { experimentRoot: '/e' }, { type: 'experiment' }, true],
    ['other assistant', { experimentAssistant: 'x' }, {}, false],
    ['named assistant', { experimentAssistant: 'x' }, { experimentAssistant: 'x' }, true],
    ['archived hidden', { archived: 3 }, {}, false],
    ['archived asked', { archived: 3 }, { archived: true }, true],
  ] as const)('%s', (_name, vexa, filter, listed) => {
    expect(listedSession(sessionSummary({ id: 's', metadata: { vexa } }), filter)).toBe(listed);
  });

  test('models are grouped by provider, non-chat and disabled ones left out, variants ordered', () => {
    const groups = groupModels(
      [
        { providerID: 'opencode', id: 'a', variants: [{ id: 'custom' }, { id: 'high' }, { id: 'low' }], limit: { context: 9 } },
        { providerID: 'opencode', id: 'b', type: 'embedding' },
        { providerID: 'x', id: 'c', enabled: false },
      ],
      [{ id: 'opencode', name: 'OpenCode Zen' }],
      new Set(['z']),
    );
    expect(groups).toEqual([
      { id: 'opencode', name: 'OpenCode Zen', models: [{ id: 'a', name: 'a', variants: ['low', 'high', 'custom'], contextLimit: 9, available: false }] },
    ]);
  });
});

// A stand-in engine holding one conversation, answering its read and its change as the
// engine does; `generate` is its title generator landing.
function titledEngine(title: string, parentID?: string) {
  const session = { id: 'ses_1', title, ...(parentID ? { parentID } : {}), time: { created: 1, updated: 1 } };
  const patches: string[] = [];
  const fetchImpl = async (url: string, init?: RequestInit) => {
    expect(new URL(url).pathname).toBe('/session/ses_1');
    if (init?.method === 'PATCH') {
      const body = JSON.parse(String(init.body)) as { title: string };
      patches.push(body.title);
      session.title = body.title;
    }
    return answer(200, JSON.stringify(session));
  };
  return { fetchImpl, patches, generate: (name: string) => void (session.title = name), title: () => session.title };
}

describe('a rename before the engine names the conversation', () => {
  afterEach(() => vi.useRealTimers());

  test.each([
    [
      'untitled: the given title is written again once',
      'New session - 2026-12-29T01:57:39.612Z',
      undefined,
      'Plate | three',
      ['Plate | three', 'Plate | three'],
    ],
    ['already named: the later name stands', 'Counting cells', undefined, 'Counting cells in plate 3', ['Plate | three']],
    ['a delegated task: the engine names none', 'Child session - 2026-12-29T01:57:39.612Z', 'ses_0', 'Scripted conversation', ['Plate | three']],
  ])('%s', async (_name, title, parent, final, patches) => {
    vi.useFakeTimers();
    const engine = titledEngine(title, parent);
    const client = new EngineClient({ fetch: engine.fetchImpl });
    await client.renameSession('ses_1', 'Plate | three');
    // The engine's own name lands a while later, seen by the client's next read.
    engine.generate(final === 'Plate | three' ? 'Scripted conversation' : final);
    for (let i = 0; i < 12; i++) await vi.advanceTimersByTimeAsync(30_000);
    expect(engine.patches).toEqual(patches);
    expect(engine.title()).toBe(final);
    client.close();
  });

  test('the name arriving as a root event is answered at once', async () => {
    const engine = titledEngine('New session - 2026-12-29T01:57:39.612Z');
    const client = new EngineClient({ fetch: engine.fetchImpl });
    await client.renameSession('ses_1', 'Plate | three');
    const titled: string[] = [];
    client.onEvent((e) => void (e.type === 'session.titled' && titled.push(e.title)));
    engine.generate('Scripted conversation');
    client.receive({ type: 'session.updated', properties: { info: { id: 'ses_1', title: 'Scripted conversation' } } } as EngineEvent);
    await vi.waitFor(() => expect(engine.title()).toBe('Plate | three'));
    expect(engine.patches).toEqual(['Plate | three', 'Plate | three']);
    // The engine's name, about to be replaced, is not shown in between; the person's, when
    // the engine tells of it, is.
    client.receive({ type: 'session.updated', properties: { info: { id: 'ses_1', title: 'Plate | three' } } } as EngineEvent);
    expect(titled).toEqual(['Plate | three']);
    client.close();
  });
});

describe('slash command templates', () => {
  test.each([
    ['all arguments', 'Review $ARGUMENTS now', '  the parser  ', 'Review the parser now'],
    ['no arguments', 'Review $ARGUMENTS', '', 'Review '],
    ['positional, the last taking the rest', 'Move $1 to $2', 'a.txt the new folder', 'Move a.txt to the new folder'],
    ['a missing positional is empty', 'Compare $1 and $2', 'one', 'Compare one and '],
    ['no placeholder: the arguments follow', 'Summarise the work.', 'briefly', 'Summarise the work.\n\nbriefly'],
    ['no placeholder and no arguments', 'Summarise the work.', '', 'Summarise the work.'],
  ])('%s', (_, template, args, expected) => {
    expect(expandTemplate(template, args)).toBe(expected);
  });
});
