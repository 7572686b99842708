// The decisions behind the lab sweep card: which face the card shows for a question's
// tracker, how long the ticked pages will take to read, how the found values are grouped
// and ticked by default, and how a converted value is written.
import type { SweepPage, SweepPlan } from '../../agents/sync/knowledge';
import type { SweepTracker } from '../../agents/sync/sweeps';
import type { BoundTranslate } from '../../i18n';

export type CardFace = 'stopped' | 'loading' | 'prepared' | 'running' | 'values' | 'done' | 'error';

// The face of the card. A block without a sweep id is a search that never started; without
// a tracker yet (history still loading) the card waits; a tracker in a cloud state the
// card does not know by name is reading. The tracker cannot tell a sweep whose values wait
// for the person from one computing them (both read "values" until the cloud moves on), so
// the card says whether it asked for the computation.
export function cardFace(block: { sweepId?: string }, tracker: SweepTracker | undefined, computeAsked = false): CardFace {
  if (!block.sweepId) return 'stopped';
  if (!tracker) return 'loading';
  switch (tracker.phase) {
    case 'loading':
      return 'loading';
    case 'prepared':
      return tracker.plan ? 'prepared' : 'loading';
    case 'done':
      return 'done';
    case 'error':
      return 'error';
    default:
      return tracker.status?.status === 'values' && !computeAsked ? 'values' : 'running';
  }
}

// Reading costs about two minutes per hundred pages; every ticked document counts at
// least one page.
export function readingMinutes(pages: readonly SweepPage[], ticked: ReadonlySet<string>): number {
  const count = pages.filter((p) => ticked.has(p.id)).reduce((sum, p) => sum + Math.max(1, Number(p.pageCount) || 0), 0);
  return (count / 100) * 2;
}

export function readingDuration(minutes: number, t: BoundTranslate<'session'>): string {
  return minutes < 1 ? t('blocks.sweep.underMinute') : t('blocks.sweep.aboutMinutes', { minutes: Math.round(minutes) });
}

// The progress of a reading sweep, from its status.
export interface Progress {
  read: number;
  total: number | null;
  reading: { title: string; part?: number; of?: number } | null;
  computing: boolean;
}

export function progressOf(status: Record<string, unknown> | undefined): Progress {
  const s = status ?? {};
  const total = typeof s.total === 'number' && s.total > 0 ? s.total : null;
  const read = typeof s.read === 'number' ? s.read : Array.isArray(s.readPageIds) ? s.readPageIds.length : 0;
  let reading: Progress['reading'] = null;
  if (typeof s.reading === 'string' && s.reading) reading = { title: s.reading };
  else if (s.reading && typeof s.reading === 'object') {
    const r = s.reading as Record<string, unknown>;
    if (typeof r.title === 'string' && r.title) {
      reading = { title: r.title, ...(typeof r.part === 'number' && typeof r.of === 'number' && r.of > 1 ? { part: r.part, of: r.of } : {}) };
    }
  }
  return { read, total, reading, computing: s.status === 'computing' };
}

// One value the sweep read. `title` names the page it came from; the other fields are
// read when the cloud gives them.
export interface ValueRow {
  key: string;
  title: string;
  value: string | null;
  unit?: string;
  pageResult?: boolean;
  condition?: string;
  converted?: number;
  quote?: string;
  cells?: { header?: string; text: string }[];
  reason?: string;
}

export interface ValuePage {
  title: string;
  rows: ValueRow[];
  // More than one usable value: the page counts once, as the mean of its ticked values.
  several: boolean;
  hasPageResult: boolean;
}

const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

