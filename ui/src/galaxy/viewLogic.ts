// The rules of a galaxy's controls that need no canvas: the stored settings, the search
// that lights stars up, the legend, the back-in-time range, the guided tour's stops, the
// state of a question asked from the bar, the documents a lab answer read, and when a
// knowledge conversation shows its galaxy behind the thread.
import type { Block } from '../agents/conversation/thread';
import { SOURCES, type BrainStar, type SourceKind } from './brainGalaxyLogic';
import { clusterName, type Cluster, type Star } from './galaxyLogic';

// --- settings -------------------------------------------------------------------------------

export const SETTINGS_KEY = 'quamor.vevevo.settings';
export const PAUSED_KEY = 'vexa.vevevo.paused';
export const SEEN_PREFIX = 'quamor.vevevo.seen.';

export interface GalaxySettings {
  night: boolean;
  bang: boolean;
  twinkle: boolean;
  lines: boolean;
  search: boolean;
  time: boolean;
  names: boolean;
  capture: boolean;
  swipe: 'orbit' | 'zoom';
}

export const DEFAULT_SETTINGS: GalaxySettings = {
  night: true,
  bang: true,
  twinkle: true,
  lines: true,
  search: true,
  time: false,
  names: false,
  capture: false,
  swipe: 'orbit',
};

// The stored settings, key by key: a value of the wrong type (or a swipe that is neither
// word) keeps that key's default, and the others stay as stored.
export function readSettings(raw: string | null): GalaxySettings {
  let stored: unknown;
  try {
    stored = raw ? JSON.parse(raw) : null;
  } catch {
    stored = null;
  }
  const out: GalaxySettings = { ...DEFAULT_SETTINGS };
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return out;
  const s = stored as Record<string, unknown>;
  for (const key of ['night', 'bang', 'twinkle', 'lines', 'search', 'time', 'names', 'capture'] as const) {
    if (typeof s[key] === 'boolean') out[key] = s[key];
  }
  if (s.swipe === 'orbit' || s.swipe === 'zoom') out.swipe = s.swipe;
  return out;
}

// The rotation pause: "1" or "0" when stored, else the system's reduced-motion preference.
export function readPaused(raw: string | null, reduced: boolean): boolean {
  if (raw === '1') return true;
  if (raw === '0') return false;
  return reduced;
}

// --- search ---------------------------------------------------------------------------------

