import { describe, expect, test } from 'vitest';
import type { Block } from '../../agents/conversation/thread';
import type { Usage } from '../../agents/engine/types';
import { engineReading, formatTokens, gaugePercent, gaugeWarns } from './gauge';

const usage = (input: number, extra: Partial<Usage> = {}): Usage => ({ input, output: 0, reasoning: 0, cacheRead: 0, cacheWrite: 0, cost: 0, ...extra });
const answer = (u?: Usage): Block => ({ kind: 'agent', markdown: 'ok', ...(u ? { usage: u } : {}) });
const user: Block = { kind: 'user', text: 'go' };

describe('token counts written short', () => {
  test.each([
    [0, '0'],
    [999, '999'],
    [1000, '1.0k'],
    [1250, '1.3k'],
    [9949, '9.9k'],
    [10000, '10k'],
    [12499, '12k'],
    [12500, '13k'],
    [999499, '999k'],
    [1000000, '1.00M'],
    [1234567, '1.23M'],
    [-5, '0'],
  ])('%d → %s', (n, text) => expect(formatTokens(n)).toBe(text));
});

describe('share used and the warning colour', () => {
  test.each([
    ['no reading', null, null, false],
    ['no limit', { used: 5000, limit: null }, null, false],
    ['just under the threshold', { used: 74_499, limit: 100_000 }, 74, false],
    ['rounded up onto the threshold', { used: 74_500, limit: 100_000 }, 75, true],
    ['over the window is kept at 100', { used: 250_000, limit: 200_000 }, 100, true],
  ])('%s', (_name, reading, percent, warns) => {
    expect(gaugePercent(reading)).toBe(percent);
    expect(gaugeWarns(gaugePercent(reading))).toBe(warns);
  });
});

describe('an engine conversation read from its thread', () => {
  test("the latest answer's counts, cache and reasoning included, against the model's window", () => {
    const blocks = [
      user,
      answer(usage(50_000)),
      user,
      answer(usage(1000, { output: 200, reasoning: 300, cacheRead: 40_000, cacheWrite: 500 })),
      { kind: 'reasoning', text: '…' } as Block,
    ];
    expect(engineReading(blocks, 200_000)).toEqual({ used: 42_000, limit: 200_000 });
  });

  test.each([
    ['an unknown window gives counts without a limit', [user, answer(usage(3000))], 0, { used: 3000, limit: null }],
    ['no answer yet', [user], 200_000, null],
    ['an answer still streaming without counts', [user, answer(usage(3000)), user, answer()], 200_000, { used: 3000, limit: 200_000 }],
    ['an answer that reported nothing measures nothing', [user, answer(usage(0))], 200_000, null],
    [
      'a compaction after the answer makes its counts stale',
      [user, answer(usage(150_000)), { kind: 'compaction', auto: false, at: 1 } as Block],
      200_000,
      null,
    ],
    [
      'an answer after the compaction is measured again',
      [answer(usage(150_000)), { kind: 'compaction', auto: true, at: 1 } as Block, answer(usage(9000))],
      200_000,
      { used: 9000, limit: 200_000 },
    ],
  ])('%s', (_name, blocks, limit, reading) => expect(engineReading(blocks, limit)).toEqual(reading));
});
