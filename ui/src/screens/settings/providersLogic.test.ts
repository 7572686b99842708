import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { unreachable } from '../../agents/engine/errors';
import { SignInAbandoned, SignInTimeout, canSaveKey, keyPlaceholder, matchProvider, raceSignIn, signInFailureText } from './providersLogic';

const CATALOGUE = [
  { id: 'anthropic', name: 'Anthropic', env: ['ANTHROPIC_API_KEY'] },
  { id: 'openai', name: 'OpenAI', env: ['OPENAI_API_KEY'] },
  // A name that is another provider's id: the id wins.
  { id: 'zen', name: 'openai', env: [] },
  { id: 'amazon-bedrock', name: 'Amazon Bedrock', env: ['AWS_ACCESS_KEY_ID', 'AWS_SECRET_ACCESS_KEY'] },
];

test.each([
  ['anthropic', 'anthropic'],
  ['  ANTHROPIC ', 'anthropic'],
  ['openai', 'openai'],
  ['amazon bedrock', 'amazon-bedrock'],
  ['anthro', null],
  ['', null],
])('the text %j finds %j', (text, id) => {
  expect(matchProvider(text, CATALOGUE)?.id ?? null).toBe(id);
});

test('the key placeholder names the provider and its first key variable', () => {
  expect(keyPlaceholder(CATALOGUE[0])).toBe('Anthropic API key (ANTHROPIC_API_KEY)');
  expect(keyPlaceholder(CATALOGUE[3])).toBe('Amazon Bedrock API key (AWS_ACCESS_KEY_ID)');
  expect(keyPlaceholder(CATALOGUE[2])).toBe('openai API key');
});

test.each([
  ['anthropic', 'sk-1', '', true],
  ['anthropic', '   ', '', false],
  ['amazon-bedrock', 'k', 'us-east-1', true],
  ['amazon-bedrock', 'k', 'us-gov-west-1', true],
  ['amazon-bedrock', 'k', 'useast1', false],
  ['amazon-bedrock', 'k', '', false],
])('Save for %s with key %j and region %j: %s', (id, key, region, ok) => {
  expect(canSaveKey(id, key, region)).toBe(ok);
});

test('a failure the engine client already worded as an incomplete login gives only its reason', () => {
  expect(signInFailureText(new Error('Login did not complete (Unable to connect)'))).toBe('Unable to connect');
  expect(signInFailureText(new Error('no sign-in within 300 s'))).toBe('no sign-in within 300 s');
});

describe('the sign-in race', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // A callback that ends when told, and records the signals it was given.
  function controlledCallback() {
    const signals: AbortSignal[] = [];
    let settle: { resolve(): void; reject(e: unknown): void } | null = null;
    const callback = vi.fn((signal: AbortSignal) => {
      signals.push(signal);
      return new Promise<void>((resolve, reject) => {
        settle = { resolve, reject };
        signal.addEventListener('abort', () => reject(new Error('Login cancelled')));
      });
    });
    return { callback, signals, resolve: () => settle?.resolve(), reject: (e: unknown) => settle?.reject(e) };
  }

  test('the callback wins, and the catalogue is no longer asked afterwards', async () => {
    const cb = controlledCallback();
    const connected = vi.fn(async () => false);
    const race = raceSignIn({ callback: cb.callback, connected, connectedAtStart: false, signal: new AbortController().signal });
    await vi.advanceTimersByTimeAsync(4100);
    expect(connected).toHaveBeenCalledTimes(2);
    cb.resolve();
    await expect(race).resolves.toBe('callback');
    await vi.advanceTimersByTimeAsync(10000);
    expect(connected).toHaveBeenCalledTimes(2);
  });

  test('the catalogue showing the provider connected wins and aborts the waiting callback', async () => {
    const cb = controlledCallback();
    let checks = 0;
    const race = raceSignIn({ callback: cb.callback, connected: async () => ++checks === 3, connectedAtStart: false, signal: new AbortController().signal });
    await vi.advanceTimersByTimeAsync(6000);
    await expect(race).resolves.toBe('catalogue');
    expect(cb.signals[0].aborted).toBe(true);
  });

  test('a provider connected at the start is never taken as proof by the catalogue', async () => {
    const cb = controlledCallback();
    const connected = vi.fn(async () => true);
    const race = raceSignIn({ callback: cb.callback, connected, connectedAtStart: true, signal: new AbortController().signal });
    await vi.advanceTimersByTimeAsync(10000);
    expect(connected).not.toHaveBeenCalled();
    cb.resolve();
    await expect(race).resolves.toBe('callback');
  });

  test('an unreachable engine is asked again after half a second; a refusal ends the race with it', async () => {
    const calls: number[] = [];
    const answers = [unreachable('Login did not complete (fetch failed)'), new TypeError('Failed to fetch'), null];
    const race = raceSignIn({
      callback: async () => {
        calls.push(Date.now());
        const next = answers.shift();
        if (next) throw next;
      },
      connected: async () => false,
      connectedAtStart: true,
      signal: new AbortController().signal,
    });
    await vi.advanceTimersByTimeAsync(1100);
    await expect(race).resolves.toBe('callback');
    expect(calls.length).toBe(3);
    expect(calls[1] - calls[0]).toBe(500);

    const refused = raceSignIn({
      callback: async () => {
        throw new Error('Login did not complete (the code was refused)');
      },
      connected: async () => false,
      connectedAtStart: false,
      signal: new AbortController().signal,
    });
    await expect(refused).rejects.toThrow('the code was refused');
  });

  test('after 300 s the race ends with the time limit and stops both waits', async () => {
    const cb = controlledCallback();
    const connected = vi.fn(async () => false);
    const race = raceSignIn({ callback: cb.callback, connected, connectedAtStart: false, signal: new AbortController().signal });
    const outcome = race.catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(299_999);
    expect(cb.signals[0].aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const error = await outcome;
    expect(error).toBeInstanceOf(SignInTimeout);
    expect((error as Error).message).toBe('no sign-in within 300 s');
    expect(cb.signals[0].aborted).toBe(true);
    const asked = connected.mock.calls.length;
    await vi.advanceTimersByTimeAsync(10000);
    expect(connected.mock.calls.length).toBe(asked);
  });

  test('a cancel or a newer sign-in abandons the race at once', async () => {
    const cb = controlledCallback();
    const abort = new AbortController();
    const connected = vi.fn(async () => true);
    const race = raceSignIn({ callback: cb.callback, connected, connectedAtStart: false, signal: abort.signal });
    await vi.advanceTimersByTimeAsync(1000);
    abort.abort();
    await expect(race).rejects.toBeInstanceOf(SignInAbandoned);
    expect(cb.signals[0].aborted).toBe(true);
    await vi.advanceTimersByTimeAsync(5000);
    expect(connected).not.toHaveBeenCalled();
    // Already abandoned before it began: nothing is asked at all.
    const early = new AbortController();
    early.abort();
    const none = vi.fn(async () => {});
    await expect(raceSignIn({ callback: none, connected, connectedAtStart: false, signal: early.signal })).rejects.toBeInstanceOf(SignInAbandoned);
    expect(none).not.toHaveBeenCalled();
  });
});
