import { describe, expect, it } from 'vitest';
import { Echoes } from './echoes';

describe('editor echoes', () => {
  it.each([
    // reports, then the texts handed back in order, with whether each is an echo
    {
      reports: ['a', 'ab', 'abc'],
      back: [
        ['a', true],
        ['abc', true],
      ],
    },
    {
      reports: ['a', 'ab', 'abc'],
      back: [
        ['abc', true],
        ['ab', false],
      ],
    },
    {
      reports: ['x', 'xy', 'x'],
      back: [
        ['xy', true],
        ['x', true],
      ],
    },
    {
      reports: ['a'],
      back: [
        ['from disk', false],
        ['a', true],
      ],
    },
  ] as const)('renders lagging behind $reports', ({ reports, back }) => {
    const echoes = new Echoes();
    for (const r of reports) echoes.report(r);
    for (const [text, echo] of back) expect(echoes.take(text)).toBe(echo);
  });

  it('keeps a bounded number of reports', () => {
    const echoes = new Echoes();
    for (let i = 0; i < 100; i++) echoes.report(String(i));
    expect(echoes.take('0')).toBe(false);
    expect(echoes.take('99')).toBe(true);
  });
});
