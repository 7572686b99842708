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
