// Experiments and protocols as the experiment assistant leaves them in a biome:
// experiments/<folder>/experiment.json (the record), protocol.json (the protocol it follows)
// and events.jsonl (the journal), and protocols/<folder>/protocol.json (the library). The
// interface only reads them; every read goes to the files again.
import { listDir, readDetachedArtifact } from '../bridge/commands';
import { baseName, parentPath, withoutTrailingSlash } from '../base/paths';

export interface Step {
  id: string;
  title: string;
  instruction: string;
  plannedSeconds?: number;
}

export interface Timer {
  id: string;
  label: string;
  deadline: number;
}

export interface AttachedFile {
  path: string;
  name: string;
  kind: string;
  stepId: string | null;
  samples: string[];
  importedAt: number | null;
  note: string;
}

export interface ExperimentRecord {
  id: string;
  directory: string;
  folder: string;
  title: string;
  active: boolean;
  createdAt: number | null;
  started: boolean;
  updatedAt: number;
  conversationIds: string[];
  steps: Step[];
  currentStepId: string | null;
  closedSteps: string[];
  skippedSteps: string[];
  timers: Timer[];
  files: AttachedFile[];
  report: string | null;
}

export interface ExperimentEvent {
  id: string;
  type: string;
  occurredAt: number | null;
  approximate: boolean;
  recordedAt: string;
  author: string;
  stepId: string | null;
  samples: string[];
  groups: string[];
  evidence: string;
  quote: string;
  payload: Record<string, unknown>;
  correctedBy: string[];
}

export interface ExperimentDetails extends ExperimentRecord {
  objective: string;
  hypotheses: string[];
  fields: { name: string; value: string }[];
  createdBy: string;
  participants: string[];
  protocolTitle: string;
  samples: string[];
  groups: string[];
  reports: { path: string; writtenAt: number | null }[];
  events: ExperimentEvent[];
  unreadableLines: number;
}

export interface Listing<T> {
  items: T[];
  unreadable: { directory: string; path: string }[];
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);
const str = (v: unknown) => (typeof v === 'string' ? v : '');
const time = (v: unknown): number | null => {
  if (typeof v !== 'string') return null;
  const t = Date.parse(v);
  return Number.isFinite(t) ? t : null;
};
const strings = (v: unknown): string[] => (typeof v === 'string' ? [v] : Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

function parse(text: string | null): Obj | null {
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    return isObj(value) ? value : null;
  } catch {
    return null;
  }
}

// A path named inside a record stands for a file of its own folder only: no segment may be
// empty, "." or "..", so a record can never point the interface outside its experiment.
export function recordPath(folder: string, path: unknown): string | null {
  if (typeof path !== 'string') return null;
  const segments = path.split(/[/\\]/);
  if (segments.some((s) => s === '' || s === '.' || s === '..')) return null;
  return `experiments/${folder}/${segments.join('/')}`;
}

export const validFolder = (folder: string) => folder !== '' && folder !== '.' && folder !== '..' && !/[/\\]/.test(folder);

export function readSteps(protocol: Obj | null): (Step & { order: number })[] {
  const raw = protocol && Array.isArray(protocol.steps) ? protocol.steps : [];
  return raw
    .filter(isObj)
    .filter((s) => typeof s.step_id === 'string' && s.step_id !== '')
    .map((s) => {
      const step: Step & { order: number } = {
        id: s.step_id as string,
        title: str(s.title),
        instruction: str(s.instruction),
        order: typeof s.order === 'number' ? s.order : 0,
      };
      if (typeof s.planned_duration_seconds === 'number' && s.planned_duration_seconds > 0) step.plannedSeconds = s.planned_duration_seconds;
      return step;
    })
    .sort((a, b) => a.order - b.order);
}

