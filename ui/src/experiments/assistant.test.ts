// Opening a record's assistant from a page that has not listed the biomes yet.
import { afterEach, expect, test } from 'vitest';
import { installWindow, uninstallWindow } from '../test/fakeWindow';
import { projectRecord } from '../test/answers';
import type { ExperimentRecord } from './records';

afterEach(() => uninstallWindow());

const record: ExperimentRecord = {
  id: 'exp-1',
  directory: '/lib/projects/cells',
  folder: 'experiments/exp-1',
  title: 'Passage',
  active: true,
  createdAt: 1,
  started: true,
  updatedAt: 1,
  conversationIds: ['ses_origin'],
  steps: [],
  currentStepId: null,
  closedSteps: [],
  skippedSteps: [],
  timers: [],
  files: [],
  report: null,
};

// A record opened straight from its address comes before any screen listed the biomes: the
// biome is read then, so the open goes on to look for the record's conversation instead of
// calling the biome unavailable.
test('a record opened before the biomes were listed finds its biome', async () => {
  const host = installWindow({ desktop: true });
  let listed = 0;
  host.answers.set('list_projects', () => {
    listed += 1;
    return [projectRecord({ id: 'p1', name: 'Cells', path: '/lib/projects/cells' })];
  });
  const { useRuntimeStore } = await import('../agents/runtimeStore');
  expect(useRuntimeStore.getState().projectsLoaded).toBe(false);
  const { openRecordAssistant } = await import('./assistant');
  await expect(openRecordAssistant(record, null, () => {})).rejects.toThrow('The original conversation is unavailable in this biome.');
  expect(listed).toBe(1);
});

// The record's own conversation: a known one wins; the engine is asked for the others in
// turn, a missing one is skipped, an assistant or another folder's conversation is not taken,
// and any other failure ends the search.
test.each<[string, Record<string, { directory: string; assistant?: boolean } | number>, string | null | 'throws']>([
  ['takes the first one in the folder', { a: { directory: '/b' }, b: { directory: '/b' } }, 'a'],
  ['skips one the engine no longer has', { a: 404, b: { directory: '/b/' } }, 'b'],
  ['skips an assistant and another folder', { a: { directory: '/b', assistant: true }, b: { directory: '/c' } }, null],
  ['stops on another failure', { a: 500, b: { directory: '/b' } }, 'throws'],
])('originOf %s', async (_name, engine, expected) => {
  installWindow({ desktop: true });
  const { originOf } = await import('./assistant');
  const asked: string[] = [];
  const client = {
    async sessionInfo(id: string) {
      asked.push(id);
      const answer = engine[id];
      if (typeof answer === 'number') throw Object.assign(new Error(`status ${answer}`), { status: answer });
      return { id, directory: answer!.directory, metadata: answer!.assistant ? { vexa: { experimentAssistant: 'E1' } } : {} } as never;
    },
  };
  const found = originOf({ conversationIds: ['a', 'b'], directory: '/b' }, client, []);
  if (expected === 'throws') await expect(found).rejects.toThrow('status 500');
  else expect(await found).toBe(expected);
  // A conversation the page already lists in the folder needs no question to the engine.
  expect(await originOf({ conversationIds: ['x', 'b'], directory: '/b' }, client, [{ id: 'b', directory: '/b/' }])).toBe('b');
  expect(asked).not.toContain('x');
});
