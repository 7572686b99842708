// The sweep tracker against a cloud written from the sweep commands' description, with fake
// timers: back-off after server failures, a stop on client errors, restore from history.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { runPartText } from './knowledge';
import { SweepTrackers, type SweepCommands } from './sweeps';

function cloud(answers: (() => Record<string, unknown>)[]) {
  const polls: number[] = [];
  const commands: SweepCommands = {
    status: async () => {
      polls.push(Date.now());
      const next = answers.shift();
      if (!next) throw Object.assign(new Error('gone'), { status: 404, code: 'not_found' });
      return next();
    },
    start: async () => {},
    compute: async () => {},
    cancel: async () => {},
  };
  return { commands, polls };
}

const unavailable = () => {
  throw Object.assign(new Error('Service unavailable'), { status: 503, code: 'unavailable' });
};

beforeEach(() => vi.useFakeTimers({ now: 0 }));
afterEach(() => vi.useRealTimers());

describe('sweep tracker', () => {
  test('server failures back off 3, 6, 12, 24 and 48 s, then a minute; a client error stops polling', async () => {
    const { commands, polls } = cloud([() => ({ status: 'running' }), unavailable, unavailable, unavailable, unavailable, unavailable, unavailable]);
    const trackers = new SweepTrackers(commands);
    trackers.track('s', 'msg_1', 'sw_1', 'running');
    trackers.watch('msg_1');
    await trackers.poll('msg_1');
    for (let i = 0; i < 8; i += 1) await vi.advanceTimersByTimeAsync(60000);
    const waits = polls.slice(1).map((t, i) => (t - polls[i]) / 1000);
    expect(waits).toEqual([3, 3, 6, 12, 24, 48, 60]);
    expect(trackers.trackers.get('msg_1')?.error).toMatchObject({ status: 404, code: 'not_found' });
    await vi.advanceTimersByTimeAsync(600000);
    expect(polls).toHaveLength(8);
  });

  test('nobody watching, no polling; a done status answers the question', async () => {
    const { commands, polls } = cloud([() => ({ status: 'running' }), () => ({ status: 'done', answer: 'Forty-two' })]);
    const trackers = new SweepTrackers(commands);
    trackers.track('s', 'msg_2', 'sw_2', 'running');
    await trackers.poll('msg_2');
    await vi.advanceTimersByTimeAsync(60000);
    expect(polls).toHaveLength(1);
    const stop = trackers.watch('msg_2');
    await trackers.poll('msg_2');
    expect(trackers.trackers.get('msg_2')).toMatchObject({ phase: 'done', answered: true });
    stop();
  });

  test('a restored question with a failed run shows its error without polling; one still running polls', async () => {
    const { commands, polls } = cloud([() => ({ status: 'running' })]);
    const trackers = new SweepTrackers(commands);
    trackers.restore('s', [
      { messageId: 'msg_f', runText: runPartText({ sweepId: 'sw_f', failed: true, error: 'Pages could not be read.' }), answered: false },
      { messageId: 'msg_r', runText: runPartText({ sweepId: 'sw_r' }), answered: false },
      { messageId: 'msg_d', runText: runPartText({ sweepId: 'sw_d' }), answered: true },
    ]);
    await vi.advanceTimersByTimeAsync(0);
    expect(trackers.trackers.get('msg_f')).toMatchObject({ phase: 'error', error: { code: 'sweep_failed', message: 'Pages could not be read.' } });
    expect(trackers.trackers.get('msg_d')?.phase).toBe('done');
    expect(trackers.trackers.get('msg_r')?.phase).toBe('running');
    expect(polls).toHaveLength(1);
  });
});
