// The figures of the activity popover: money, token counts, plan windows, durations and
// memory, each in the short form the popover has room for.

export function money(usd: number): string {
  if (!(usd > 0)) return '$0';
  if (usd < 0.01) return '<$0.01';
  if (usd < 100) return `$${usd.toFixed(2)}`;
  if (usd < 1000) return `$${Math.round(usd)}`;
  return `$${(usd / 1000).toFixed(1)}k`;
}

export function tokens(n: number): string {
  if (n < 1000) return String(Math.round(n));
  if (n < 1_000_000) return n < 10_000 ? `${(n / 1000).toFixed(1)}k` : `${Math.round(n / 1000)}k`;
  return n < 10_000_000 ? `${(n / 1_000_000).toFixed(1)}M` : `${Math.round(n / 1_000_000)}M`;
}

export interface UsageFigures {
  costUsd?: number;
  pricedTurns?: number;
  unpricedTurns?: number;
  inputTokens?: number;
  outputTokens?: number;
  cacheReadTokens?: number;
  cacheWriteTokens?: number;
}

// The cost when any turn was priced; the total tokens with the word for tokens when only
// unpriced turns exist; otherwise nothing.
export function usageFigure(u: UsageFigures | null | undefined, tokensWord: string): string | null {
  if (!u) return null;
  if ((u.pricedTurns ?? 0) > 0) return money(u.costUsd ?? 0);
  if ((u.unpricedTurns ?? 0) > 0) {
    const total = (u.inputTokens ?? 0) + (u.outputTokens ?? 0) + (u.cacheReadTokens ?? 0) + (u.cacheWriteTokens ?? 0);
    return `${tokens(total)} ${tokensWord}`;
  }
  return null;
}

export const percent = (value: number): number => Math.max(0, Math.min(100, Math.round(value)));

export const percentTone = (value: number): 'error' | 'warning' | 'accent' => (value >= 80 ? 'error' : value >= 60 ? 'warning' : 'accent');

const WEEK = 10080;
export function windowLabel(minutes: number): string {
  if (minutes === WEEK) return 'wk';
  if (minutes < 60) return `${minutes}m`;
  if (minutes % WEEK === 0) return `${minutes / WEEK}wk`;
  if (minutes % 1440 === 0) return `${minutes / 1440}d`;
  if (minutes % 60 === 0) return `${minutes / 60}h`;
  return `${minutes}m`;
}

export function duration(ms: number): string {
  const minutes = Math.max(0, Math.floor(ms / 60000));
  if (minutes < 60) return `${minutes}m`;
  if (minutes < 1440) {
    const h = Math.floor(minutes / 60);
    const m = minutes % 60;
    return m ? `${h}h ${m}m` : `${h}h`;
  }
  const d = Math.floor(minutes / 1440);
  const h = Math.floor((minutes % 1440) / 60);
  return h ? `${d}d ${h}h` : `${d}d`;
}

export function memory(bytes: number): string {
  const mb = bytes / (1024 * 1024);
  return mb < 1024 ? `${Math.round(mb)} MB` : `${(mb / 1024).toFixed(2)} GB`;
}

// The lab plan resets at midnight on the first of a month, in the Paris time zone: the month
// name in the interface language and the whole days until then (at least one).
export function labReset(resetsAt: string, language: string, now = Date.now()): { month: string; days: number } | null {
  const at = Date.parse(resetsAt);
  if (Number.isNaN(at)) return null;
  const month = new Intl.DateTimeFormat(language, { month: 'long', timeZone: 'Europe/Paris' }).format(at);
  return { month, days: Math.max(1, Math.ceil((at - now) / 86_400_000)) };
}

// A lab plan cap is kept only when it is a cap with a number and a date.
export function labCap(answer: unknown): { usedPercent: number; resetsAt: string } | null {
  const a = answer as { capped?: unknown; usedPercent?: unknown; resetsAt?: unknown } | null;
  if (!a || a.capped !== true || typeof a.usedPercent !== 'number' || !Number.isFinite(a.usedPercent)) return null;
  if (typeof a.resetsAt !== 'string' || Number.isNaN(Date.parse(a.resetsAt))) return null;
  return { usedPercent: percent(a.usedPercent), resetsAt: a.resetsAt };
}