// Builds the listed record from the two files, or null when the record has no id.
export function buildRecord(directory: string, folder: string, experimentText: string | null, protocolText: string | null): ExperimentRecord | null {
  const e = parse(experimentText);
  if (!e || typeof e.experiment_id !== 'string' || e.experiment_id === '') return null;
  const steps = readSteps(parse(protocolText));
  const ids = new Set(steps.map((s) => s.id));
  const status = isObj(e.step_status) ? e.step_status : {};
  const protocol = isObj(e.protocol) ? e.protocol : null;
  const started = typeof e.started === 'boolean' ? e.started : typeof protocol?.baseline_sha256 === 'string';
  const timers = (Array.isArray(e.timers) ? e.timers : [])
    .filter(isObj)
    .filter((t) => (t.status === 'running' || t.status === 'expired') && typeof t.timer_id === 'string' && t.timer_id !== '' && time(t.deadline_at) !== null)
    .map((t) => ({ id: t.timer_id as string, label: str(t.label), deadline: time(t.deadline_at) as number }));
  const reports = Array.isArray(e.reports) ? e.reports.filter(isObj) : [];
  const lastReport = [...reports].reverse().find((r) => typeof r.path === 'string');
  const files = (Array.isArray(e.files) ? e.files : []).filter(isObj).flatMap((f) => {
    const path = recordPath(folder, f.path);
    if (!path) return [];
    return [
      {
        path,
        name: str(f.original_name) || baseName(path),
        kind: str(f.kind) || 'other',
        stepId: typeof f.step_id === 'string' ? f.step_id : null,
        samples: strings(f.sample_ids),
        importedAt: time(f.imported_at),
        note: str(f.note),
      },
    ];
  });
  return {
    id: e.experiment_id,
    directory,
    folder,
    title: str(e.title) || folder,
    active: e.status === 'active',
    createdAt: time(e.created_at),
    started,
    updatedAt: time(e.updated_at) ?? 0,
    conversationIds: strings(e.conversation_ids),
    steps: steps.map(({ order: _order, ...s }) => s),
    currentStepId: typeof e.current_step_id === 'string' && ids.has(e.current_step_id) ? e.current_step_id : null,
    closedSteps: steps.filter((s) => Object.hasOwn(status, s.id)).map((s) => s.id),
    skippedSteps: steps.filter((s) => status[s.id] === 'skipped').map((s) => s.id),
    timers,
    files,
    report: lastReport ? recordPath(folder, lastReport.path) : null,
  };
}

const EVENT_KEYS = new Set(['step_id', 'sample_ids', 'group_ids', 'occurred_at', 'evidence_status']);

export interface ProtocolRecord {
  id: string;
  directory: string;
  folder: string;
  title: string;
  version: string;
  objective: string;
  steps: Step[];
  updatedAt: number;
  origin: { kind: 'experiment' | 'document'; name: string } | null;
  ambiguities: string[];
}

const lastSegment = (path: string) => path.split(/[/\\]/).filter(Boolean).pop() ?? '';

// A library protocol, or null without its id or steps.
export function buildProtocol(directory: string, folder: string, text: string | null): ProtocolRecord | null {
  const p = parse(text);
  if (!p || typeof p.protocol_id !== 'string' || p.protocol_id === '' || !Array.isArray(p.steps)) return null;
  const derived = isObj(p.derived_from) ? p.derived_from : null;
  const source = isObj(p.source) ? p.source : null;
  let origin: ProtocolRecord['origin'] = null;
  if (derived) origin = { kind: 'experiment', name: str(derived.title) || str(derived.folder) || str(derived.experiment_id) };
  else if (source?.kind === 'researcher_document') origin = { kind: 'document', name: str(source.original_name) || lastSegment(str(source.path)) };
  return {
    id: p.protocol_id,
    directory: withoutTrailingSlash(directory),
    folder,
    title: str(p.title) || folder,
    version: typeof p.version === 'number' || (typeof p.version === 'string' && p.version !== '') ? String(p.version) : '1',
    objective: str(p.objective),
    steps: readSteps(p).map(({ order: _order, ...step }) => step),
    updatedAt: time(p.updated_at) ?? 0,
    origin,
    ambiguities: strings(p.ambiguities).filter((a) => a.trim() !== ''),
  };
}

