// The runner against contract-checked stand-ins of the kernel and run-file commands.
import { afterEach, describe, expect, test } from 'vitest';
import { installWindow, uninstallWindow } from '../test/fakeWindow';
import type { Workflow } from './definition';

afterEach(() => uninstallWindow());

const codeDef = (prompts: string[]): Workflow =>
  ({
    version: 1,
    id: 'w',
    name: 'W',
    kernel: 'python',
    trigger: { type: 'manual' },
    active: false,
    nodes: [{ id: 'trigger', type: 'trigger', prompt: '', x: 0, y: 0 }, ...prompts.map((prompt, i) => ({ id: `c${i}`, type: 'code', prompt, x: 0, y: 0 }))],
    edges: [],
  }) as Workflow;

async function setup(answer: (code: string) => unknown) {
  const host = installWindow({ desktop: true });
  const saved: { runId: string; json: string }[] = [];
  host.answers.set('workflow_save_run', (args) => {
    saved.push(args as { runId: string; json: string });
    return null;
  });
  host.answers.set('kernel_execute', (args) => answer((args as { code: string }).code));
  host.answers.set('kernel_reset', () => null);
  const runner = await import('./runner');
  return { host, saved, runner };
}

describe('code workflows', () => {
  test('each cell runs on the run’s own kernel with its input file, and the record ends done', async () => {
    const { host, saved, runner } = await setup((code) => ({ ok: true, stdout: `${code} out\n\n`, result: code === 'b' ? '42' : null, error: null }));
    const run = await runner.runWorkflow(codeDef(['a', 'b']), { runId: '20260101-080000-abcd', inputFile: 'runs/20260101-080000-abcd/in.csv' });
    expect(run.status).toBe('done');
    expect(run.steps.map((s) => [s.nodeId, s.from, s.status, s.output])).toEqual([
      ['c0', 'trigger', 'done', 'a out'],
      ['c1', 'c0', 'done', 'b out\n42'],
    ]);
    const executes = host.calls.filter((c) => c.cmd === 'kernel_execute').map((c) => c.args as { workflowRun: { token: string; inputFile?: string } });
    expect(new Set(executes.map((e) => e.workflowRun.token)).size).toBe(1);
    expect(executes[0].workflowRun.inputFile).toBe('runs/20260101-080000-abcd/in.csv');
    const reset = host.calls.find((c) => c.cmd === 'kernel_reset')!.args as { workflowRun: string };
    expect(reset.workflowRun).toBe(executes[0].workflowRun.token);
    expect(JSON.parse(saved[saved.length - 1].json)).toMatchObject({ status: 'done', steps: [{ status: 'done' }, { status: 'done' }] });
    expect(runner.useWorkflowRuns.getState().active).toEqual({});
  });

  test('cells do not wait for slow saves; the records still land one at a time, in order, the final one last', async () => {
    const host = installWindow({ desktop: true });
    const saved: string[] = [];
    let writing = 0;
    let overlapped = false;
    const pending: (() => void)[] = [];
    host.answers.set('workflow_save_run', (args) => {
      overlapped ||= writing > 0;
      writing++;
      return new Promise((resolve) =>
        pending.push(() => {
          writing--;
          saved.push((args as { json: string }).json);
          resolve(null);
        }),
      );
    });
    let executed = 0;
    host.answers.set('kernel_execute', () => {
      executed++;
      return { ok: true, stdout: '', result: null, error: null };
    });
    host.answers.set('kernel_reset', () => null);
    const runner = await import('./runner');
    const done = runner.runWorkflow(codeDef(['a', 'b', 'c']));
    // Every cell runs while the first save is still on its way.
    await expect.poll(() => executed).toBe(3);
    expect(saved).toHaveLength(0);
    let finished = false;
    void done.then(() => (finished = true));
    while (!finished) {
      await expect.poll(() => pending.length > 0 || finished).toBe(true);
      pending.shift()?.();
    }
    expect(overlapped).toBe(false);
    const records = saved.map((j) => JSON.parse(j) as { status: string; steps: { status: string }[] });
    expect(records.length).toBeLessThan(8);
    records.reduce((before, r) => (expect(r.steps.length).toBeGreaterThanOrEqual(before), r.steps.length), 0);
    expect(records[records.length - 1]).toMatchObject({ status: 'done', steps: [{ status: 'done' }, { status: 'done' }, { status: 'done' }] });
  });

  test('a failing cell fails the run with its error and runs nothing after it', async () => {
    const { saved, runner } = await setup((code) =>
      code === 'bad' ? { ok: false, stdout: '', result: null, error: 'NameError: x' } : { ok: true, stdout: '', result: null, error: null },
    );
    const run = await runner.runWorkflow(codeDef(['ok', 'bad', 'never']));
    expect(run).toMatchObject({ status: 'failed', error: 'code', errorDetail: 'NameError: x' });
    expect(run.steps.map((s) => [s.nodeId, s.status, s.error])).toEqual([
      ['c0', 'done', undefined],
      ['c1', 'failed', 'NameError: x'],
    ]);
    expect(JSON.parse(saved[saved.length - 1].json).endedAt).toBeGreaterThan(0);
  });

  test('a second start while running is refused as busy; stopping ends the run stopped', async () => {
    let release: (v: unknown) => void = () => {};
    const { runner } = await setup(() => new Promise((r) => (release = r)));
    const first = runner.runWorkflow(codeDef(['slow', 'after']));
    await expect.poll(() => runner.useWorkflowRuns.getState().active.w?.steps.length).toBe(1);
    await expect(runner.runWorkflow(codeDef(['slow']))).rejects.toThrow('busy');
    await runner.stopWorkflow('w');
    release({ ok: false, stdout: '', result: null, error: 'Kernel stopped' });
    const run = await first;
    expect(run.status).toBe('stopped');
    expect(run.steps.map((s) => s.status)).toEqual(['failed']);
  });

  test('a workflow that cannot run is recorded failed as invalid, and a bad run id is refused', async () => {
    const { saved, runner } = await setup(() => null);
    const run = await runner.runWorkflow(codeDef(['  ']));
    expect(run).toMatchObject({ status: 'failed', error: 'invalid' });
    expect(saved).toHaveLength(1);
    await expect(runner.runWorkflow(codeDef(['x']), { runId: '../x' })).rejects.toThrow('Not a valid run id: ../x');
  });

  test('a refused kernel call fails the run as a code error with its text', async () => {
    const { runner } = await setup(() => Promise.reject('The kernel could not start.'));
    const run = await runner.runWorkflow(codeDef(['x']));
    expect(run).toMatchObject({
      status: 'failed',
      error: 'code',
      errorDetail: 'The kernel could not start.',
      steps: [{ status: 'failed', error: 'The kernel could not start.' }],
    });
  });
});

test('saved runs read back: a stored running one that is not live is interrupted', async () => {
  const host = installWindow({ desktop: true });
  const rec = (id: string, status: string) =>
    JSON.stringify({ version: 1, id, workflowId: 'w', workflowName: 'W', trigger: 'manual', startedAt: 1, status, steps: [] });
  host.answers.set('workflow_runs', () => [rec('20260101-080000-aaaa', 'running'), rec('20260101-070000-bbbb', 'done')]);
  const runner = await import('./runner');
  expect((await runner.listWorkflowRuns('w')).map((r) => r.status)).toEqual(['interrupted', 'done']);
});
