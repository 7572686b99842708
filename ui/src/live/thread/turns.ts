// How a conversation's blocks become what the thread draws: the list is trimmed of what is
// never drawn, cut into turns at every user message, each turn into runs of foldable and
// other blocks with its answer at the end, and consecutive tool calls grouped under one
// summary line. Pure functions, so the thread recomputes them only when its blocks change.
import type { Block } from '../../agents/conversation/thread';
import type { KeysUnder, Translate } from '../../i18n';

export type ToolBlock = Extract<Block, { kind: 'tool-call' }>;
export type UserBlock = Extract<Block, { kind: 'user' }>;
export type AgentBlock = Extract<Block, { kind: 'agent' }>;

// Kinds the store may add beyond the core block model; the thread reads them loosely.
type LooseBlock = Block | { kind: string; [field: string]: unknown };

export interface Segment {
  foldable: boolean;
  blocks: LooseBlock[];
}

export interface Turn {
  index: number;
  lead: UserBlock | null;
  segments: Segment[];
  answer: LooseBlock[];
}

export type Row = { kind: 'group'; calls: ToolBlock[] } | { kind: 'block'; block: LooseBlock };

const FOLDABLE = new Set(['tool-call', 'agent', 'step-summary']);

// Reasoning is never drawn; documents without a presentation are listed in the files panel
// instead; of the agent builder's proposals only the latest counts.
export function prepareBlocks(blocks: readonly LooseBlock[], hiddenTools: ReadonlySet<string> = new Set()): LooseBlock[] {
  let lastProposal = -1;
  blocks.forEach((b, i) => {
    if (b.kind === 'builderProposal') lastProposal = i;
  });
  return blocks.filter((b, i) => {
    if (b.kind === 'reasoning') return false;
    if (b.kind === 'artifact' && !(b as { presentation?: unknown }).presentation) return false;
    if (b.kind === 'builderProposal' && i !== lastProposal) return false;
    if (b.kind === 'tool-call' && hiddenTools.has((b as ToolBlock).tool)) return false;
    return true;
  });
}

export function buildTurns(blocks: readonly LooseBlock[]): Turn[] {
  const raw: { lead: UserBlock | null; body: LooseBlock[] }[] = [];
  for (const b of blocks) {
    if (b.kind === 'user') raw.push({ lead: b as UserBlock, body: [] });
    else {
      if (raw.length === 0) raw.push({ lead: null, body: [] });
      raw[raw.length - 1].body.push(b);
    }
  }
  return raw.map(({ lead, body }, index) => {
    let lastAgent = -1;
    body.forEach((b, i) => {
      if (b.kind === 'agent') lastAgent = i;
    });
    const middle = lastAgent < 0 ? body : body.slice(0, lastAgent);
    const answer = lastAgent < 0 ? [] : body.slice(lastAgent);
    const segments: Segment[] = [];
    for (const b of middle) {
      const foldable = FOLDABLE.has(b.kind);
      const last = segments[segments.length - 1];
      if (last && last.foldable === foldable) last.blocks.push(b);
      else segments.push({ foldable, blocks: [b] });
    }
    return { index, lead, segments, answer };
  });
}

const sameBlocks = (a: readonly LooseBlock[], b: readonly LooseBlock[]) => a.length === b.length && a.every((x, i) => x === b[i]);

function sameTurn(a: Turn, b: Turn): boolean {
  return (
    a.index === b.index &&
    a.lead === b.lead &&
    a.segments.length === b.segments.length &&
    a.segments.every((s, i) => s.foldable === b.segments[i].foldable && sameBlocks(s.blocks, b.segments[i].blocks)) &&
    sameBlocks(a.answer, b.answer)
  );
}

// The turns of a new version of the thread, with every turn whose blocks are the same objects
// as before replaced by its earlier value. A streamed update changes only the last turn, so
// the drawn turns before it keep their identity and are not drawn again.
export function reuseTurns(previous: readonly Turn[], next: Turn[]): Turn[] {
  return next.map((turn, i) => (i < previous.length && sameTurn(previous[i], turn) ? previous[i] : turn));
}

// A turn folds its work away once there is an answer to read.
export const turnFolds = (turn: Turn) => turn.answer.length > 0 && turn.segments.some((s) => s.foldable);

// From the earliest start to the latest end in the segment; null when either is unknown.
export function segmentDuration(blocks: readonly LooseBlock[]): number | null {
  let start = Infinity;
  let end = -Infinity;
  for (const b of blocks) {
    if (b.kind === 'tool-call') {
      const t = b as ToolBlock;
      if (typeof t.startedAt === 'number') start = Math.min(start, t.startedAt);
      if (typeof t.endedAt === 'number') end = Math.max(end, t.endedAt);
    } else if (b.kind === 'agent') {
      const a = b as AgentBlock;
      if (typeof a.created === 'number') start = Math.min(start, a.created);
      if (typeof a.completed === 'number') end = Math.max(end, a.completed);
    }
  }
  return Number.isFinite(start) && Number.isFinite(end) && end >= start ? end - start : null;
}

// Consecutive tool calls (not waiting for approval) share a group; everything else stands
// alone, so a request for permission is never hidden inside a folded group.
export function groupRows(blocks: readonly LooseBlock[]): Row[] {
  const rows: Row[] = [];
  for (const b of blocks) {
    const groupable = b.kind === 'tool-call' && (b as ToolBlock).status !== 'waiting-approval';
    const last = rows[rows.length - 1];
    if (groupable && last?.kind === 'group') last.calls.push(b as ToolBlock);
    else if (groupable) rows.push({ kind: 'group', calls: [b as ToolBlock] });
    else rows.push({ kind: 'block', block: b });
  }
  return rows;
}

export const KNOWN_VERBS = ['Ran', 'Created', 'Edited', 'Read', 'Searched', 'Listed', 'Fetched'] as const;

// The phrase keys per verb, in the thread's text namespace; "other" covers unknown verbs.
const PHRASE: Record<string, KeysUnder<'session:lc.phrase.'>> = {
  Ran: 'ran',
  Created: 'created',
  Edited: 'edited',
  Read: 'read',
  Searched: 'searched',
  Listed: 'listed',
  Fetched: 'fetched',
};

export type { Translate };

// "Read 3 files, ran a command · 1 failed": counts per verb in order of first appearance,
// the first letter capitalised, then the failed and warning calls.
export function groupPhrase(calls: readonly ToolBlock[], t: Translate): string {
  const counts = new Map<KeysUnder<'session:lc.phrase.'>, number>();
  for (const c of calls) {
    const key = PHRASE[c.verb ?? ''] ?? 'other';
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  const parts = [...counts].map(([key, count]) => t(`session:lc.phrase.${key}`, { count }));
  let text = parts.join(', ');
  text = text.charAt(0).toUpperCase() + text.slice(1);
  const failed = calls.filter((c) => c.status === 'failed' || (c.status as string) === 'warning').length;
  if (failed > 0) text += ` · ${t('session:lc.phrase.failed', { count: failed })}`;
  return text;
}

// Whole seconds under a minute, minutes and seconds under an hour, else hours and minutes;
// a zero part is left out.
export function formatDuration(ms: number, t: Translate): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const unit = (key: 's' | 'm' | 'h', count: number) => t(`session:lc.unit.${key}`, { count });
  if (total < 60) return unit('s', s);
  if (total < 3600) return s === 0 ? unit('m', m) : `${unit('m', m)} ${unit('s', s)}`;
  return m === 0 ? unit('h', h) : `${unit('h', h)} ${unit('m', m)}`;
}
