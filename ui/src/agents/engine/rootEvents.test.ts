import { describe, expect, test } from 'vitest';
import { RootNormalizer } from './rootEvents';
import type { RuntimeEvent } from './types';

// A root-family conversation: an assistant message, one part of `kind` opened with `opening`,
// then the deltas; answers what each delta became.
function stream(kind: 'text' | 'reasoning', opening: string, deltas: string[]): RuntimeEvent[] {
  const n = new RootNormalizer(new Map(), () => 1);
  n.normalize({ type: 'message.updated', properties: { info: { id: 'm1', role: 'assistant', sessionID: 's1', time: { created: 1 } } } });
  n.normalize({ type: 'message.part.updated', properties: { part: { id: 'p1', messageID: 'm1', sessionID: 's1', type: kind, text: opening } } });
  return deltas.flatMap((delta) => n.normalize({ type: 'message.part.delta', properties: { sessionID: 's1', partID: 'p1', field: 'text', delta } }));
}

const plainOf = (events: RuntimeEvent[]) => events.map((e) => (e.type === 'text.updated' ? e.plain === true : 'not text'));

describe('streamed text tells whether it may hold a review block', () => {
  test.each([
    ['words only', 'text', '', ['Hello', ' world', '.'], [true, true, true]],
    ['a fence split across deltas, and after it', 'text', '', ['see ``', '`rev', 'iew\n', 'ok'], [true, true, false, false]],
    ['a fence in the opening text', 'text', 'a ```review\n', ['x', 'y'], [false, false]],
    ['reasoning is never marked', 'reasoning', '', ['think'], ['not text']],
  ] as const)('%s', (_name, kind, opening, deltas, expected) => {
    expect(plainOf(stream(kind, opening, [...deltas]))).toEqual(expected);
  });

  test('the text carried is the whole text so far', () => {
    const last = stream('text', 'Hi', [' there', '!']).at(-1);
    expect(last).toMatchObject({ type: 'text.updated', text: 'Hi there!', partId: 'p1', sessionId: 's1' });
  });
});

describe('a conversation named by the engine', () => {
  test.each([
    ['a title', { id: 's1', title: 'Counting cells' }, [{ type: 'session.titled', sessionId: 's1', title: 'Counting cells' }]],
    ['no title', { id: 's1' }, []],
    ['no conversation', { title: 'Counting cells' }, []],
  ])('%s', (_name, info, expected) => {
    expect(new RootNormalizer(new Map(), () => 1).normalize({ type: 'session.updated', properties: { info } })).toEqual(expected);
  });
});
