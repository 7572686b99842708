import { afterEach, describe, expect, test } from 'vitest';
import { installWindow, MemoryStorage, uninstallWindow } from '../test/fakeWindow';
import type { Workflow } from './definition';
import type { RunOptions } from './runner';

process.env.TZ = 'Europe/Paris';
afterEach(() => uninstallWindow());

const at = (y: number, m: number, d: number, h: number, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const wf = (id: string, days: number[], activeSince: number, kernel = true) =>
  JSON.stringify({
    version: 1,
    id,
    name: id,
    active: true,
    activeSince,
    trigger: { type: 'schedule', time: '08:00', days },
    ...(kernel ? { kernel: 'python', nodes: [{ id: 'c', type: 'code', prompt: 'print(1)' }] } : { nodes: [] }),
  });

async function scheduler(texts: string[], opts: { storage?: Pick<Storage, 'getItem' | 'setItem'>; engineReady?: boolean; fail?: boolean } = {}) {
  installWindow({ desktop: true });
  await (await import('../i18n')).initTexts();
  const { Scheduler } = await import('./scheduler');
  const clock = { now: 0 };
  const starts: { id: string; options: RunOptions }[] = [];
  const notes: string[] = [];
  const s = new Scheduler({
    now: () => clock.now,
    storage: opts.storage ?? new MemoryStorage(),
    enabled: () => true,
    engineReady: () => opts.engineReady ?? true,
    isActive: () => false,
    start: async (def: Workflow, options: RunOptions) => {
      starts.push({ id: def.id, options });
      if (opts.fail) throw new Error('busy');
      return {} as never;
    },
    notify: (title, body) => notes.push(`${title}: ${body}`),
    list: async () => texts,
  });
  return { s, clock, starts, notes };
}

describe('the scheduler', () => {
  test('closed Friday 07:00 to Monday 10:00 with weekdays at 08:00: one run, due Monday 08:00', async () => {
    const { s, clock, starts } = await scheduler([wf('w', [1, 2, 3, 4, 5], at(2026, 3, 1, 0))]);
    clock.now = at(2026, 3, 27, 7); // Friday before 08:00: Thursday's time is due once
    expect(await s.tick()).toEqual(['w']);
    clock.now = at(2026, 3, 30, 10); // the computer slept until Monday 10:00
    expect(await s.tick()).toEqual(['w']);
    expect(await s.tick()).toEqual([]);
    expect(starts.map((x) => x.options)).toEqual([
      { trigger: 'schedule', dueAt: at(2026, 3, 26, 8) },
      { trigger: 'schedule', dueAt: at(2026, 3, 30, 8) },
    ]);
  });

  test('the due time is recorded before the start; a failed storage write does not repeat it', async () => {
    const broken = {
      getItem: () => null,
      setItem: () => {
        throw new Error('quota');
      },
    };
    const { s, clock, starts, notes } = await scheduler([wf('w', [0, 1, 2, 3, 4, 5, 6], at(2026, 3, 1, 0))], { storage: broken, fail: true });
    clock.now = at(2026, 3, 30, 9);
    expect(await s.tick()).toEqual(['w']);
    expect(await s.tick()).toEqual([]);
    expect(starts).toHaveLength(1);
    await expect.poll(() => notes).toEqual(['Workflow failed: w']);
  });

  test('the storage memory survives a new window', async () => {
    const storage = new MemoryStorage();
    const first = await scheduler([wf('w', [0, 1, 2, 3, 4, 5, 6], at(2026, 3, 1, 0))], { storage });
    first.clock.now = at(2026, 3, 30, 9);
    await first.s.tick();
    const second = await scheduler([wf('w', [0, 1, 2, 3, 4, 5, 6], at(2026, 3, 1, 0))], { storage });
    second.clock.now = at(2026, 3, 30, 9, 30);
    expect(await second.s.tick()).toEqual([]);
    expect(JSON.parse(storage.getItem('quamor.workflows.lastDue.v1')!)).toEqual({ w: at(2026, 3, 30, 8) });
  });

  test('a tick reads the stored due times once, however many workflows it checks', async () => {
    const storage = new MemoryStorage();
    let reads = 0;
    const counted = { getItem: (key: string) => (reads++, storage.getItem(key)), setItem: (key: string, value: string) => storage.setItem(key, value) };
    const texts = Array.from({ length: 200 }, (_, i) => wf(`w${i}`, [0, 1, 2, 3, 4, 5, 6], at(2026, 3, 1, 0)));
    const { s, clock } = await scheduler(texts, { storage: counted });
    clock.now = at(2026, 3, 30, 9);
    expect(await s.tick()).toHaveLength(200);
    // One read for the tick, one for each recorded start: nothing per checked workflow.
    expect(reads).toBe(1 + 200);
    reads = 0;
    expect(await s.tick()).toEqual([]);
    expect(reads).toBe(1);
    expect(Object.keys(JSON.parse(storage.getItem('quamor.workflows.lastDue.v1')!))).toHaveLength(200);
  });

  test('an agent workflow waits for the engine', async () => {
    const { s, clock } = await scheduler([wf('a', [0, 1, 2, 3, 4, 5, 6], at(2026, 3, 1, 0), false)], { engineReady: false });
    clock.now = at(2026, 3, 30, 9);
    expect(await s.tick()).toEqual([]);
  });
});
