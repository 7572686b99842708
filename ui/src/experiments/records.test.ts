import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, describe, expect, it } from 'vitest';
import {
  buildProtocol,
  buildRecord,
  currentRecord,
  duplicateIds,
  listAllExperiments,
  listAllProtocols,
  listExperiments,
  phaseOf,
  readExperiment,
  readJournal,
  stepProgress,
  type FilePorts,
} from './records';

const SCRIPT = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../../resources/skills/experiment-tracking/experiment_tracking.py');

// The reader over a real folder, as the workspace file commands would serve it.
const fsPorts: FilePorts = {
  async list(directory, rel) {
    const folder = join(directory, rel);
    return readdirSync(folder).map((name) => ({ name, isDir: statSync(join(folder, name)).isDirectory() }));
  },
  async read(directory, rel) {
    try {
      return readFileSync(join(directory, rel), 'utf8');
    } catch {
      return null;
    }
  },
};

// A biome given as a map of relative paths to texts.
function memoryPorts(files: Record<string, string>): FilePorts {
  return {
    async list(_dir, rel) {
      const prefix = `${rel}/`;
      const names = new Map<string, boolean>();
      for (const path of Object.keys(files)) {
        if (!path.startsWith(prefix)) continue;
        const rest = path.slice(prefix.length).split('/');
        names.set(rest[0]!, rest.length > 1 || names.get(rest[0]!) === true);
      }
      if (names.size === 0) throw new Error('no such folder');
      return [...names].map(([name, isDir]) => ({ name, isDir }));
    },
    async read(_dir, rel) {
      return files[rel] ?? null;
    },
  };
}

const PROTOCOL = JSON.stringify({
  protocol_id: 'p1',
  title: 'Lysis',
  steps: [
    { step_id: 'b', order: 2, title: 'Spin' },
    { step_id: 'a', order: 1, title: 'Lyse', planned_duration_seconds: 300 },
    { step_id: 'c', order: 3, title: 'Read' },
  ],
});

describe('the experiment record', () => {
  it.each([
    ['without experiment_id', { title: 'x' }, null],
    ['with an empty experiment_id', { experiment_id: '' }, null],
  ])('%s is not an experiment', (_n, record, expected) => {
    expect(buildRecord('/b', 'f', JSON.stringify(record), null)).toBe(expected);
  });

  it('reads started from the protocol baseline when the key is absent', () => {
    const r = buildRecord('/b', 'f', JSON.stringify({ experiment_id: 'E1', protocol: { baseline_sha256: 'abc' } }), null)!;
    expect([r.started, phaseOf(r), r.title]).toEqual([true, 'paused', 'f']);
    const explicit = buildRecord('/b', 'f', JSON.stringify({ experiment_id: 'E1', started: false, protocol: { baseline_sha256: 'abc' } }), null)!;
    expect(phaseOf(explicit)).toBe('preparing');
  });

  it('closes steps named in step_status, skips the skipped ones, and keeps reports inside the folder', () => {
    const r = buildRecord(
      '/b',
      'f',
      JSON.stringify({
        experiment_id: 'E1',
        status: 'active',
        current_step_id: 'a',
        step_status: { a: 'done', b: 'skipped', zz: 'done' },
        reports: [{ path: 'reports/a.md' }, { path: '../x.md' }],
        timers: [
          { timer_id: 't1', label: 'Spin', deadline_at: '2026-01-01T10:00:00Z', status: 'running' },
          { timer_id: 't2', deadline_at: 'soon', status: 'running' },
          { timer_id: 't3', deadline_at: '2026-01-01T10:00:00Z', status: 'done' },
        ],
      }),
      PROTOCOL,
    )!;
    expect(r.steps.map((s) => s.id)).toEqual(['a', 'b', 'c']);
    expect([r.closedSteps, r.skippedSteps]).toEqual([['a', 'b'], ['b']]);
    // The last report with a path is "../x.md", which leaves the folder: no current report.
    expect(r.report).toBeNull();
    expect(r.timers.map((t) => t.id)).toEqual(['t1']);
    expect(stepProgress(r)).toMatchObject({ current: { id: 'a' }, position: 1, next: { id: 'c' }, total: 3 });
    const good = buildRecord('/b', 'f', JSON.stringify({ experiment_id: 'E1', reports: [{ path: 'reports/a.md' }] }), null)!;
    expect(good.report).toBe('experiments/f/reports/a.md');
  });

  it('applies corrections of occurred_at and of a payload value, and counts unreadable lines', () => {
    const line = (o: object) => JSON.stringify(o);
    const journal = [
      line({ event_id: 'e1', type: 'observation', recorded_at: 'r', occurred_at: '2026-01-01T10:00:00Z', payload: { value: 3.2, unit: 'uL' } }),
      '',
      'not json',
      line({ event_id: 'e2', type: 'correction', recorded_at: 'r', payload: { corrects_event_id: 'e1', changes: { occurred_at: '2026-01-01T11:00:00Z' } } }),
      line({ event_id: 'e3', type: 'correction', recorded_at: 'r', payload: { corrects_event_id: 'e1', field: 'value', new_value: 3.4 } }),
      line({ event_id: 'e4', type: 'correction', recorded_at: 'r', payload: { corrects_event_id: 'missing', field: 'value', new_value: 9 } }),
      line({ event_id: 'e5', type: 'x', recorded_at: 'r' }),
    ].join('\n');
    const { events, unreadable } = readJournal(journal);
    expect(unreadable).toBe(2);
    expect(events.map((e) => e.id)).toEqual(['e1', 'e2', 'e3', 'e4']);
    expect(events[0]).toMatchObject({ occurredAt: Date.parse('2026-01-01T11:00:00Z'), payload: { value: 3.4, unit: 'uL' }, correctedBy: ['e2', 'e3'] });
  });

  it('flags an id held by two folders of one biome, and currentRecord refuses it', async () => {
    const ports = memoryPorts({
      'experiments/one/experiment.json': JSON.stringify({ experiment_id: 'E1', updated_at: '2026-01-02T00:00:00Z' }),
      'experiments/two/experiment.json': JSON.stringify({ experiment_id: 'E1', updated_at: '2026-01-01T00:00:00Z' }),
      'experiments/three/experiment.json': JSON.stringify({ experiment_id: 'E3' }),
      'experiments/broken/experiment.json': '{',
      'experiments/empty/notes.txt': 'no record',
    });
    const listing = await listExperiments('/b', ports);
    expect(listing.items.map((r) => r.folder)).toEqual(['one', 'two', 'three']);
    expect(listing.unreadable).toEqual([{ directory: '/b', path: 'experiments/broken/experiment.json' }]);
    expect([...duplicateIds(listing.items)]).toEqual(['/b\u0000E1']);
    await expect(currentRecord('/b', 'E1', ports)).rejects.toThrow('This experiment is missing or has more than one copy in this biome.');
    expect((await currentRecord('/b', 'E3', ports)).folder).toBe('three');
  });
});

