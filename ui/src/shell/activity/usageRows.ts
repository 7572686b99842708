// The usage rows of the popover, read from the usage summary: only the workbench's own
// agent entries with a figure for today or the week (the outside command-line agents' usage
// is not shown here). The summary is read tolerantly: unknown shapes give no rows.
import type { UsageFigures } from './formats';

export interface PlanWindow {
  label?: string;
  minutes: number;
  usedPercent: number;
  resetsAt?: string;
  asOf?: string;
  planType?: string;
}

export interface UsageRow {
  agent: string;
  today: UsageFigures | null;
  sevenDay: UsageFigures | null;
  week: UsageFigures | null;
  windows: PlanWindow[];
  planError: string | null;
}

export interface SpendEntry {
  id: string;
  title: string | null;
  week: UsageFigures | null;
}

const obj = (v: unknown): Record<string, unknown> | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null);
const figures = (v: unknown): UsageFigures | null => obj(v) as UsageFigures | null;
const hasFigure = (u: UsageFigures | null) => !!u && ((u.pricedTurns ?? 0) > 0 || (u.unpricedTurns ?? 0) > 0);

export function usageRows(summary: unknown): UsageRow[] {
  const agents = obj(summary)?.agents;
  if (!Array.isArray(agents)) return [];
  return agents
    .map(obj)
    .filter((a): a is Record<string, unknown> => !!a && a.agent === 'workbench')
    .map((a) => ({
      agent: 'workbench',
      today: figures(a.today),
      sevenDay: figures(a.sevenDay),
      week: figures(a.week),
      windows: Array.isArray(a.windows) ? (a.windows.map(obj).filter(Boolean) as unknown as PlanWindow[]) : [],
      planError: typeof a.planError === 'string' ? a.planError : null,
    }))
    .filter((r) => hasFigure(r.today) || hasFigure(r.week));
}

// The per-conversation spend list of the summary, in its order (the most spent first), each
// entry titled from the conversations the page knows; an unknown conversation keeps its id.
export function spendList(summary: unknown, titleOf: (sessionId: string) => string | null = () => null): SpendEntry[] {
  const list = obj(summary)?.sessions;
  if (!Array.isArray(list)) return [];
  return list
    .map(obj)
    .filter((c): c is Record<string, unknown> => !!c && typeof c.sessionId === 'string' && c.sessionId !== '')
    .map((c) => ({ id: c.sessionId as string, title: titleOf(c.sessionId as string), week: figures(c.week) }));
}

export const busiestWindow = (windows: PlanWindow[]): PlanWindow | null =>
  windows.reduce<PlanWindow | null>((best, w) => (!best || w.usedPercent > best.usedPercent ? w : best), null);