// Lower case without accents, so that "Ecole" finds "École".
export function folded(text: string): string {
  return text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

export const BAR_LIMIT = 500;

// The indexes of the stars a search lights up: titles holding the text, plus the ids the
// brain's search named.
export function litStars(stars: readonly Star[], query: string, brainIds: ReadonlySet<string> = new Set()): Set<number> {
  const lit = new Set<number>();
  const text = folded(query.trim());
  if (!text && brainIds.size === 0) return lit;
  stars.forEach((s, i) => {
    if ((text && folded(s.title).includes(text)) || brainIds.has(s.id)) lit.add(i);
  });
  return lit;
}

// --- legend ---------------------------------------------------------------------------------

export function legendOf(stars: readonly BrainStar[]): { source: SourceKind; count: number }[] {
  const counts = new Map<SourceKind, number>();
  for (const s of stars) counts.set(s.source, (counts.get(s.source) ?? 0) + 1);
  return SOURCES.filter((s) => counts.has(s)).map((source) => ({ source, count: counts.get(source)! }));
}

// --- back in time ---------------------------------------------------------------------------

export const DAY_MS = 86_400_000;
export const PLAY_MS = 9000;

// From the first addition to the last, the span rounded up to whole days (at least one);
// null when no star has a date.
export function timeRange(dates: readonly (number | null)[]): { from: number; to: number } | null {
  const known = dates.filter((d): d is number => typeof d === 'number' && Number.isFinite(d));
  if (known.length === 0) return null;
  const from = Math.min(...known);
  const last = Math.max(...known);
  const days = Math.max(1, Math.ceil((last - from) / DAY_MS));
  return { from, to: from + days * DAY_MS };
}

// Where a playing cutoff is `elapsed` ms after it started at `start`: the whole range takes
// nine seconds, so a cutoff started half way reaches the end in four and a half.
export function playedCutoff(range: { from: number; to: number }, start: number, elapsed: number): number {
  return Math.min(range.to, start + ((range.to - range.from) * elapsed) / PLAY_MS);
}

// --- guided tour ----------------------------------------------------------------------------

export const TOUR_STEP_MS = 5200;

export interface TourStop {
  cluster: number;
  name: string;
  // "added from {{from}} to {{to}}" or "added in {{when}}", as month names; none when no
  // member has a date.
  added: { from: string; to: string } | { when: string } | null;
}

const monthOf = (ms: number) => {
  const d = new Date(ms);
  return d.getFullYear() * 12 + d.getMonth();
};

export function tourStops(
  groups: readonly Cluster[],
  order: readonly Star[],
  dateOf: (index: number) => number | null,
  month: (ms: number) => string,
): TourStop[] {
  return groups.map((g, cluster) => {
    const dates = g.members.map(dateOf).filter((d): d is number => d !== null);
    let added: TourStop['added'] = null;
    if (dates.length) {
      const first = Math.min(...dates);
      const last = Math.max(...dates);
      added = monthOf(first) === monthOf(last) ? { when: month(first) } : { from: month(first), to: month(last) };
    }
    return { cluster, name: clusterName(g, groups, order), added };
  });
}

// --- questions to the brain -----------------------------------------------------------------

const READ_MARK = /\[quamor-read:([A-Za-z0-9_-]+)\]/g;
const isSearch = (tool: string) => /(^|_)search_lab$/.test(tool.toLowerCase());

// The page ids the lab search calls of one question read: the markers in the outputs of the
// successful "search_lab" calls after the question block at `from`, up to the next question.
export function readByQuestion(blocks: readonly Block[], from: number): string[] {
  const ids: string[] = [];
  for (let i = from + 1; i < blocks.length; i++) {
    const b = blocks[i]!;
    if (b.kind === 'user') break;
    if (b.kind !== 'tool-call' || b.status !== 'success' || !isSearch(b.tool)) continue;
    for (const m of (b.output ?? '').matchAll(READ_MARK)) if (!ids.includes(m[1]!)) ids.push(m[1]!);
  }
  return ids;
}

// The documents a question highlights: what its sweep's status lists as read, then what its
// lab searches read.
export function highlighted(blocks: readonly Block[], messageId: string, sweepRead: readonly string[] = []): string[] {
  const at = blocks.findIndex((b) => b.kind === 'user' && b.messageID === messageId);
  const ids = [...sweepRead];
  if (at >= 0) for (const id of readByQuestion(blocks, at)) if (!ids.includes(id)) ids.push(id);
  return ids;
}

export type AskPhase = 'thinking' | 'answered' | 'failed';

export interface AskState {
  phase: AskPhase;
  answer: string;
  read: string[];
  error: string | null;
}

// The state of a question asked from the bar, from its conversation's thread: thinking
// until an answer text exists, answered once one does, failed when the conversation ended
// without one or with an error.
export function askState(blocks: readonly Block[], running: boolean, failure: string | null): AskState {
  const at = blocks.findIndex((b) => b.kind === 'user');
  const read = at >= 0 ? readByQuestion(blocks, at) : [];
  let answer = '';
  let error: string | null = failure;
  for (let i = at + 1; i < blocks.length && at >= 0; i++) {
    const b = blocks[i]!;
    if (b.kind === 'agent' && b.markdown.trim()) answer = b.markdown;
    if (b.kind === 'status-line' && b.tone === 'error') error = b.text;
  }
  if (answer) return { phase: 'answered', answer, read, error: null };
  if (error || (!running && at >= 0)) return { phase: 'failed', answer, read, error };
  return { phase: 'thinking', answer, read, error: null };
}

// The first lines of an answer shown under the bar.
export function answerLead(answer: string, lines = 3): string {
  return answer
    .split('\n')
    .map((l) => l.trim())
    .filter(Boolean)
    .slice(0, lines)
    .join('\n');
}

// A lab answer: a turn to the knowledge agent or an exhaustive question.
const labQuestion = (b: Block) => b.kind === 'user' && (b.agent === 'knowledge' || !!b.exhaustive);

// Whether a knowledge conversation draws its galaxy behind the thread: until its newest
// question (when that went to the knowledge agent or was exhaustive) has a completed reply
// or an exhaustive answer after it. A pane still waiting for its first question shows it.
export function knowledgeBackground(blocks: readonly Block[], jobAgent: string | null): boolean {
  if (jobAgent !== 'knowledge') return false;
  let last = -1;
  for (let i = blocks.length - 1; i >= 0; i--) {
    if (blocks[i]!.kind === 'user') {
      last = i;
      break;
    }
  }
  if (last < 0) return true;
  if (!labQuestion(blocks[last]!)) return false;
  return !blocks.slice(last + 1).some((b) => (b.kind === 'agent' && b.completed !== undefined) || b.kind === 'exhaustive');
}

// The id of the newest lab question of a thread, for the background's highlighted documents.
export function newestLabQuestion(blocks: readonly Block[]): string | null {
  for (let i = blocks.length - 1; i >= 0; i--) {
    const b = blocks[i]!;
    if (b.kind === 'user') return labQuestion(b) ? (b.messageID ?? null) : null;
  }
  return null;
}

// Whether a turn is a lab answer whose reply completed: it then offers its galaxy.
export function labAnswered(lead: Block | null, after: readonly Block[]): boolean {
  if (!lead || !labQuestion(lead)) return false;
  return after.some((b) => (b.kind === 'agent' && b.completed !== undefined) || b.kind === 'exhaustive');
}
