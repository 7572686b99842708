// The delegation proposal's choices: what a change of model or level keeps, how the chosen
// values are named, and that a slow earlier options request never overwrites a later one.
import { describe, expect, test } from 'vitest';
import type { ConfigOption } from '../../agents/acp/runtime';
import type { AgentTask } from '../../agents/conversation/delegation';
import { changeSelection, currentSelection, delegationHost, latestOnly, selectionLabels } from './delegationChoice';

const OPTIONS: ConfigOption[] = [
  {
    id: 'model',
    name: 'Model',
    category: 'model',
    currentValue: 'sonnet',
    options: [
      { value: 'sonnet', name: 'Sonnet 4' },
      { value: 'opus', name: 'Opus 4' },
    ],
  },
  {
    id: 'effort',
    name: 'Effort',
    category: 'thought_level',
    currentValue: 'medium',
    options: [
      { value: 'medium', name: 'Medium' },
      { value: 'high', name: 'High' },
    ],
  },
];

describe('selections', () => {
  test('the current value of every selection is the starting choice', () => {
    expect(currentSelection(OPTIONS)).toEqual({ model: 'sonnet', effort: 'medium' });
  });

  test.each([
    ['a new model starts again from the model alone', 'model', 'opus', { model: 'opus' }],
    ['another level keeps the model', 'effort', 'high', { model: 'sonnet', effort: 'high' }],
  ])('%s', (_name, id, value, expected) => {
    expect(changeSelection({ model: 'sonnet', effort: 'medium' }, OPTIONS, id, value)).toEqual(expected);
  });

  test.each<[string, Record<string, string> | null, ConfigOption[], string[]]>([
    ['display names in the order the account lists them', { effort: 'high', model: 'opus' }, OPTIONS, ['Opus 4', 'High']],
    ['a value the account does not list shows as itself', { model: 'retired-7' }, OPTIONS, ['retired-7']],
    ['without the account’s selections the raw values show', { model: 'opus' }, [], ['opus']],
    ['no configuration names nothing (the account default)', null, OPTIONS, []],
  ])('%s', (_name, config, options, labels) => {
    expect(selectionLabels(config, options)).toEqual(labels);
  });
});

describe('which conversations offer delegation', () => {
  const child = { id: 't1', state: 'running', parentSessionId: 'p', accountId: 'cli-codex~w', directory: '/w', text: 'x', childSessionId: 'c' } as AgentTask;
  test.each<[string, string, { agentId: string; title: string; taskId?: string } | null, boolean]>([
    ['a conversation on a signed-in account', 'p', { agentId: 'cli-codex~w', title: 'P' }, true],
    ['an engine conversation', 'p', null, false],
    ['a conversation on a user-added protocol agent', 'p', { agentId: 'my-agent', title: 'P' }, false],
    ['the child of a delegated task (its binding)', 'c', { agentId: 'cli-codex~w', title: 'C', taskId: 'task-1' }, false],
    ['the child of a delegated task (the task list)', 'c', { agentId: 'cli-codex~w', title: 'C' }, false],
  ])('%s', (_name, id, binding, shown) => {
    expect(delegationHost(id, binding, [child])).toBe(shown);
  });
});

describe('only the latest options request counts', () => {
  function deferred() {
    const calls: { arg: string; resolve(v: string): void; reject(e: Error): void }[] = [];
    const load = (arg: string) => new Promise<string>((resolve, reject) => calls.push({ arg, resolve, reject }));
    return { calls, load };
  }

  test('an earlier answer arriving last is dropped, success or failure', async () => {
    const d = deferred();
    const request = latestOnly(d.load);
    const first = request('a');
    const second = request('b');
    const third = request('c');
    d.calls[2].resolve('C');
    d.calls[0].resolve('A');
    d.calls[1].reject(new Error('gone'));
    expect(await third).toEqual({ stale: false, value: 'C' });
    expect(await first).toEqual({ stale: true });
    expect(await second).toEqual({ stale: true });
  });

  test('the latest failure is reported, and cancelling drops a pending answer', async () => {
    const d = deferred();
    const request = latestOnly(d.load);
    const failing = request('a');
    d.calls[0].reject(new Error('Models gone'));
    await expect(failing).rejects.toThrow('Models gone');
    const pending = request('b');
    request.cancel();
    d.calls[1].resolve('B');
    expect(await pending).toEqual({ stale: true });
  });
});
