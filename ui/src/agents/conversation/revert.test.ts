// Rolling back: the engine is asked again while it refuses, and the thread loses the
// message and everything after it, keys included.
import { describe, expect, test } from 'vitest';
import { cutBeforeMessage, revertWithRetries } from './revert';
import type { Thread } from './thread';

describe('revert with retries', () => {
  test.each([
    ['succeeds at once', 0, 1, []],
    ['succeeds on the third try', 2, 3, [200, 200]],
    ['fails five times', 9, 5, [200, 200, 200, 200]],
  ])('%s', async (_name, refusals, calls, waits) => {
    let called = 0;
    const waited: number[] = [];
    const failure = await revertWithRetries(
      async () => {
        called += 1;
        if (called <= refusals) throw new Error(`refused ${called}`);
      },
      async (ms) => void waited.push(ms),
    );
    expect(called).toBe(calls);
    expect(waited).toEqual(waits);
    expect(failure === null ? null : (failure as Error).message).toBe(refusals >= 5 ? 'refused 5' : null);
  });
});

describe('cutting the thread', () => {
  const thread: Thread = {
    blocks: [
      { kind: 'user', text: 'one', messageID: 'm1' },
      { kind: 'agent', markdown: 'a1' },
      { kind: 'user', text: 'two', messageID: 'm2' },
      { kind: 'agent', markdown: 'a2' },
      { kind: 'status-line', text: 'done', tone: 'done' },
    ],
    index: { 'text:p1': 1, 'text:p2': 3 },
    loaded: true,
  };

  test('drops the message, what follows and the keys of what was dropped', () => {
    const cut = cutBeforeMessage(thread, 'm2');
    expect(cut.blocks.map((b) => b.kind)).toEqual(['user', 'agent']);
    expect(cut.index).toEqual({ 'text:p1': 1 });
    expect(cut.loaded).toBe(true);
  });

  test('a kept message stays, with nothing after it', () => {
    const cut = cutBeforeMessage(thread, 'm1', true);
    expect(cut.blocks).toEqual([{ kind: 'user', text: 'one', messageID: 'm1' }]);
    expect(cut.index).toEqual({});
  });

  test('a message not in the thread leaves it as it was', () => {
    expect(cutBeforeMessage(thread, 'nope')).toBe(thread);
  });
});
