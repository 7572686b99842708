// What the Brain tab computes: the documents of the brain files answer, the pending file
// choices and their batched saves, the overview with its numbered sources, and the hits of
// a search.
import { baseName } from '../base/paths';
import type { KeysUnder } from '../i18n';

export type DocState = 'ready' | 'reading' | 'failed' | 'unreadable' | 'not_added';
export interface BrainDocument {
  origin: string;
  id: string;
  title: string;
  path: string | null;
  link: string | null;
  mine: boolean;
  addedBy: string | null;
  addedAt: string | null;
  inBrain: boolean;
  state: DocState;
  reason: string | null;
  // For documents of a linked source: the source's own id of the document.
  sourceId: string | null;
}

const text = (value: unknown) => (typeof value === 'string' && value !== '' ? value : null);
const STATES: readonly string[] = ['ready', 'reading', 'failed', 'unreadable', 'not_added'];

export function readDocuments(list: readonly unknown[]): BrainDocument[] {
  const out: BrainDocument[] = [];
  for (const item of list) {
    if (!item || typeof item !== 'object') continue;
    const d = item as Record<string, unknown>;
    const origin = text(d.origin);
    const id = text(d.id) ?? text(d.path);
    if (!origin || !id) continue;
    out.push({
      origin,
      id,
      title: text(d.title) ?? text(d.path) ?? id,
      path: text(d.path),
      link: text(d.link),
      mine: d.mine === true,
      addedBy: text(d.addedBy),
      addedAt: text(d.addedAt),
      inBrain: d.inBrain === true,
      state: (STATES.includes(d.state as string) ? d.state : d.inBrain === true ? 'ready' : 'not_added') as DocState,
      reason: text(d.reason),
      sourceId: text(d.sourceId),
    });
  }
  return out;
}

// A biome file can be switched by editors and admins when it is in the brain or was never
// added; with the brain off it can only be switched off.
export function canSwitch(doc: BrainDocument, role: string | null, brainOn: boolean): boolean {
  if (doc.origin !== 'biome' || !doc.path) return false;
  if (role !== 'editor' && role !== 'admin') return false;
  if (!doc.inBrain && doc.state !== 'not_added') return false;
  return brainOn || doc.inBrain;
}

// Pending file choices: path → wanted in-brain value, kept only while it differs from the
// document's present value.
export type FileChoices = Readonly<Record<string, boolean>>;
export function chooseFile(choices: FileChoices, path: string, wanted: boolean, inBrain: boolean): FileChoices {
  const next = { ...choices };
  if (wanted === inBrain) delete next[path];
  else next[path] = wanted;
  return next;
}

export function batches<T>(items: readonly T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < items.length; i += size) out.push(items.slice(i, i + size));
  return out;
}

export const PATH_BATCH = 100;

// The requests that save the file choices: additions, then removals, 100 paths each.
export function saveRequests(choices: FileChoices): { action: 'brainAdd' | 'brainRemove'; paths: string[] }[] {
  const add = Object.keys(choices).filter((path) => choices[path]);
  const remove = Object.keys(choices).filter((path) => !choices[path]);
  return [
    ...batches(add, PATH_BATCH).map((paths) => ({ action: 'brainAdd' as const, paths })),
    ...batches(remove, PATH_BATCH).map((paths) => ({ action: 'brainRemove' as const, paths })),
  ];
}

// The switch of a folder covers every switchable file under it.
export function folderSwitch(paths: readonly string[], wanted: (path: string) => boolean): 'on' | 'off' | 'mixed' | null {
  if (paths.length === 0) return null;
  const on = paths.filter(wanted).length;
  return on === 0 ? 'off' : on === paths.length ? 'on' : 'mixed';
}

