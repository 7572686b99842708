// Reading a finished turn and waiting for one: what the runner and the creator take from
// the engine's messages, and when a turn counts as over.
import { describe, expect, test } from 'vitest';
import type { HistoryMessage } from '../agents/engine/types';
import { afterPrompt, turnOutcome, waitForTurn, type TurnClient } from './turn';

const user = (id: string): HistoryMessage => ({ role: 'user', id, created: 1, parts: [{ type: 'text', text: 'p' }] });
const tool = (name: string, path: string, status: 'completed' | 'error' = 'completed') => ({
  type: 'tool' as const,
  tool: name,
  callID: `${name}-${path}`,
  state: { status, input: { filePath: path } },
});
const assistant = (parts: HistoryMessage['parts'], extra: Partial<HistoryMessage> = {}): HistoryMessage => ({
  role: 'assistant',
  id: `a${Math.random()}`,
  created: 2,
  completed: 3,
  parts,
  ...extra,
});

describe('turnOutcome', () => {
  test('answer, files and deliverables of a turn with several steps', () => {
    const after = afterPrompt(
      [
        user('old'),
        assistant([{ type: 'text', text: 'an older turn' }]),
        user('p1'),
        assistant(
          [tool('write', 'runs/r/table.csv'), tool('write', 'runs/r/table.csv'), tool('edit', 'runs/r/notes.md'), tool('write', 'x/failed.txt', 'error')],
          {
            usage: { input: 10, output: 5, reasoning: 0, cacheRead: 0, cacheWrite: 0, cost: 0, provider: 'fake' },
          },
        ),
        assistant([
          { type: 'text', text: 'Wrote table.csv for you.' },
          { type: 'text', text: 'context', synthetic: true },
          tool('present_artifact', 'runs/r/plot.png'),
        ]),
        assistant([{ type: 'text', text: '   ' }]),
      ],
      'p1',
    );
    const out = turnOutcome(after);
    expect(out).toMatchObject({
      error: null,
      answered: true,
      text: 'Wrote table.csv for you.',
      files: ['runs/r/table.csv', 'runs/r/notes.md'],
      deliverables: ['runs/r/table.csv', 'runs/r/plot.png'],
      usage: { provider: 'fake', input: 10, output: 5 },
    });
  });

  test.each([
    ['the last message failed', [assistant([{ type: 'text', text: 'half' }], { error: 'Provider said no' })], { error: 'Provider said no', answered: true }],
    ['no assistant message at all', [], { error: null, answered: false, text: '' }],
  ])('%s', (_name, after, expected) => {
    expect(turnOutcome(after as HistoryMessage[])).toMatchObject(expected);
  });

  test('a path named by two written files is not a deliverable', () => {
    const out = turnOutcome([assistant([tool('write', 'a/out.csv'), tool('write', 'b/out.csv'), { type: 'text', text: 'See out.csv' }])]);
    expect(out.deliverables).toEqual([]);
  });
});

describe('waitForTurn', () => {
  const scripted = (times: { busy: number; idle: number }[], messages: HistoryMessage[][], fail = 0) => {
    let poll = 0;
    let failures = fail;
    const client: TurnClient = {
      sessionTimes: () => times[Math.min(poll, times.length - 1)],
      getMessages: async () => {
        if (failures > 0) {
          failures--;
          throw new Error('engine away');
        }
        return messages[Math.min(poll++, messages.length - 1)];
      },
    };
    return client;
  };

  test('with busy and idle times, the turn ends once both passed the time noted before sending', async () => {
    // The first poll sees the previous turn's idle (not after the busy noted); the messages
    // already look finished, which must not end the wait while the times speak.
    const done = [user('p'), assistant([{ type: 'text', text: 'old' }])];
    let calls = 0;
    const client: TurnClient = {
      sessionTimes: () => (calls++ < 2 ? { busy: 100, idle: 100 } : { busy: 200, idle: 250 }),
      getMessages: async () => done,
    };
    const after = await waitForTurn(() => client, 's', 'p', 100, new AbortController().signal, 1);
    expect(after).toHaveLength(1);
    expect(calls).toBeGreaterThanOrEqual(3);
  });

  test('without times, the last message after the prompt decides', async () => {
    const running = [user('p'), assistant([{ type: 'text', text: 'half' }], { completed: undefined })];
    const finished = [user('p'), assistant([{ type: 'text', text: 'whole' }])];
    const client = scripted([{ busy: 0, idle: 0 }], [running, running, finished]);
    const after = await waitForTurn(() => client, 's', 'p', 0, new AbortController().signal, 1);
    expect(turnOutcome(after).text).toBe('whole');
  });

  test('failing polls are retried, and thirty in a row end the wait with the error', async () => {
    const finished = [user('p'), assistant([{ type: 'text', text: 'ok' }])];
    const flaky = scripted([{ busy: 0, idle: 0 }], [finished], 29);
    await expect(waitForTurn(() => flaky, 's', 'p', 0, new AbortController().signal, 1)).resolves.toHaveLength(1);
    const away = scripted([{ busy: 0, idle: 0 }], [finished], 30);
    await expect(waitForTurn(() => away, 's', 'p', 0, new AbortController().signal, 1)).rejects.toThrow('engine away');
  });

  test('an abort ends the wait at once', async () => {
    const stop = new AbortController();
    const client = scripted([{ busy: 0, idle: 0 }], [[user('p')]]);
    const pending = waitForTurn(() => client, 's', 'p', 0, stop.signal, 60000);
    stop.abort();
    await expect(pending).rejects.toBeDefined();
  });
});