// Reads the journal: blank lines skipped, anything that is not an event counted, and every
// correction applied to the event it names (the correction itself stays listed).
export function readJournal(text: string | null): { events: ExperimentEvent[]; unreadable: number } {
  const raws: Obj[] = [];
  let unreadable = 0;
  for (const line of (text ?? '').split('\n')) {
    if (line.trim() === '') continue;
    const value = parse(line);
    if (value && typeof value.event_id === 'string' && typeof value.type === 'string' && typeof value.recorded_at === 'string' && isObj(value.payload)) {
      raws.push({ ...value, payload: { ...value.payload } });
    } else unreadable++;
  }
  const byId = new Map<string, Obj>();
  for (const raw of raws) {
    if (raw.type === 'correction') {
      const p = raw.payload as Obj;
      const target = typeof p.corrects_event_id === 'string' ? byId.get(p.corrects_event_id) : undefined;
      const changes: Obj = isObj(p.changes) ? { ...p.changes } : {};
      if (typeof p.field === 'string' && 'new_value' in p) changes[p.field] = p.new_value;
      if (target && Object.keys(changes).length > 0) {
        for (const [name, value] of Object.entries(changes)) {
          if (EVENT_KEYS.has(name)) target[name] = value;
          else (target.payload as Obj)[name] = value;
        }
        target.corrected_by = [...strings(target.corrected_by), raw.event_id as string];
      }
    }
    byId.set(raw.event_id as string, raw);
  }
  const events = raws.map((r) => ({
    id: r.event_id as string,
    type: r.type as string,
    occurredAt: time(r.occurred_at),
    approximate: r.occurred_at_approximate === true,
    recordedAt: r.recorded_at as string,
    author: str(r.author_id),
    stepId: typeof r.step_id === 'string' ? r.step_id : null,
    samples: strings(r.sample_ids),
    groups: strings(r.group_ids),
    evidence: str(r.evidence_status),
    quote: isObj(r.source) ? str(r.source.quote) : '',
    payload: r.payload as Obj,
    correctedBy: strings(r.corrected_by),
  }));
  return { events, unreadable };
}

export function buildDetails(
  record: ExperimentRecord,
  experimentText: string | null,
  protocolText: string | null,
  journalText: string | null,
): ExperimentDetails {
  const e = parse(experimentText) ?? {};
  const protocol = parse(protocolText);
  const fields = isObj(e.custom_fields)
    ? Object.entries(e.custom_fields).map(([name, value]) => ({ name, value: typeof value === 'string' ? value : value === null ? '' : JSON.stringify(value) }))
    : [];
  const reports = (Array.isArray(e.reports) ? e.reports : []).filter(isObj).flatMap((r) => {
    const path = recordPath(record.folder, r.path);
    return path ? [{ path, writtenAt: time(r.generated_at) }] : [];
  });
  const journal = readJournal(journalText);
  return {
    ...record,
    objective: str(e.objective),
    hypotheses: strings(e.hypotheses).filter((h) => h !== ''),
    fields,
    createdBy: str(e.created_by),
    participants: strings(e.participants),
    protocolTitle: str(protocol?.title),
    samples: strings(e.samples),
    groups: strings(e.groups),
    reports,
    events: journal.events,
    unreadableLines: journal.unreadable,
  };
}

// Where the reader gets its files: the workspace file commands (on the desktop the
// commands themselves, in the web client the gateway's listing and exact read).
export interface FilePorts {
  list(directory: string, rel: string): Promise<{ name: string; isDir: boolean }[]>;
  read(directory: string, rel: string): Promise<string | null>;
}

