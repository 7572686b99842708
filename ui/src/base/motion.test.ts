import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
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

// Every running CSS animation keeps the page drawing a frame at every vsync, so the style
// sheets hold none that runs for ever: endless motion comes from the timers above.
describe('the style sheets', () => {
  const root = fileURLToPath(new URL('..', import.meta.url));
  const sheets = Object.fromEntries(
    (readdirSync(root, { recursive: true }) as string[]).filter((f) => f.endsWith('.css')).map((f) => [f, readFileSync(path.join(root, f), 'utf8')]),
  );

  test('are all read', () => {
    expect(Object.keys(sheets).length).toBeGreaterThan(10);
  });

  test.each(Object.entries(sheets))('%s runs no endless animation', (_, css) => {
    const rules = css.replace(/\/\*[\s\S]*?\*\//g, '').match(/animation(?:-iteration-count)?\s*:[^;}]*/g) ?? [];
    expect(rules.filter((r) => /\binfinite\b/.test(r))).toEqual([]);
  });
});
