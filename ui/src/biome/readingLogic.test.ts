import { describe, expect, test } from 'vitest';
import { readingView, readReading, type ReadingState } from './readingLogic';

const base: ReadingState = {
  running: false,
  stopped: null,
  waiting: null,
  listing: false,
  current: null,
  found: 0,
  done: 0,
  failed: 0,
  left: 0,
  folders: 0,
  asking: null,
  failures: [],
};
const list = (names: string[]) => names.join(' and ');

describe('reading state', () => {
  test('answers that are not a reading state are ignored, null is no reading', () => {
    expect(readReading(null)).toBeNull();
    expect(readReading({ running: 'yes', failures: [] })).toBeUndefined();
    expect(readReading({ running: true })).toBeUndefined();
    expect(readReading('')).toBeUndefined();
    expect(
      readReading({ running: true, failures: [{ name: 'a', reason: 'r' }, { bad: 1 }], done: -3, asking: { count: 501, services: ['Mail', 2] } }),
    ).toMatchObject({
      running: true,
      done: 0,
      failures: [{ name: 'a', reason: 'r' }],
      asking: { count: 501, services: ['Mail'] },
    });
  });

  test.each<[string, Partial<ReadingState>, string, Record<string, unknown>, string[]]>([
    ['asking', { asking: { count: 501, services: ['Mail', 'Drive'] }, left: 501 }, 'asking', { count: 501, names: 'Mail and Drive' }, ['continue', 'stop']],
    ['waiting', { running: true, waiting: 'The cloud is busy.', left: 3 }, 'waiting', { reason: 'The cloud is busy.' }, ['stop']],
    ['listing', { running: true, listing: true, current: 'Inbox', found: 1 }, 'listing', { name: 'Inbox', count: 1 }, ['stop']],
    ['looking', { running: true }, 'looking', {}, ['stop']],
    ['reading', { running: true, done: 2, failed: 1, left: 3 }, 'reading', { n: 3, total: 6 }, ['stop']],
    ['stopped', { stopped: 'Brain off.', left: 2 }, 'stopped', { reason: 'Brain off.' }, ['stop']],
    ['finished', { done: 4 }, 'finished', { n: 4 }, ['close']],
    ['finished with failures', { done: 4, failed: 3 }, 'finishedFailed', { n: 4, failed: 3 }, ['close']],
    ['paused', { left: 2, folders: 1 }, 'paused', { left: 3 }, ['resume', 'stop']],
  ])('%s', (_name, state, key, params, buttons) => {
    const view = readingView({ ...base, ...state }, list);
    expect([view.key, view.params, view.buttons.map((b) => b.label)]).toEqual([key, params, buttons]);
  });

  test('failures the backend did not keep are counted', () => {
    const view = readingView(
      {
        ...base,
        done: 1,
        failed: 3,
        failures: [
          { name: 'a', reason: 'x' },
          { name: 'b', reason: 'y' },
        ],
      },
      list,
    );
    expect(view.moreFailures).toBe(1);
  });
});
