// Agent workflows run by the real engine against the scripted model: each box one turn of
// the run's own conversation in the workflow folder, the question following the branch of
// its answer, an unclear answer failing the run, and a stop ending a turn in flight.
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { installWindow, uninstallWindow, type FakeHost } from '../test/fakeWindow';
import { RealEngine, engineInstalled, until } from '../test/realEngine';
import type { Workflow } from './definition';

const agentDef = (id: string, boxes: { id: string; type: 'agent' | 'question'; prompt: string }[], edges: Workflow['edges']): Workflow =>
  ({
    version: 1,
    id,
    name: `Flow ${id}`,
    trigger: { type: 'manual' },
    active: false,
    nodes: [{ id: 'trigger', type: 'trigger', prompt: '', x: 0, y: 0 }, ...boxes.map((b) => ({ ...b, agent: 'build', x: 0, y: 0 }))],
    edges,
  }) as Workflow;

// The window stand-in replaces the global fetch; the engine is reached with the real one.
const realFetch = globalThis.fetch;

describe.skipIf(!engineInstalled)('agent workflows on the real engine', () => {
  let engine: RealEngine;
  let host: FakeHost;
  let folder: string;
  let runner: typeof import('./runner');
  let engineStore: typeof import('../agents/engineStore');
  let runtime: typeof import('../agents/runtimeStore');
  const saved: { runId: string; json: string }[] = [];

  // The user messages the scripted model received, newest last.
  const asked = () =>
    readFileSync(join(engine.folder, 'model-requests.jsonl'), 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((line) => {
        const body = JSON.parse(line) as { messages?: { role: string; content: unknown }[] };
        const users = (body.messages ?? []).filter((m) => m.role === 'user');
        const c = users.at(-1)?.content;
        return typeof c === 'string' ? c : Array.isArray(c) ? c.map((p: { text?: string }) => p.text ?? '').join('') : '';
      });

  beforeAll(async () => {
    engine = await RealEngine.start();
    folder = join(engine.folder, 'workflows', 'flows');
    mkdirSync(folder, { recursive: true });
    host = installWindow({ desktop: true });
    host.answers.set('start_runtime', () => engine.baseUrl);
    host.answers.set('workspace_path', () => engine.workspace);
    host.answers.set('runtime_password', () => engine.password);
    host.answers.set('runtime_failure', () => ({ exits: 0, message: '' }));
    host.answers.set('runtime_started_at', () => 0);
    host.answers.set('workflow_dir', () => folder);
    host.answers.set('workflow_save_run', (args) => {
      saved.push(args as { runId: string; json: string });
      return null;
    });
    await (await import('../i18n')).initTexts();
    engineStore = await import('../agents/engineStore');
    const { EngineClient } = await import('../agents/engine/client');
    (await import('../agents/ports')).installConversationPorts({
      engineClient: (setup) =>
        new EngineClient({ ...setup, fetch: (url, init) => realFetch(url, init), config: { read: async () => engine.config, patch: async () => {} } }),
    });
    runtime = await import('../agents/runtimeStore');
    runner = await import('./runner');
    await engineStore.useEngineStore.getState().bootstrap();
    await engineStore.useEngineStore.getState().loadCatalog();
    expect(engineStore.useEngineStore.getState()).toMatchObject({ status: 'ready', error: null });
  }, 180000);

  afterAll(() => {
    engineStore?.useEngineStore.getState().disconnect();
    uninstallWindow();
    engine?.dispose();
  }, 30000);

  test('three boxes with a question: "Oui." follows the yes wire, the prompts carry the step lines', async () => {
    const def = agentDef(
      'q1',
      [
        { id: 'a', type: 'agent', prompt: 'SAY:Counted the samples.' },
        { id: 'q', type: 'question', prompt: 'SAY:Oui.' },
        { id: 'y', type: 'agent', prompt: 'SAY:Took the yes road.' },
        { id: 'n', type: 'agent', prompt: 'SAY:Took the no road.' },
      ],
      [
        { from: 'trigger', to: 'a' },
        { from: 'a', to: 'q' },
        { from: 'q', to: 'n', branch: 'no' },
        { from: 'q', to: 'y', branch: 'yes' },
      ],
    );
    const run = await runner.runWorkflow(def, { trigger: 'manual' });
    expect(run.status, JSON.stringify(run)).toBe('done');
    expect(run.steps.map((s) => [s.nodeId, s.from, s.status, s.answer ?? null])).toEqual([
      ['a', 'trigger', 'done', null],
      ['q', 'a', 'done', 'yes'],
      ['y', 'q', 'done', null],
    ]);
    // The scripted model streams one word per delta, each with its blank.
    expect(run.steps[2].output?.trim()).toBe('Took the yes road.');
    const prompts = asked().filter((t) => t.includes(`Quamor Workflow "Flow q1"`));
    expect(prompts.find((t) => t.startsWith('SAY:Oui.'))).toContain(
      'Work from your answer to the previous step ("SAY:Counted the samples.").\nAnswer with exactly one word: yes or no.',
    );
    expect(prompts[0]).toContain(`step 1. This message comes from the workflow`);
    expect(prompts[0]).toContain(`Save the files you make in runs/${run.id}/.`);
    // The run's conversation lives in the workflow folder and names the run; the store no
    // longer follows it once the run has ended.
    const client = engineStore.clientFor(folder) ?? engineStore.getClient()!;
    const info = await client.sessionInfo(run.sessionId!);
    expect(info.directory).toBe(folder);
    expect(info.metadata.vexa).toMatchObject({ workflow: 'q1', run: run.id });
    expect(runtime.useRuntimeStore.getState().followedRuns[run.sessionId!]).toBeUndefined();
    expect(JSON.parse(saved.filter((s) => s.runId === run.id).at(-1)!.json)).toMatchObject({ status: 'done', sessionId: run.sessionId });
  }, 180000);

  test('"Maybe" to a question fails the run as an unclear answer and runs nothing after it', async () => {
    const def = agentDef(
      'q2',
      [
        { id: 'q', type: 'question', prompt: 'SAY:Maybe' },
        { id: 'y', type: 'agent', prompt: 'SAY:never' },
      ],
      [
        { from: 'trigger', to: 'q' },
        { from: 'q', to: 'y', branch: 'yes' },
      ],
    );
    const run = await runner.runWorkflow(def);
    expect(run).toMatchObject({ status: 'failed', error: 'unclearAnswer' });
    expect(run.steps.map((s) => [s.nodeId, s.status, s.output?.trim()])).toEqual([['q', 'failed', 'Maybe']]);
  }, 120000);

  test('a stop during a turn ends the run stopped and aborts the conversation’s turn', async () => {
    const def = agentDef('s1', [{ id: 'slow', type: 'agent', prompt: 'SLOW:200' }], [{ from: 'trigger', to: 'slow' }]);
    const pending = runner.runWorkflow(def);
    await until('the slow step to start', () => (runner.useWorkflowRuns.getState().active.s1?.steps.length ? true : undefined), 60000);
    await until('the slow reply to stream', () => (asked().some((t) => t.startsWith('SLOW:200')) ? true : undefined), 60000);
    await runner.stopWorkflow('s1');
    const run = await pending;
    expect(run.status).toBe('stopped');
    expect(run.steps.map((s) => s.status)).toEqual(['failed']);
    const client = engineStore.clientFor(folder) ?? engineStore.getClient()!;
    await until('the engine to end the turn', async () => ((await client.activeSessions()).has(run.sessionId!) ? undefined : true), 30000);
  }, 180000);
});
