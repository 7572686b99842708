import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// Each case loads the module afresh: the first frame is awaited once per page.
async function load(frames: { run: () => void } | null) {
  vi.resetModules();
  vi.stubGlobal('document', {});
  vi.stubGlobal(
    'requestAnimationFrame',
    frames
      ? (cb: () => void) => {
          frames.run = cb;
          return 1;
        }
      : undefined,
  );
  return import('./firstFrame');
}

describe('work after the first frame', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('waits until the task after the frame callback, and runs each piece of work once', async () => {
    const frames = { run: () => {} };
    const { runAfterFirstFrame } = await load(frames);
    const done: string[] = [];
    runAfterFirstFrame(() => done.push('a'));
    runAfterFirstFrame(() => done.push('b'));
    await vi.advanceTimersByTimeAsync(100);
    expect(done).toEqual([]);
    frames.run();
    await Promise.resolve();
    expect(done).toEqual([]); // the frame is painted only after its callback
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toEqual(['a', 'b']);
    // Work asked for later runs at once, and a fallback timer left behind runs nothing twice.
    runAfterFirstFrame(() => done.push('c'));
    await vi.advanceTimersByTimeAsync(2000);
    expect(done).toEqual(['a', 'b', 'c']);
  });

  it('does not hold the work for a window that draws no frame', async () => {
    const { runAfterFirstFrame, FIRST_FRAME_WAIT_MS } = await load({ run: () => {} });
    const done: string[] = [];
    runAfterFirstFrame(() => done.push('late'));
    await vi.advanceTimersByTimeAsync(FIRST_FRAME_WAIT_MS - 1);
    expect(done).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toEqual(['late']);
  });

  it('skips work whose owner went away meanwhile, and runs at once without frames', async () => {
    const frames = { run: () => {} };
    const { runAfterFirstFrame } = await load(frames);
    const done: string[] = [];
    let gone = false;
    runAfterFirstFrame(
      () => done.push('cancelled'),
      () => gone,
    );
    gone = true;
    frames.run();
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toEqual([]);

    const headless = await load(null);
    headless.runAfterFirstFrame(() => done.push('now'));
    await Promise.resolve();
    expect(done).toEqual(['now']);
  });
});