// The key of a row's status text (under biomePage.brain.status) and its values.
export function statusOf(doc: BrainDocument, brainOn: boolean): { key: KeysUnder<'pages:biomePage.brain.status.'>; values: Record<string, string> } {
  const by = doc.addedBy ?? '';
  const on = doc.addedAt ?? '';
  const added = (base: 'web') => ({ key: `${base}${by ? 'By' : ''}${on ? 'On' : ''}` as const, values: { by, date: on } });
  if (doc.origin === 'web') return added('web');
  if (doc.origin === 'notion') return { key: on ? 'notionOn' : 'notion', values: { date: on } };
  switch (doc.state) {
    case 'ready':
      return by ? { key: on ? 'readyByOn' : 'readyBy', values: { by, date: on } } : { key: 'ready', values: {} };
    case 'reading':
      return { key: brainOn ? 'reading' : 'waitingOff', values: {} };
    case 'failed':
      return doc.reason ? { key: 'failedReason', values: { reason: doc.reason } } : { key: 'failed', values: {} };
    case 'unreadable':
      return { key: doc.reason === 'size' ? 'tooBig' : doc.reason === 'encoding' ? 'encoding' : 'format', values: {} };
    default:
      return { key: 'notAdded', values: {} };
  }
}

// --- overview ------------------------------------------------------------------------------

export interface OverviewSource {
  title: string | null;
  path: string | null;
  link: string | null;
}
export interface Run {
  text: string;
  refs: number[];
}
export interface Numbered {
  paragraphs: Run[][];
  sources: { n: number; id: string; source: OverviewSource }[];
}
// The overview states that show only their line, and the origins the catalogue names.
export const OVERVIEW_NOTES = ['waiting', 'empty', 'no_model', 'cap_reached', 'key_rejected'] as const;
export const ORIGINS = ['web', 'notion', 'elabftw', 'google-drive', 'notion-brain'] as const;

export interface Overview {
  state: string;
  builtAt: string | null;
  model: string | null;
  documents: number;
  sheets: number;
  progressDocuments: number;
  error: string | null;
  body: Numbered;
  themes: { title: string; documents: number; body: Numbered }[];
}

function readRuns(paragraph: unknown): { text: string; refs: string[] }[] {
  const runs = Array.isArray(paragraph) ? paragraph : Array.isArray((paragraph as { runs?: unknown })?.runs) ? (paragraph as { runs: unknown[] }).runs : [];
  return runs
    .filter((run): run is Record<string, unknown> => !!run && typeof run === 'object')
    .map((run) => ({
      text: typeof run.text === 'string' ? run.text : '',
      refs: Array.isArray(run.refs) ? run.refs.filter((r): r is string => typeof r === 'string') : [],
    }));
}

// Sources are numbered in the order of their first citation; a citation of a source the
// answer's table does not hold is skipped.
export function numberSources(paragraphs: unknown, table: Record<string, OverviewSource>): Numbered {
  const numbers = new Map<string, number>();
  const sources: Numbered['sources'] = [];
  const list = Array.isArray(paragraphs) ? paragraphs : [];
  const out = list.map((paragraph) =>
    readRuns(paragraph).map((run) => ({
      text: run.text,
      refs: run.refs.flatMap((id) => {
        const source = table[id];
        if (!source) return [];
        let n = numbers.get(id);
        if (n === undefined) {
          n = numbers.size + 1;
          numbers.set(id, n);
          sources.push({ n, id, source });
        }
        return [n];
      }),
    })),
  );
  return { paragraphs: out, sources };
}

export function readOverview(answer: unknown): Overview | null {
  if (!answer || typeof answer !== 'object') return null;
  const value = answer as Record<string, unknown>;
  const table: Record<string, OverviewSource> = {};
  const raw = value.sources && typeof value.sources === 'object' ? (value.sources as Record<string, unknown>) : {};
  for (const [id, source] of Object.entries(raw)) {
    const s = (source ?? {}) as Record<string, unknown>;
    table[id] = { title: text(s.title), path: text(s.path), link: text(s.link) };
  }
  const progress = (value.progress ?? {}) as Record<string, unknown>;
  const themes = Array.isArray(value.themes) ? value.themes : [];
  return {
    state: typeof value.state === 'string' ? value.state : 'empty',
    builtAt: text(value.builtAt),
    model: text(value.model),
    documents: typeof value.documents === 'number' ? value.documents : 0,
    sheets: typeof progress.sheets === 'number' ? progress.sheets : 0,
    progressDocuments: typeof progress.documents === 'number' ? progress.documents : 0,
    error: text(value.error),
    body: numberSources(value.overview, table),
    themes: themes
      .filter((theme): theme is Record<string, unknown> => !!theme && typeof theme === 'object')
      .map((theme) => ({
        title: typeof theme.title === 'string' ? theme.title : '',
        documents: typeof theme.documents === 'number' ? theme.documents : 0,
        body: numberSources(theme.paragraphs, table),
      })),
  };
}

