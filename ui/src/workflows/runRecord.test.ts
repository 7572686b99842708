import { describe, expect, test } from 'vitest';
import { parseWorkflow, type Workflow } from './definition';
import { cutOutput, dueTime, expectedSteps, fitRecord, isRunId, makeRunId, readRun, recordJson, RECORD_LIMIT, stepPrompt, type RunRecord } from './runRecord';

// The schedule is local time: a zone with a daylight-saving change shows that the due
// instant follows the wall clock.
process.env.TZ = 'Europe/Paris';

const run = (extra: Partial<RunRecord> = {}): RunRecord => ({
  version: 1,
  id: '20260101-080000-abcd',
  workflowId: 'w',
  workflowName: 'W',
  trigger: 'manual',
  startedAt: 1,
  status: 'done',
  steps: [],
  ...extra,
});

describe('run ids', () => {
  test.each([
    ['Ab-C9xyz', '20260305-070809-abc9'],
    ['-', '20260305-070809-0000'],
    ['É1', '20260305-070809-1000'],
  ])('random %j', (random, id) => {
    expect(makeRunId(new Date(2026, 2, 5, 7, 8, 9), random)).toBe(id);
    expect(isRunId(id)).toBe(true);
  });
  test.each(['2026-0305-070809-abcd', '20260305-070809-ABCD', '20260305-070809-abc', '../20260305-070809-abcd'])('%j is not a run id', (id) => {
    expect(isRunId(id)).toBe(false);
  });
});

describe('output cut', () => {
  test('100001 characters keep 100000, a new line and "…"', () => {
    const cut = cutOutput('a'.repeat(100001));
    expect(cut).toBe('a'.repeat(100000) + '\n…');
    expect(cutOutput('a'.repeat(100000))).toBe('a'.repeat(100000));
  });
  test('a surrogate pair across the limit is kept whole or dropped whole', () => {
    const text = 'a'.repeat(99999) + '😀' + 'b';
    const cut = cutOutput(text);
    expect(cut).toBe('a'.repeat(99999) + '\n…');
    expect(/[\ud800-\udbff]$/.test(cut.slice(0, -2))).toBe(false);
  });
});

describe('the record under the cap', () => {
  // Sixty steps of 100,000 characters of "é\n": about 300,000 bytes each once escaped, some
  // eighteen megabytes in all, four times what the backend keeps.
  const long = 'é\n'.repeat(50000);
  const big = run({
    status: 'done',
    endedAt: 9,
    error: undefined,
    steps: Array.from({ length: 60 }, (_, i) => ({
      nodeId: `c${i}`,
      from: i ? `c${i - 1}` : 'trigger',
      language: 'python',
      startedAt: i,
      endedAt: i + 1,
      status: 'done' as const,
      output: long,
      error: i === 3 ? 'boom' : undefined,
    })),
  });

  test('fits, keeping every step, status, time and error, and cuts the earliest outputs first', () => {
    const fitted = fitRecord(big);
    const bytes = new TextEncoder().encode(recordJson(fitted)).length;
    expect(bytes).toBeLessThanOrEqual(RECORD_LIMIT);
    expect(fitted.status).toBe('done');
    expect(fitted.steps).toHaveLength(60);
    expect(fitted.steps.map((s) => [s.nodeId, s.status, s.startedAt, s.endedAt])).toEqual(big.steps.map((s) => [s.nodeId, s.status, s.startedAt, s.endedAt]));
    expect(fitted.steps[3].error).toBe('boom');
    expect(fitted.steps[0].output).toBe('…');
    expect(fitted.steps[59].output).toBe(long);
    const partly = fitted.steps.find((s) => s.output !== '…' && s.output !== long)!;
    expect(partly.output!.endsWith('\n…')).toBe(true);
    // The cut is as small as it can be: one character more would not fit.
    expect(RECORD_LIMIT - bytes).toBeLessThan(16);
    expect(big.steps[0].output).toBe(long);
  });

  test('a record under the cap is saved as it is', () => {
    const small = run({ steps: [{ nodeId: 'a', from: 'trigger', startedAt: 1, status: 'done', output: long }] });
    expect(fitRecord(small)).toBe(small);
  });
});

describe('reading saved runs', () => {
  test.each([
    ['not JSON', '{', null],
    ['no steps', JSON.stringify({ ...run(), steps: undefined }), null],
    ['another version', JSON.stringify(run({ version: 2 as 1 })), null],
  ])('%s is skipped', (_n, text, expected) => {
    expect(readRun(text, null)).toBe(expected);
  });

  test('a stored running run that is not live reads as interrupted, its running steps failed', () => {
    const stored = run({ status: 'running', steps: [{ nodeId: 'a', from: 'trigger', startedAt: 1, status: 'running' }] });
    expect(readRun(JSON.stringify(stored), null)).toMatchObject({ status: 'interrupted', steps: [{ status: 'failed' }] });
    expect(readRun(JSON.stringify(stored), stored.id)).toMatchObject({ status: 'running', steps: [{ status: 'running' }] });
  });
});