export function valueRows(status: Record<string, unknown> | undefined): ValueRow[] {
  const rows = (status?.values as { rows?: unknown } | undefined)?.rows;
  if (!Array.isArray(rows)) return [];
  const out: ValueRow[] = [];
  for (const r of rows as Record<string, unknown>[]) {
    if (!r || typeof r.key !== 'string') continue;
    const cells = Array.isArray(r.cells)
      ? (r.cells as Record<string, unknown>[]).flatMap((c) =>
          c && typeof c.text === 'string' ? [{ text: c.text, ...(typeof c.header === 'string' ? { header: c.header } : {}) }] : [],
        )
      : undefined;
    out.push({
      key: r.key,
      title: text(r.title) ?? r.key,
      value: text(r.value) ?? null,
      ...(text(r.unit) ? { unit: text(r.unit) } : {}),
      ...(r.pageResult === true ? { pageResult: true } : {}),
      ...(text(r.condition) ? { condition: text(r.condition) } : {}),
      ...(typeof r.converted === 'number' && Number.isFinite(r.converted) ? { converted: r.converted } : {}),
      ...(text(r.quote) ? { quote: text(r.quote) } : {}),
      ...(cells && cells.length ? { cells } : {}),
      ...(text(r.reason) ? { reason: text(r.reason) } : {}),
    });
  }
  return out;
}

// A value can be kept when it is text and the cloud gave no reason against it.
export const usable = (row: ValueRow): boolean => row.value !== null && row.value.trim() !== '' && !row.reason;

export function groupValues(rows: readonly ValueRow[]): ValuePage[] {
  const pages: ValuePage[] = [];
  const byTitle = new Map<string, ValuePage>();
  for (const row of rows) {
    let page = byTitle.get(row.title);
    if (!page) {
      page = { title: row.title, rows: [], several: false, hasPageResult: false };
      byTitle.set(row.title, page);
      pages.push(page);
    }
    page.rows.push(row);
  }
  for (const page of pages) {
    page.several = page.rows.filter(usable).length > 1;
    page.hasPageResult = page.rows.some((r) => r.pageResult && usable(r));
  }
  return pages;
}

// Every usable value is ticked, except on a page that has its own result, where only that
// result is.
export function defaultKept(pages: readonly ValuePage[]): Set<string> {
  const kept = new Set<string>();
  for (const page of pages) {
    for (const row of page.rows) {
      if (!usable(row)) continue;
      if (page.hasPageResult && !row.pageResult) continue;
      kept.add(row.key);
    }
  }
  return kept;
}

// A converted value with as many significant digits as the value it came from had (1 to 6),
// trailing zeros removed, and a decimal comma when the source wrote one.
export function formatConverted(value: number, original: string): string {
  const number = /[-+]?[\d.,]*\d/.exec(original)?.[0] ?? '';
  const mantissa = number.replace(/^[-+]/, '');
  const comma = /\d,\d/.test(mantissa) && !mantissa.includes('.');
  const digits = mantissa.replace(/[.,]/g, '').replace(/^0+/, '');
  const significant = Math.min(6, Math.max(1, digits.length));
  let out = value.toPrecision(significant);
  if (!/e/i.test(out)) {
    if (out.includes('.')) out = out.replace(/0+$/, '').replace(/\.$/, '');
  } else out = String(Number(out));
  return comma ? out.replace('.', ',') : out;
}

// The calculation the sweep will make, from the plan's computation.
export function computationLabel(computation: unknown, t: BoundTranslate<'session'>): string | null {
  if (!computation || typeof computation !== 'object') return null;
  const c = computation as Record<string, unknown>;
  const op = typeof c.op === 'string' ? c.op : typeof c.operation === 'string' ? c.operation : null;
  const quantity = typeof c.quantity === 'string' ? c.quantity : null;
  if (!op || !quantity) return null;
  const known = ['mean', 'sum', 'median', 'minimum', 'maximum', 'std'] as const;
  const opKey = op === 'min' ? 'minimum' : op === 'max' ? 'maximum' : op === 'stdev' || op === 'standard deviation' ? 'std' : op;
  const opKnown = known.find((k) => k === opKey);
  const opText = opKnown ? t(`blocks.sweep.op.${opKnown}`) : op;
  const label = t('blocks.sweep.opOf', { op: opText, quantity });
  return typeof c.unit === 'string' && c.unit ? `${label} ${t('blocks.sweep.inUnit', { unit: c.unit })}` : label;
}

export function planPages(plan: SweepPlan | undefined): SweepPage[] {
  return Array.isArray(plan?.pages) ? plan.pages.filter((p) => p && typeof p.id === 'string') : [];
}
