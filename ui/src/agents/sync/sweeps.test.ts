// The sweep tracker against a cloud written from the sweep commands' description, with fake
// timers: back-off after server failures, a stop on client errors, restore from history.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { answerPartId, answerPartText, readAnswerPart, readRunPart, runPartId, runPartText } from './knowledge';
import { SweepTrackers, type SweepCommands, type SweepParts } from './sweeps';

// The question's message as the engine keeps it: parts by id, a later write replacing one
// with the same id; and the answers the thread was asked to show.
function message(initial: Record<string, string> = {}) {
  const parts = new Map(Object.entries(initial));
  const writes: string[] = [];
  const shown: string[] = [];
  const port: SweepParts = {
    texts: async () => [...parts.values()].map((text) => ({ type: 'text', text, synthetic: true })),
    store: async (_s, _m, partId, text) => {
      writes.push(partId);
      parts.set(partId, text);
    },
    showAnswer: (_s, _m, answer) => shown.push(answer.answer),
    log: () => {},
  };
  return { parts, writes, shown, port };
}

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

  test('the run part follows the sweep and a finished sweep stores its kept values once', async () => {
    const done = {
      status: 'done',
      answer: 'The [[third]] batch',
      read: 40,
      relevant: 7,
      poolCapped: false,
      selected: ['a', 'c'],
      values: {
        rows: [
          { key: 'a', title: 'Batches', value: '3' },
          { key: 'b', title: 'Skipped', value: '9' },
          { key: 'c', title: 'Mass', value: 2, unit: 'kg' },
        ],
      },
    };
    const { commands } = cloud([() => ({ status: 'reading' }), () => done, () => done]);
    const plan = { criterion: 'c', computation: null, pages: [{ id: 'p', title: 'P', pageCount: 2 }], poolCapped: false };
    const m = message({ [runPartId('msg_3')]: runPartText({ sweepId: 'sw_3', ...plan }) });
    const trackers = new SweepTrackers(commands, () => {}, m.port);
    trackers.track('s', 'msg_3', 'sw_3', 'prepared', plan);
    await trackers.act('msg_3', 'start', { criterion: 'c', pageIds: ['p'] });
    expect(readRunPart(m.parts.get(runPartId('msg_3'))!)).toEqual({ sweepId: 'sw_3' });
    await trackers.poll('msg_3');
    await trackers.poll('msg_3');
    expect(m.writes).toEqual([runPartId('msg_3'), answerPartId('msg_3')]);
    expect(readAnswerPart(m.parts.get(answerPartId('msg_3'))!)).toEqual({
      answer: 'The [[third]] batch',
      read: 40,
      relevant: 7,
      poolCapped: false,
      values: [{ title: 'Batches', value: '3' }],
    });
    expect(m.shown).toEqual(['The [[third]] batch', 'The [[third]] batch']);
  });

  test('an answer already stored is not stored again; a failed sweep writes its failure once', async () => {
    const stored = answerPartText({ answer: 'old', read: 1, relevant: 1, poolCapped: false });
    const answered = message({ [answerPartId('msg_4')]: stored });
    const first = new SweepTrackers(cloud([() => ({ status: 'done', answer: 'new' })]).commands, () => {}, answered.port);
    first.track('s', 'msg_4', 'sw_4', 'running');
    await first.poll('msg_4');
    expect(answered.writes).toEqual([]);
    expect(first.trackers.get('msg_4')?.answered).toBe(true);

    const failing = message();
    const second = new SweepTrackers(
      cloud([() => ({ status: 'error', error: 'Quota exceeded.' }), () => ({ status: 'error', error: 'Quota exceeded.' })]).commands,
      () => {},
      failing.port,
    );
    second.track('s', 'msg_5', 'sw_5', 'running');
    await second.poll('msg_5');
    await second.poll('msg_5');
    expect(failing.writes).toEqual([runPartId('msg_5')]);
    expect(readRunPart(failing.parts.get(runPartId('msg_5'))!)).toEqual({ sweepId: 'sw_5', failed: true, error: 'Quota exceeded.' });
  });
});