describe('listing while another listing of the same biome is under way', () => {
  it('joins the read under way, and reads the files again once it has finished', async () => {
    const files = memoryPorts({
      'experiments/one/experiment.json': JSON.stringify({ experiment_id: 'E1', updated_at: '2026-01-02T00:00:00Z' }),
      'experiments/two/experiment.json': JSON.stringify({ experiment_id: 'E2', updated_at: '2026-01-01T00:00:00Z' }),
    });
    const calls: string[] = [];
    const ports: FilePorts = {
      list: (d, rel) => (calls.push(`list ${d} ${rel}`), files.list(d, rel)),
      read: (d, rel) => (calls.push(`read ${d} ${rel}`), files.read(d, rel)),
    };
    // The Bench, its sidebar column and the running counts ask at once.
    const [screen, column, counts] = await Promise.all([listAllExperiments(['/b'], ports), listAllExperiments(['/b'], ports), listExperiments('/b', ports)]);
    expect(calls.filter((c) => c === 'list /b experiments')).toHaveLength(1);
    expect(calls).toHaveLength(5);
    for (const l of [screen, column, counts]) expect(l.items.map((r) => r.id)).toEqual(['E1', 'E2']);
    // Each caller may change its own lists without touching another's.
    screen.items.reverse();
    expect(column.items.map((r) => r.id)).toEqual(['E1', 'E2']);
    // A listing asked for after the last one finished sees a new record.
    files.read = async (_d, rel) =>
      rel === 'experiments/two/experiment.json'
        ? JSON.stringify({ experiment_id: 'E2', updated_at: '2026-03-01T00:00:00Z' })
        : JSON.stringify({ experiment_id: 'E1', updated_at: '2026-01-02T00:00:00Z' });
    expect((await listExperiments('/b', ports)).items.map((r) => r.id)).toEqual(['E2', 'E1']);
    expect(calls).toHaveLength(10);
  });

  it('does not join a read through other ports', async () => {
    const a = memoryPorts({ 'experiments/x/experiment.json': JSON.stringify({ experiment_id: 'A' }) });
    const b = memoryPorts({ 'experiments/x/experiment.json': JSON.stringify({ experiment_id: 'B' }) });
    const [fromA, fromB] = await Promise.all([listExperiments('/b', a), listExperiments('/b', b)]);
    expect([fromA.items[0]!.id, fromB.items[0]!.id]).toEqual(['A', 'B']);
  });
});

