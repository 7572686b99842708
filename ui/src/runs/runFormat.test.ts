// The Runs screen's formats, grouping, query object and reproduce prompt.
import { describe, expect, test } from 'vitest';
import type { RunRecord } from '../bridge/commands';
import { buildQuery, dayLabel, formatDuration, formatSize, groupByDay, relativeTime, reproducePrompt } from './runFormat';

describe('formats', () => {
  test.each([
    [999, '999 ms'],
    [1000, '1.0 s'],
    [59940, '59.9 s'],
    [61000, '1m 1s'],
    [119600, '2m 0s'],
  ])('%d ms reads %s', (ms, want) => {
    expect(formatDuration(ms)).toBe(want);
  });

  test('sizes are 1024-based', () => {
    expect(formatSize(1048576)).toBe('1.0 MB');
    expect(formatSize(1048575)).toBe('1024 KB');
  });

  test.each([
    [0, { key: 'justNow' }],
    [-30, { key: 'justNow' }],
    [61, { key: 'minutesAgo', count: 1 }],
    [3600 * 5 + 1, { key: 'hoursAgo', count: 5 }],
    [86400, { key: 'date' }],
  ])('%d s ago', (ago, want) => {
    expect(relativeTime(1000000 - ago, 1000000 * 1000)).toEqual(want);
  });
});

describe('day groups', () => {
  test('23:59 and 00:01 fall into two groups; an old run carries its year', () => {
    const now = new Date(2026, 5, 10, 12, 0);
    const late = new Date(2026, 5, 8, 23, 59).getTime() / 1000;
    const early = new Date(2026, 5, 9, 0, 1).getTime() / 1000;
    expect(dayLabel(early, now).kind).toBe('yesterday');
    expect(dayLabel(late, now).kind).toBe('weekday');
    const old = dayLabel(now.getTime() / 1000 - 400 * 86400, now);
    expect(old).toMatchObject({ kind: 'date', withYear: true });
    expect(dayLabel(new Date(2026, 0, 2).getTime() / 1000, now)).toMatchObject({ kind: 'date', withYear: false });
    const rows = [early, late, late];
    const groups = groupByDay(rows, (ts) => dayLabel(ts, now).kind);
    expect(groups.map((g) => [g.label, g.rows.length])).toEqual([
      ['yesterday', 1],
      ['weekday', 2],
    ]);
  });
});

describe('the query object', () => {
  test('carries only what is set, with the window counted back from now', () => {
    expect(buildQuery({ search: '  x ' }, ' train ', { nowSeconds: 1000.7 })).toEqual({ search: 'train', limit: 50 });
    expect(
      buildQuery({ search: '', status: 'failed', surface: 'hpc', since: '24h' }, '', {
        nowSeconds: 100000,
        sessionId: 's',
        runId: 'r',
      }),
    ).toEqual({ search: '', limit: 50, sessionId: 's', runId: 'r', status: 'failed', surface: 'hpc', sinceTs: 13600 });
  });
});

describe('the reproduce prompt', () => {
  const files = (n: number, prefix: string) => Array.from({ length: n }, (_, i) => ({ path: `${prefix}${i + 1}.csv`, size: 1 }));

  test('a rich local run names six of eight outputs and the check command', () => {
    const run: RunRecord = {
      runId: 'r1',
      ts: 0,
      status: 'ok',
      surface: 'local',
      command: 'python train.py',
      env: { python: '3.11', platform: 'Linux', hardware: { gpu: [], cpu: 'x86', accelerator: 'cuda' }, packages: { count: 9, hash: 'h' } },
      code: [{ path: 'train.py', size: 1 }],
      inputs: [],
      outputs: files(8, 'o'),
    };
    expect(reproducePrompt(run)).toBe(
      'Reproduce run `r1`, which executed:\n\n    python train.py\n\n' +
        'It ran on Python 3.11 · Linux · cuda · x86. The environment had 9 installed Python packages, pinned in ' +
        '`.tepwork/env/h.txt` — install matching versions from that lockfile if the result differs. The code version ' +
        "is pinned by hash: `train.py` — check it hasn't changed since. Recreate that environment, re-run it, then " +
        'compare the regenerated outputs (`o1.csv`, `o2.csv`, `o3.csv`, `o4.csv`, `o5.csv`, `o6.csv` (+2 more)) against ' +
        "the recorded run and report whether they match — and what changed if not. The project-memory skill's " +
        '`--check r1` compares them with the recorded SHA-256.',
    );
  });

  test.each([
    ['hpc', "This ran on an HPC cluster, so its outputs live off this machine and weren't captured locally. Recreate that environment, re-submit it"],
    ['local', 'Recreate that environment, re-run it and report whether it reproduces (no output files were captured for this run).'],
    ['jupyter', 'Recreate that environment, re-run it and report'],
  ])('a %s run without outputs', (surface, fragment) => {
    const prompt = reproducePrompt({ runId: 'r', ts: 0, status: 'ok', surface, command: 'c' });
    expect(prompt).toContain(fragment);
    expect(prompt.startsWith('Reproduce run `r`, which executed:\n\n    c\n\n')).toBe(true);
  });
});
