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
      const folded: RuntimeEvent[] = [];
      const coalescer = new TextCoalescer(
        (e) => {
          folded.push(e);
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
      if (every === 1000) expect(folded.length).toBeLessThan(events.length);
    }
  });

  test("another event of the conversation delivers its waiting text first; other conversations' texts keep waiting", () => {
    const seen: string[] = [];
    const coalescer = new TextCoalescer((e) => void seen.push(`${e.type} ${'sessionId' in e ? e.sessionId : ''} ${e.type === 'text.updated' ? e.text : ''}`.trim()), () => {});
    coalescer.push({ type: 'text.updated', sessionId: 'a', partId: 'p', text: 'He', messageID: 'm' });
    coalescer.push({ type: 'text.updated', sessionId: 'b', partId: 'p', text: 'Other', messageID: 'm' });
    coalescer.push({ type: 'text.updated', sessionId: 'a', partId: 'p', text: 'Hello', messageID: 'm' });
    coalescer.push({ type: 'session.idle', sessionId: 'a' });
    expect(seen).toEqual(['text.updated a Hello', 'session.idle a']);
    expect(coalescer.waiting).toBe(1);
  });
});