describe('the protocol library', () => {
  it.each<[string, Record<string, unknown>, Partial<ReturnType<typeof buildProtocol>> | null]>([
    ['needs an id', { steps: [] }, null],
    ['needs a steps list', { protocol_id: 'p' }, null],
    ['falls back to the folder name and version 1', { protocol_id: 'p', steps: [] }, { title: 'lib', version: '1', origin: null }],
    ['shows a numeric version as text', { protocol_id: 'p', steps: [], version: 3 }, { version: '3' }],
    [
      'names the document it came from, else its file name',
      { protocol_id: 'p', steps: [], source: { kind: 'researcher_document', path: 'docs/SOP-12.pdf' } },
      { origin: { kind: 'document', name: 'SOP-12.pdf' } },
    ],
    [
      'prefers the experiment it came from over a document',
      { protocol_id: 'p', steps: [], derived_from: { folder: 'exp-7' }, source: { kind: 'researcher_document', original_name: 'a.pdf' } },
      { origin: { kind: 'experiment', name: 'exp-7' } },
    ],
    ['ignores a source that is not a researcher document', { protocol_id: 'p', steps: [], source: { kind: 'web', original_name: 'x' } }, { origin: null }],
    ['drops blank points to clarify', { protocol_id: 'p', steps: [], ambiguities: ['Which buffer?', '  ', 3] }, { ambiguities: ['Which buffer?'] }],
  ])('%s', (_name, json, expected) => {
    const built = buildProtocol('/b/', 'lib', JSON.stringify(json));
    if (expected === null) expect(built).toBeNull();
    else expect(built).toMatchObject({ directory: '/b', ...expected });
  });

  it('lists the protocols of many biomes newest first, with the ones that do not read', async () => {
    const biomes: Record<string, FilePorts> = {
      '/a': memoryPorts({
        'protocols/lysis/protocol.json': JSON.stringify({ ...JSON.parse(PROTOCOL), updated_at: '2026-01-01T00:00:00Z' }),
        'protocols/bad/protocol.json': JSON.stringify({ title: 'no id' }),
      }),
      '/b': memoryPorts({ 'protocols/elisa/protocol.json': JSON.stringify({ protocol_id: 'p2', steps: [], updated_at: '2026-02-01T00:00:00Z' }) }),
    };
    const ports: FilePorts = { list: (d, rel) => biomes[d]!.list(d, rel), read: (d, rel) => biomes[d]!.read(d, rel) };
    const listing = await listAllProtocols(['/a', '/b', '/a/'], ports);
    expect(listing.items.map((p) => `${p.directory}:${p.folder}`)).toEqual(['/b:elisa', '/a:lysis']);
    expect(listing.items[1]!.steps.map((s) => s.id)).toEqual(['a', 'b', 'c']);
    expect(listing.unreadable).toEqual([{ directory: '/a', path: 'protocols/bad/protocol.json' }]);
  });
});

describe('experiment-tracking writes what the reader reads', () => {
  const biome = mkdtempSync(join(tmpdir(), 'bench-biome-'));
  afterAll(() => rmSync(biome, { recursive: true, force: true }));
  const run = (...args: string[]) =>
    JSON.parse(
      execFileSync('python3', [SCRIPT, args[0]!, '--biome', biome, ...args.slice(1)], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }),
    ) as Record<string, string>;

  it('round-trips a record, its steps, events, a correction, a timer and a report', async () => {
    const protocol = join(biome, 'protocol-in.json');
    writeFileSync(protocol, PROTOCOL);
    const made = run('create', '--title', 'Cell lysis', '--conversation', 'ses_1', '--protocol', protocol, '--sample', 'S1');
    const folder = made.folder!;
    run('status', '--folder', folder, '--status', 'active');
    run('step', '--folder', folder, '--step', 'a');
    const seen = run('event', '--folder', folder, '--type', 'observation', '--payload', '{"value": 3.2, "unit": "uL"}', '--step', 'a', '--sample', 'S1');
    run('correct', '--folder', folder, '--event', seen.event_id!, '--field', 'value', '--value', '3.4');
    run('step', '--folder', folder, '--step', 'a', '--status', 'done');
    run('step', '--folder', folder, '--step', 'b', '--status', 'skipped');
    run('timer', '--folder', folder, '--label', 'Incubation', '--seconds', '600');
    run('report', '--folder', folder, '--path', 'reports/summary.md', '--text', '# Lysis\n');
    // The script refuses a report outside the folder and a step the protocol lacks.
    expect(() => run('report', '--folder', folder, '--path', '../escape.md', '--text', 'x')).toThrow();
    expect(() => run('step', '--folder', folder, '--step', 'nope')).toThrow();

    const listed = await listExperiments(biome, fsPorts);
    expect(listed.unreadable).toEqual([]);
    const record = listed.items[0]!;
    expect(record).toMatchObject({
      id: made.experiment_id,
      title: 'Cell lysis',
      active: true,
      started: true,
      conversationIds: ['ses_1'],
      currentStepId: 'a',
      closedSteps: ['a', 'b'],
      skippedSteps: ['b'],
      report: `experiments/${folder}/reports/summary.md`,
    });
    expect(record.timers.map((t) => t.label)).toEqual(['Incubation']);
    const details = (await readExperiment(biome, folder, fsPorts))!;
    expect(details.unreadableLines).toBe(0);
    const observation = details.events.find((e) => e.type === 'observation')!;
    expect(observation).toMatchObject({ stepId: 'a', samples: ['S1'], payload: { value: 3.4, unit: 'uL' } });
    expect(observation.correctedBy).toHaveLength(1);
    expect(details.samples).toEqual(['S1']);
    expect(details.protocolTitle).toBe('Lysis');
    expect(details.events.map((e) => e.type)).toEqual([
      'experiment_created',
      'manipulation_started',
      'step_started',
      'observation',
      'correction',
      'step_completed',
      'step_skipped',
      'timer_started',
      'report_generated',
    ]);
  });
});