export const desktopPorts: FilePorts = {
  list: (directory, rel) => listDir(rel, null, directory),
  async read(directory, rel) {
    const file = await readDetachedArtifact(directory, rel);
    return file && file.encoding === 'utf8' ? file.data : null;
  },
};

async function tryList(ports: FilePorts, directory: string, rel: string) {
  try {
    return await ports.list(directory, rel);
  } catch {
    return null;
  }
}

async function tryRead(ports: FilePorts, directory: string, rel: string) {
  try {
    return await ports.read(directory, rel);
  } catch {
    return null;
  }
}

// One root of a biome ("experiments" or "protocols"): every sub-folder at once, each built
// from its files when it holds the required one, or named among the unreadable.
async function listRoot<T extends { updatedAt: number }>(
  directory: string,
  root: string,
  required: string,
  wanted: readonly string[],
  build: (folder: string, texts: (string | null)[]) => T | null,
  ports: FilePorts,
): Promise<Listing<T>> {
  const entries = await tryList(ports, directory, root);
  if (!entries) return { items: [], unreadable: [] };
  const out: Listing<T> = { items: [], unreadable: [] };
  await Promise.all(
    entries
      .filter((e) => e.isDir && validFolder(e.name))
      .map(async ({ name }) => {
        const base = `${root}/${name}`;
        const inside = await tryList(ports, directory, base);
        if (!inside?.some((e) => e.name === required && !e.isDir)) return;
        const texts = await Promise.all(
          wanted.map((file) => (inside.some((e) => e.name === file && !e.isDir) ? tryRead(ports, directory, `${base}/${file}`) : Promise.resolve(null))),
        );
        const item = build(name, texts);
        if (item) out.items.push(item);
        else out.unreadable.push({ directory, path: `${base}/${required}` });
      }),
  );
  out.items.sort((a, b) => b.updatedAt - a.updatedAt);
  return out;
}

// The listings of one biome under way, by the ports they read through. The Bench, its
// sidebar column and the running counts all list every biome when the Bench opens; a
// caller that asks while the same biome is being read joins that read instead of making
// every call again (three readers tripled the calls and the Bench's wait). A listing asked
// for after one finished reads the files again.
const underWay = new WeakMap<FilePorts, Map<string, Promise<Listing<ExperimentRecord>>>>();

// The experiments of one biome, newest first, and the folders whose record did not read.
export function listExperiments(directory: string, ports: FilePorts = desktopPorts): Promise<Listing<ExperimentRecord>> {
  let reads = underWay.get(ports);
  if (!reads) underWay.set(ports, (reads = new Map()));
  let read = reads.get(directory);
  if (!read) {
    const started = listRoot(
      directory,
      'experiments',
      'experiment.json',
      ['experiment.json', 'protocol.json'],
      (name, [e, p]) => buildRecord(directory, name, e ?? null, p ?? null),
      ports,
    ).finally(() => {
      if (reads.get(directory) === started) reads.delete(directory);
    });
    reads.set(directory, started);
    read = started;
  }
  // Each caller gets lists of its own to sort and filter; the records are shared.
  return read.then((l) => ({ items: [...l.items], unreadable: [...l.unreadable] }));
}

// The protocol library of one biome, newest first.
export function listProtocols(directory: string, ports: FilePorts = desktopPorts): Promise<Listing<ProtocolRecord>> {
  return listRoot(directory, 'protocols', 'protocol.json', ['protocol.json'], (name, [p]) => buildProtocol(directory, name, p ?? null), ports);
}

export const WORKERS = 6;

