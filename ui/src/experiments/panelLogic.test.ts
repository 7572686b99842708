// The panel's timer text and the pending keys of its buttons.
import { describe, expect, it } from 'vitest';
import { SayKeys, chooseRecord, remainingText, stepSentence, timerSentence } from './panelLogic';
import type { ExperimentRecord } from './records';

describe('remainingText', () => {
  const now = 1_000_000;
  it.each([
    [3725 * 1000, '1:02:05'],
    [65 * 1000, '1:05'],
    [9 * 1000, '0:09'],
    [400, '0:01'],
    [0, '0:00'],
    [-400, '0:00'],
    [-5 * 1000, '+0:05'],
    [-3601 * 1000, '+1:00:01'],
  ])('%i ms left reads %s', (left, text) => {
    expect(remainingText(now + left, now)).toBe(text);
  });
});

describe('sentences', () => {
  it('names the step by title, else instruction, and quotes the timer label', () => {
    expect(stepSentence(2, { title: 'Spin', instruction: 'Spin 10 min' })).toBe('Step 2 (Spin) is done.');
    expect(stepSentence(3, { title: '', instruction: 'Add buffer' })).toBe('Step 3 (Add buffer) is done.');
    expect(timerSentence('Spin')).toBe('Timer "Spin": it really ended just now.');
  });
});

describe('SayKeys', () => {
  it('sends a double press once and frees the key when the turn ends', async () => {
    const sent: string[] = [];
    const keys = new SayKeys(async (s) => (sent.push(s), true));
    keys.setWorking(false);
    await Promise.all([keys.say('step:a', 'done'), keys.say('step:a', 'done')]);
    expect(sent).toEqual(['done']);
    expect(keys.pending('step:a')).toBe(true);
    keys.setWorking(true);
    expect(keys.pending('step:a')).toBe(true);
    keys.setWorking(false);
    expect(keys.pending('step:a')).toBe(false);
  });

  it('frees the key of a failed send at once, and a rejected send counts as failed', async () => {
    const keys = new SayKeys(async () => false);
    expect(await keys.say('stop', 'pause')).toBe(false);
    expect(keys.pending('stop')).toBe(false);
    const throwing = new SayKeys(() => Promise.reject(new Error('gone')));
    expect(await throwing.say('report', 'write')).toBe(false);
    expect(throwing.pending('report')).toBe(false);
  });
});

describe('chooseRecord', () => {
  const rec = (id: string, folder: string, conversations: string[], active = false) =>
    ({ id, folder, conversationIds: conversations, active }) as unknown as ExperimentRecord;
  const a = rec('a', 'fa', ['s1']);
  const b = rec('b', 'fb', ['s1'], true);
  const c = rec('c', 'fc', []);
  it.each([
    ['the bound record', [a, b, c], { sessionId: 's9', bound: { folder: 'fc', experimentId: 'c' }, withAssistant: true }, 'c'],
    ['nothing when the bound record moved', [a, b], { sessionId: 's1', bound: { folder: 'fc', experimentId: 'c' }, withAssistant: true }, null],
    ['the active one of the records listing the conversation', [a, b, c], { sessionId: 's1', withAssistant: false }, 'b'],
    ['the only experiment while the assistant answers', [c], { sessionId: 's2', withAssistant: true }, 'c'],
    ['nothing for another agent', [c], { sessionId: 's2', withAssistant: false }, null],
    ['nothing among several unrelated ones', [a, c], { sessionId: 's2', withAssistant: true }, null],
  ])('%s', (_name, records, options, id) => {
    expect(chooseRecord(records, options)?.id ?? null).toBe(id);
  });
});
