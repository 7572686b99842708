import { renderToStaticMarkup } from 'react-dom/server';
import { I18nextProvider } from 'react-i18next';
import { beforeAll, describe, expect, test } from 'vitest';
import type { Block } from '../../agents/conversation/thread';
import { i18n, initTexts } from '../../i18n';
import { Thread } from './Thread';
import { coveringRange, nextSlice, WINDOW_FROM_TURNS } from './turnWindow';

beforeAll(async () => {
  await initTexts();
});

describe('the turns a long thread draws', () => {
  // Slots of 100 px one after another; the visible part and the spare are in pixels.
  const slot = (i: number) => ({ top: i * 100, bottom: i * 100 + 100 });
  test.each([
    ['the start', 0, 250, 0, { start: 0, end: 3 }],
    ['the middle with a screen to spare', 1000, 1250, 300, { start: 7, end: 16 }],
    ['the end', 9900, 10000, 0, { start: 99, end: 100 }],
    ['past the end: the last turn', 20000, 20500, 0, { start: 99, end: 100 }],
    ['a slot edge is not drawn twice', 500, 700, 0, { start: 5, end: 7 }],
  ])('%s', (_name, top, bottom, spare, range) => {
    expect(coveringRange(100, slot, top, bottom, spare)).toEqual(range);
  });

  test('asks for a handful of slots, not every one', () => {
    let asked = 0;
    coveringRange(100000, (i) => (asked++, slot(i)), 5_000_000, 5_000_900, 900);
    expect(asked).toBeLessThan(60);
  });

  // Turns coming into view are drawn a few at a time, nearest to the visible middle first.
  test.each([
    ['a jump starts at the focus and grows around it', { start: 0, end: 5 }, { start: 50, end: 60 }, 55, 3, { start: 54, end: 57 }],
    ['a focus outside the wanted range is kept inside it', { start: 0, end: 5 }, { start: 50, end: 60 }, 70, 3, { start: 57, end: 60 }],
    ['scrolling up grows the drawn range upward only', { start: 20, end: 30 }, { start: 12, end: 30 }, 16, 3, { start: 17, end: 30 }],
    ['turns no longer wanted go at once', { start: 20, end: 30 }, { start: 25, end: 40 }, 32, 3, { start: 25, end: 33 }],
    ['a range already covered stays', { start: 20, end: 30 }, { start: 20, end: 30 }, 25, 3, { start: 20, end: 30 }],
    ['the last slice stops at the wanted edges', { start: 20, end: 30 }, { start: 19, end: 31 }, 25, 8, { start: 19, end: 31 }],
  ])('%s', (_name, have, want, focus, slice, next) => {
    expect(nextSlice(have, want, focus, slice)).toEqual(next);
  });

  const thread = (turns: number): Block[] =>
    Array.from({ length: turns }, (_, n) => [
      { kind: 'user', text: `question number ${n}`, messageID: `u${n}` } as Block,
      { kind: 'agent', markdown: `answer number ${n}`, messageID: `a${n}` } as Block,
    ]).flat();
  const draw = (blocks: Block[], whole = false) =>
    renderToStaticMarkup(
      <I18nextProvider i18n={i18n}>
        <Thread blocks={blocks} streaming={false} desktop handlers={{}} whole={whole} />
      </I18nextProvider>,
    );
  const drawn = (html: string) => [...html.matchAll(/question number (\d+)</g)].map((m) => Number(m[1]));

  test('a long thread opens with its last turns drawn and a slot kept for every other', () => {
    const html = draw(thread(2000));
    const shown = drawn(html);
    expect(shown.length).toBeGreaterThan(0);
    expect(shown.length).toBeLessThan(50);
    expect(shown).toContain(1999);
    // Every turn keeps its place (the turn navigator finds one element per turn).
    expect([...html.matchAll(/data-turn="/g)]).toHaveLength(2000);
  });

  test('a short thread, and a long one while it is searched, are drawn whole', () => {
    expect(drawn(draw(thread(WINDOW_FROM_TURNS)))).toHaveLength(WINDOW_FROM_TURNS);
    expect(drawn(draw(thread(300), true))).toHaveLength(300);
  });
});