// One listing over many biomes, six biomes at a time.
async function listMany<T extends { updatedAt: number }>(directories: readonly string[], one: (directory: string) => Promise<Listing<T>>): Promise<Listing<T>> {
  const queue = [...new Set(directories.map(withoutTrailingSlash))];
  const out: Listing<T> = { items: [], unreadable: [] };
  const worker = async () => {
    for (let next = queue.shift(); next !== undefined; next = queue.shift()) {
      const listed = await one(next);
      out.items.push(...listed.items);
      out.unreadable.push(...listed.unreadable);
    }
  };
  await Promise.all(Array.from({ length: WORKERS }, worker));
  out.items.sort((a, b) => b.updatedAt - a.updatedAt);
  return out;
}

export const listAllExperiments = (directories: readonly string[], ports: FilePorts = desktopPorts) => listMany(directories, (d) => listExperiments(d, ports));

export const listAllProtocols = (directories: readonly string[], ports: FilePorts = desktopPorts) => listMany(directories, (d) => listProtocols(d, ports));

export async function readExperiment(directory: string, folder: string, ports: FilePorts = desktopPorts): Promise<ExperimentDetails | null> {
  if (!validFolder(folder)) return null;
  const base = `experiments/${folder}`;
  const entries = await tryList(ports, directory, base);
  if (!entries) return null;
  const has = (name: string) => entries.some((e) => e.name === name && !e.isDir);
  const [experiment, protocol, journal] = await Promise.all(
    ['experiment.json', 'protocol.json', 'events.jsonl'].map((n) => (has(n) ? tryRead(ports, directory, `${base}/${n}`) : Promise.resolve(null))),
  );
  const record = buildRecord(directory, folder, experiment ?? null, protocol ?? null);
  return record ? buildDetails(record, experiment ?? null, protocol ?? null, journal ?? null) : null;
}

// ---- derived values ----------------------------------------------------------------------

export type Phase = 'active' | 'paused' | 'preparing';
export const phaseOf = (r: Pick<ExperimentRecord, 'active' | 'started'>): Phase => (r.active ? 'active' : r.started ? 'paused' : 'preparing');

export function stepProgress(r: ExperimentRecord): { current: Step | null; position: number; next: Step | null; total: number } | null {
  if (r.steps.length === 0) return null;
  const at = r.steps.findIndex((s) => s.id === r.currentStepId);
  const closed = new Set(r.closedSteps);
  const next = r.steps.slice(at + 1).find((s) => !closed.has(s.id)) ?? null;
  return { current: at >= 0 ? (r.steps[at] ?? null) : null, position: at + 1, next, total: r.steps.length };
}

export const nextTimer = (r: Pick<ExperimentRecord, 'timers'>): Timer | null =>
  r.timers.reduce<Timer | null>((best, t) => (!best || t.deadline < best.deadline ? t : best), null);

// Pairs of biome folder and id that occur more than once, as "folder\u0000id".
export function duplicateIds(items: readonly Pick<ExperimentRecord, 'directory' | 'id'>[]): Set<string> {
  const seen = new Map<string, number>();
  for (const r of items) {
    const key = `${withoutTrailingSlash(r.directory)}\u0000${r.id}`;
    seen.set(key, (seen.get(key) ?? 0) + 1);
  }
  return new Set([...seen].filter(([, n]) => n > 1).map(([k]) => k));
}

export async function currentRecord(directory: string, id: string, ports: FilePorts = desktopPorts): Promise<ExperimentRecord> {
  const found = (await listExperiments(directory, ports)).items.filter((r) => r.id === id);
  if (found.length !== 1) throw new Error('This experiment is missing or has more than one copy in this biome.');
  return found[0] as ExperimentRecord;
}

// A report's text, read only when its folder lists it (a report path never reaches a file
// the record does not hold); none when it is missing or not text.
export async function readReport(directory: string, path: string, ports: FilePorts = desktopPorts): Promise<string | null> {
  const parent = parentPath(path);
  const name = path.slice(path.lastIndexOf('/') + 1);
  const entries = await tryList(ports, directory, parent);
  if (!entries?.some((e) => e.name === name && !e.isDir)) return null;
  return tryRead(ports, directory, path);
}