describe('expected steps', () => {
  const def = parseWorkflow({
    version: 1,
    id: 'w',
    name: 'W',
    nodes: ['a', 'q', 'y1', 'y2', 'n1'].map((id) => ({ id, type: id === 'q' ? 'question' : 'agent', prompt: id })),
    edges: [
      { from: 'trigger', to: 'a' },
      { from: 'a', to: 'q' },
      { from: 'q', to: 'y1', branch: 'yes' },
      { from: 'y1', to: 'y2' },
      { from: 'q', to: 'n1', branch: 'no' },
    ],
  }) as Workflow;
  test.each([
    ['unanswered: every branch', [], 5],
    ['answered yes', [{ nodeId: 'q', answer: 'yes' }], 4],
    ['answered no', [{ nodeId: 'q', answer: 'no' }], 3],
  ])('%s', (_n, steps, count) => {
    const r = run({ steps: steps.map((s) => ({ from: 'a', startedAt: 1, status: 'done' as const, ...s }) as RunRecord['steps'][number]) });
    expect(expectedSteps(def, r)).toBe(count);
  });
});

describe('step prompt', () => {
  const box = { id: 'b', type: 'question' as const, prompt: 'Is it ready?', x: 0, y: 0 };
  test('a question after another box quotes its parent and asks for one word', () => {
    const parent = { id: 'a', type: 'agent' as const, prompt: '  Read   the\nfile ' + 'x'.repeat(80), x: 0, y: 0 };
    expect(stepPrompt({ box, parent, name: 'My "flow"', step: 2, runId: 'R', inputFile: 'runs/R/in.csv' })).toBe(
      'Is it ready?\n\n---\n' +
        'Quamor Workflow "My "flow"", step 2. This message comes from the workflow, not from a person: nobody is watching, so do the work without asking questions. Save the files you make in runs/R/.\n' +
        `Work from your answer to the previous step ("Read the file ${'x'.repeat(46)}").\n` +
        'Answer with exactly one word: yes or no.',
    );
  });
  test('the first step names the input file', () => {
    const trigger = { id: 'trigger', type: 'trigger' as const, prompt: '', x: 0, y: 0 };
    const text = stepPrompt({ box: { ...box, type: 'agent' }, parent: trigger, name: 'N', step: 1, runId: 'R', inputFile: 'runs/R/in.csv' });
    expect(text.split('\n').slice(-1)).toEqual(['The file to work on: runs/R/in.csv']);
  });
});

describe('due time', () => {
  const at = (y: number, m: number, d: number, h: number, min = 0) => new Date(y, m - 1, d, h, min).getTime();
  const scheduled = (days: number[], activeSince: number | undefined, active = true) =>
    parseWorkflow({ version: 1, id: 'w', name: 'W', active, activeSince, trigger: { type: 'schedule', time: '08:00', days }, nodes: [] }) as Workflow;
  const daily = [0, 1, 2, 3, 4, 5, 6];

  test('switched on at 09:00 with a daily 08:00 schedule: the next day, across the clock change', () => {
    // 28 March 2026 is the Saturday before the change to summer time in Paris.
    const def = scheduled(daily, at(2026, 3, 28, 9));
    expect(dueTime(def, at(2026, 3, 28, 9, 1), undefined)).toBeNull();
    expect(dueTime(def, at(2026, 3, 29, 7, 59), undefined)).toBeNull();
    const due = dueTime(def, at(2026, 3, 29, 8, 0), undefined)!;
    expect(new Date(due).getHours()).toBe(8);
    expect(due - at(2026, 3, 28, 8)).toBe(23 * 3600 * 1000);
    expect(dueTime(def, at(2026, 3, 29, 12), due)).toBeNull();
  });

  test('closed from Friday 07:00 to Monday 10:00 on weekdays at 08:00: once, due Monday 08:00', () => {
    const def = scheduled([1, 2, 3, 4, 5], at(2026, 3, 1, 0));
    const lastDue = at(2026, 3, 26, 8); // Thursday
    expect(dueTime(def, at(2026, 3, 27, 7), lastDue)).toBeNull();
    const due = dueTime(def, at(2026, 3, 30, 10), lastDue);
    expect(due).toBe(at(2026, 3, 30, 8));
    expect(dueTime(def, at(2026, 3, 30, 10, 1), due!)).toBeNull();
  });

  test('a schedule older than its switch-on, off, or without activeSince has nothing due', () => {
    expect(dueTime(scheduled(daily, at(2026, 3, 30, 9)), at(2026, 3, 30, 10), undefined)).toBeNull();
    expect(dueTime(scheduled(daily, at(2026, 3, 1, 9), false), at(2026, 3, 30, 10), undefined)).toBeNull();
    expect(dueTime(scheduled(daily, undefined), at(2026, 3, 30, 10), undefined)).toBeNull();
  });

  test('nothing older than seven days: only the latest due time runs', () => {
    const def = scheduled([3], at(2026, 1, 1, 0)); // Wednesdays
    expect(dueTime(def, at(2026, 3, 30, 10), undefined)).toBe(at(2026, 3, 25, 8));
  });
});
