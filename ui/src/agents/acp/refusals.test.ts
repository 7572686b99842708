// A delegated task's conversation is only sent to as that very task: its child, on its
// account, in its folder. Anything else is refused before the agent is even started.
import { afterEach, describe, expect, test } from 'vitest';
import { installWindow, uninstallWindow } from '../../test/fakeWindow';
import { ownsTask } from './refusals';

afterEach(() => uninstallWindow());

const binding = { taskId: 'task-1', agentId: 'cli-codex~a1', directory: '/w/project/' };
const task = { id: 'task-1', childSessionId: 'child', accountId: 'cli-codex~a1', directory: '/w/project' };

describe('task ownership of a delegated conversation', () => {
  test.each([
    ['its own task', task, true],
    ['no task record', undefined, false],
    ['another task', { ...task, id: 'task-2' }, false],
    ['another child', { ...task, childSessionId: 'other' }, false],
    ['another account', { ...task, accountId: 'cli-codex~a2' }, false],
    ['another folder', { ...task, directory: '/w/elsewhere' }, false],
  ])('%s', (_name, candidate, owned) => {
    expect(ownsTask('child', binding, candidate)).toBe(owned);
  });

  test('a conversation that is no task needs none', () => {
    expect(ownsTask('plain', { agentId: 'cli-codex~a1', directory: '/w' }, undefined)).toBe(true);
  });

  test('a prompt to a task conversation it cannot verify is refused and the agent is never started', async () => {
    installWindow({ desktop: true });
    await (await import('../../i18n')).initTexts();
    const { writeBindings } = await import('./bindings');
    writeBindings(localStorage, { child: { agentId: 'cli-codex~a1', title: 'Task', directory: '/w/project', taskId: 'task-1' } as never });
    const { sendToAgent } = await import('./send');
    let started = 0;
    const start = async () => {
      started++;
      throw new Error('started');
    };
    await expect(
      sendToAgent({ sessionId: 'child', text: 'go', messageID: 'm1', task: { ...task, childSessionId: 'other' }, writing: () => {} }, start as never),
    ).rejects.toThrow("This delegated conversation's task ownership could not be verified. No message was sent.");
    expect(started).toBe(0);
  });
});
