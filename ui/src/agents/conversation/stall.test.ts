import { describe, expect, test } from 'vitest';
import type { RuntimeEvent } from '../engine/types';
import { DEFAULT_STALL, checkSilence, clampStallSettings, feedStall, fingerprint, fnv1a, readStallSettings, startStall } from './stall';

const done = (input: Record<string, unknown>, output: string): RuntimeEvent => ({
  type: 'tool.updated',
  sessionId: 's',
  callId: 'c',
  tool: 'bash',
  status: 'success',
  input,
  output,
});
const on = { ...DEFAULT_STALL, enabled: true, channelAEnabled: true };

describe('the stall guard', () => {
  test('fingerprints ignore key order and volatile keys at every level', () => {
    expect(fingerprint('bash', { b: 1, a: { ts: 5, x: [{ nonce: 1, y: 2 }] }, sessionId: 's' })).toBe('bash({"a":{"x":[{"y":2}]},"b":1})');
    expect(fnv1a('')).toBe('811c9dc5');
    expect(fnv1a('a')).toBe('e40c292c');
  });

  test.each([
    [
      'same call, same output three times fires once',
      [done({ c: 1 }, 'x'), done({ c: 1 }, 'x'), done({ c: 1 }, 'x'), done({ c: 1 }, 'x')],
      [null, null, 'B:bash({"c":1})', null],
    ],
    ['another output resets the count', [done({ c: 1 }, 'x'), done({ c: 1 }, 'x'), done({ c: 1 }, 'y'), done({ c: 1 }, 'y')], [null, null, null, null]],
    [
      'text with content resets, so the key may fire again',
      [
        done({ c: 1 }, 'x'),
        done({ c: 1 }, 'x'),
        done({ c: 1 }, 'x'),
        { type: 'text.updated', sessionId: 's', partId: 'p', text: 'hi', messageID: 'm' },
        done({ c: 1 }, 'x'),
        done({ c: 1 }, 'x'),
        done({ c: 1 }, 'x'),
      ],
      [null, null, 'B:bash({"c":1})', null, null, null, 'B:bash({"c":1})'],
    ],
  ] as [string, RuntimeEvent[], (string | null)[]][])('%s', (_name, events, triggers) => {
    let state = startStall(0);
    const got: (string | null)[] = [];
    for (const e of events) {
      const r = feedStall(state, e, on, 1);
      state = r.state;
      got.push(r.trigger);
    }
    expect(got).toEqual(triggers);
  });

  test('silence fires once after the configured minutes', () => {
    const s = startStall(0);
    expect(checkSilence(s, on, 9 * 60000).trigger).toBeNull();
    const fired = checkSilence(s, on, 10 * 60000);
    expect(fired.trigger).toBe('A');
    expect(checkSilence(fired.state, on, 20 * 60000).trigger).toBeNull();
  });

  test('settings out of range read as defaults and are clamped when written', () => {
    expect(readStallSettings({ enabled: true, silenceMinutes: 0, repeatThreshold: 101 })).toEqual({ ...DEFAULT_STALL, enabled: true });
    expect(clampStallSettings({ ...DEFAULT_STALL, silenceMinutes: 5000, repeatThreshold: 1.4 })).toMatchObject({ silenceMinutes: 1440, repeatThreshold: 2 });
  });
});
