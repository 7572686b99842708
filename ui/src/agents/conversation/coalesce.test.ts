// Streamed texts folded once per frame end in the same thread as every update folded.
import { readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import { EventNormalizer, type EngineEvent } from '../engine/events';
import type { RuntimeEvent } from '../engine/types';
import { TextCoalescer } from './coalesce';
import { emptyThread, foldEvent, type Thread } from './thread';

// A recorded turn of the real engine, with many deltas for one text part, as runtime events.
function recorded(name: string): RuntimeEvent[] {
  const normalizer = new EventNormalizer();
  return readFileSync(new URL(`../engine/fixtures/${name}`, import.meta.url), 'utf8')
    .split('\n')
    .filter(Boolean)
    .flatMap((line) => normalizer.normalize(JSON.parse(line) as EngineEvent));
}

const foldAll = (events: RuntimeEvent[]) => events.reduce<Thread>((t, e) => (e.type === 'catalog.updated' ? t : foldEvent(t, e, undefined, 0)), emptyThread());

describe('text once per frame', () => {
  test.each([
    ['a turn with a shell call', 'bash-turn.jsonl'],
    ['a question, an interrupt and a provider failure', 'question-interrupt-failure.jsonl'],
  ])('%s ends in the same thread, whichever events share a frame', (_name, fixture) => {
    const events = recorded(fixture);
    expect(events.filter((e) => e.type === 'text.updated').length).toBeGreaterThan(1);
    for (const every of [1, 2, 3, 7, 1000]) {
      let thread = emptyThread();
      let frame: (() => void) | null = null;
      const coalescer = new TextCoalescer(
        (e) => {
          if (e.type !== 'catalog.updated') thread = foldEvent(thread, e, undefined, 0);
        },
        (flush) => void (frame = flush),
      );
      events.forEach((e, i) => {
        coalescer.push(e);
        if (i % every === every - 1 && frame) {
          const run = frame;
          frame = null;
          run();
        }
      });
      coalescer.flush();
      expect(thread).toEqual(foldAll(events));
    }
  });

  test('a new part shows at once; a shown part waits for the frame or the end of its turn; other conversations keep waiting', () => {
    const seen: string[] = [];
    const coalescer = new TextCoalescer(
      (e) => void seen.push(`${e.type} ${'sessionId' in e ? e.sessionId : ''} ${e.type === 'text.updated' ? e.text : ''}`.trim()),
      () => {},
    );
    const text = (sessionId: string, t: string): RuntimeEvent => ({ type: 'text.updated', sessionId, partId: 'p', text: t, messageID: 'm', plain: true });
    coalescer.push(text('a', 'He'));
    coalescer.push(text('b', 'Other'));
    coalescer.push(text('a', 'Hel'));
    coalescer.push(text('a', 'Hello'));
    coalescer.push(text('b', 'Other words'));
    coalescer.push({ type: 'step.updated', sessionId: 'a', step: 2 });
    expect(seen).toEqual(['text.updated a He', 'text.updated b Other', 'step.updated a']);
    coalescer.push({ type: 'session.idle', sessionId: 'a' });
    expect(seen.slice(3)).toEqual(['text.updated a Hello', 'session.idle a']);
    expect(coalescer.waiting).toBe(1);
  });
  test('a shown part streamed slower than the frames is delivered at once; faster, once a frame', () => {
    const seen: string[] = [];
    const frames: (() => void)[] = [];
    const coalescer = new TextCoalescer(
      (e) => void seen.push(e.type === 'text.updated' ? e.text : e.type),
      (flush) => void frames.push(flush),
    );
    const frame = () => frames.splice(0).forEach((run) => run());
    const text = (t: string): RuntimeEvent => ({ type: 'text.updated', sessionId: 'a', partId: 'p', text: t, messageID: 'm', plain: true });
    coalescer.push(text('One'));
    frame();
    // A frame passed with nothing waiting: the next text shows at once, the one after waits.
    coalescer.push(text('One two'));
    coalescer.push(text('One two three'));
    expect(seen).toEqual(['One', 'One two']);
    frame();
    expect(seen).toEqual(['One', 'One two', 'One two three']);
    // That frame delivered, so the next text in the frame after it waits as well.
    coalescer.push(text('One two three four'));
    expect(seen).toHaveLength(3);
    frame();
    expect(seen.at(-1)).toBe('One two three four');
    frame();
    coalescer.push(text('One two three four five'));
    expect(seen.at(-1)).toBe('One two three four five');
    expect(coalescer.waiting).toBe(0);
  });
});
