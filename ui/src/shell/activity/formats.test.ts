import { describe, expect, test } from 'vitest';
import { duration, labCap, labReset, memory, money, percent, percentTone, tokens, usageFigure, windowLabel } from './formats';

describe('activity formats', () => {
  test.each([
    [0, '$0'],
    [-2, '$0'],
    [0.004, '<$0.01'],
    [0.01, '$0.01'],
    [12.345, '$12.35'],
    [99.994, '$99.99'],
    [250.4, '$250'],
    [1234, '$1.2k'],
  ])('money(%s) = %s', (v, s) => expect(money(v)).toBe(s));

  test.each([
    [999, '999'],
    [1234, '1.2k'],
    [12345, '12k'],
    [2_500_000, '2.5M'],
    [12_000_000, '12M'],
  ])('tokens(%s) = %s', (v, s) => expect(tokens(v)).toBe(s));

  test('a usage figure is the cost when priced, else the tokens, else nothing', () => {
    expect(usageFigure({ pricedTurns: 1, unpricedTurns: 3, costUsd: 0.004 }, 'tokens')).toBe('<$0.01');
    expect(usageFigure({ unpricedTurns: 2, inputTokens: 10000, outputTokens: 2000, cacheReadTokens: 300, cacheWriteTokens: 45 }, 'tokens')).toBe('12k tokens');
    expect(usageFigure({}, 'tokens')).toBeNull();
  });

  test.each([
    [300, '5h'],
    [10080, 'wk'],
    [20160, '2wk'],
    [45, '45m'],
    [2880, '2d'],
    [90, '90m'],
  ])('windowLabel(%s) = %s', (v, s) => expect(windowLabel(v)).toBe(s));

  test.each([
    [59 * 60000, '59m'],
    [3 * 3600000, '3h'],
    [3 * 3600000 + 5 * 60000, '3h 5m'],
    [2 * 86400000, '2d'],
    [2 * 86400000 + 7 * 3600000 + 59 * 60000, '2d 7h'],
  ])('duration(%s) = %s', (v, s) => expect(duration(v)).toBe(s));

  test('percentages clamp and colour; memory switches to GB', () => {
    expect([percent(104.6), percent(-3), percent(59.5)]).toEqual([100, 0, 60]);
    expect([percentTone(80), percentTone(60), percentTone(59)]).toEqual(['error', 'warning', 'accent']);
    expect(memory(512 * 1024 * 1024)).toBe('512 MB');
    expect(memory(1536 * 1024 * 1024)).toBe('1.50 GB');
  });

  test('a lab cap needs a cap, a number and a date; it resets in the Paris month', () => {
    expect(labCap({ capped: true, usedPercent: 104.6, resetsAt: '2027-01-01T00:00:00+01:00' })).toEqual({
      usedPercent: 100,
      resetsAt: '2027-01-01T00:00:00+01:00',
    });
    expect(labCap({ capped: false, usedPercent: 50, resetsAt: '2027-01-01' })).toBeNull();
    expect(labCap({ capped: true, usedPercent: '50', resetsAt: '2027-01-01' })).toBeNull();
    expect(labCap({ capped: true, usedPercent: 50, resetsAt: 'soon' })).toBeNull();
    // Midnight in Paris on 1 January is still 31 December in UTC.
    const reset = labReset('2026-12-31T23:00:00Z', 'en', Date.parse('2026-12-18T12:00:00Z'));
    expect(reset).toEqual({ month: 'January', days: 14 });
    expect(labReset('2026-12-18T13:00:00Z', 'en', Date.parse('2026-12-18T12:00:00Z'))?.days).toBe(1);
  });
});