export const sourceName = (source: OverviewSource) => source.title ?? (source.path ? baseName(source.path) : (source.link ?? ''));

// --- documents of linked sources -------------------------------------------------------------

export interface SourceAdd {
  source: { kind: string; [key: string]: unknown };
  entry: string;
  name: string;
  folder?: true;
}
// A pending choice for one document (or whole folder) of a linked source, by "kind:id".
export interface SourceChoice {
  kind: string;
  sourceId: string;
  name: string;
  on: boolean;
  add?: SourceAdd;
}
export type SourceChoices = Readonly<Record<string, SourceChoice>>;
export const sourceDocKey = (kind: string, sourceId: string) => `${kind}:${sourceId}`;

// Records a choice; choosing what the brain already holds drops the pending one.
export function chooseSource(choices: SourceChoices, choice: SourceChoice, inBrain: boolean): SourceChoices {
  const key = sourceDocKey(choice.kind, choice.sourceId);
  const next = { ...choices };
  if (choice.on === inBrain && !choice.add?.folder) delete next[key];
  else next[key] = choice;
  return next;
}

export const READ_BATCH = 10000;

// What saving the source choices sends: removals per source kind, 100 ids each, then the
// documents and folders to read, 10,000 items each.
export function sourceSaveRequests(
  choices: SourceChoices,
): ({ action: 'brainSourceRemove'; source: string; ids: string[] } | { action: 'brainSourceRead'; items: SourceAdd[] })[] {
  const all = Object.values(choices);
  const off = new Map<string, string[]>();
  for (const c of all) if (!c.on) off.set(c.kind, [...(off.get(c.kind) ?? []), c.sourceId]);
  const reads = all.filter((c) => c.on && c.add).map((c) => c.add as SourceAdd);
  return [
    ...[...off].flatMap(([source, ids]) => batches(ids, PATH_BATCH).map((part) => ({ action: 'brainSourceRemove' as const, source, ids: part }))),
    ...batches(reads, READ_BATCH).map((items) => ({ action: 'brainSourceRead' as const, items })),
  ];
}

export const TEAMS_LISTED = 5;

// "Check all" over documents of several teams asks first: the number of documents, of
// teams, and the first five teams with their counts (most documents first).
export function teamsQuestion(teams: readonly (string | null)[]): { count: number; teams: number; shown: { value: string; n: number }[]; more: number } | null {
  const counts = new Map<string, number>();
  for (const team of teams) if (team) counts.set(team, (counts.get(team) ?? 0) + 1);
  if (counts.size < 2) return null;
  const sorted = [...counts].sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0]));
  return {
    count: teams.length,
    teams: counts.size,
    shown: sorted.slice(0, TEAMS_LISTED).map(([value, n]) => ({ value, n })),
    more: Math.max(0, sorted.length - TEAMS_LISTED),
  };
}

// --- search --------------------------------------------------------------------------------

export const SEARCH_MAX = 500;
export const HITS_SHOWN = 10;
export interface Hit {
  id: string;
  title: string;
  content: string;
  page: number | null;
  link: string | null;
}

// Passages first, then documents, one hit per id, the first ten.
export function searchHits(answer: unknown): Hit[] {
  const value = (answer ?? {}) as Record<string, unknown>;
  const rows = (list: unknown) => (Array.isArray(list) ? list.filter((r): r is Record<string, unknown> => !!r && typeof r === 'object') : []);
  const hits = [
    ...rows(value.passages).map((p) => ({ id: text(p.paperId), title: text(p.paperTitle), content: p.content, page: p.page, link: p.link })),
    ...rows(value.documents).map((d) => ({ id: text(d.id), title: text(d.title), content: d.content, page: d.page, link: d.link })),
  ];
  const seen = new Set<string>();
  const out: Hit[] = [];
  for (const hit of hits) {
    if (!hit.id || seen.has(hit.id)) continue;
    seen.add(hit.id);
    out.push({
      id: hit.id,
      title: hit.title ?? hit.id,
      content: typeof hit.content === 'string' ? hit.content : '',
      page: typeof hit.page === 'number' ? hit.page : null,
      link: text(hit.link),
    });
    if (out.length === HITS_SHOWN) break;
  }
  return out;
}
