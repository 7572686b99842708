import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { noteDrawing, stepWithDrawing, STEP_WAIT_MS } from './motion';

describe('a timer step while the page draws', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance', 'Date'] });
  });
  afterEach(() => vi.useRealTimers());

  test('is taken at once when nothing was drawn lately', () => {
    vi.advanceTimersByTime(STEP_WAIT_MS * 5);
    const step = vi.fn();
    stepWithDrawing(step);
    expect(step).toHaveBeenCalledTimes(1);
  });

  test('waits for the next drawing and is taken with it, once', () => {
    noteDrawing();
    vi.advanceTimersByTime(20);
    const step = vi.fn();
    stepWithDrawing(step);
    expect(step).not.toHaveBeenCalled();
    vi.advanceTimersByTime(20);
    noteDrawing();
    expect(step).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(STEP_WAIT_MS * 2);
    expect(step).toHaveBeenCalledTimes(1);
  });

  test('is taken on its own when no drawing comes in time', () => {
    noteDrawing();
    const step = vi.fn();
    stepWithDrawing(step);
    vi.advanceTimersByTime(STEP_WAIT_MS - 1);
    expect(step).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(step).toHaveBeenCalledTimes(1);
  });
});
