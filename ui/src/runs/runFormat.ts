// The Runs screen's words and numbers: durations, sizes, relative times, day groups, the
// query object and the prompt that asks an agent to reproduce a run.
import type { RunFile, RunQuery, RunRecord } from '../bridge/commands';
import { formatBytes } from '../files/browserLogic';

export const formatSize = formatBytes;

export function formatDuration(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)} ms`;
  if (ms < 60000) return `${(ms / 1000).toFixed(1)} s`;
  // Rounding the whole duration first keeps 119.6 s from reading "1m 60s".
  const total = Math.round(ms / 1000);
  return `${Math.floor(total / 60)}m ${total % 60}s`;
}

export type Since = '24h' | '7d' | '30d';
export const WINDOWS: Record<Since, number> = { '24h': 86400, '7d': 604800, '30d': 2592000 };

export interface RunFilter {
  search: string;
  status?: 'ok' | 'failed';
  surface?: string;
  since?: Since;
}

export function buildQuery(filter: RunFilter, debounced: string, opts: { sessionId?: string; runId?: string; nowSeconds: number }): RunQuery {
  const q: RunQuery = { search: debounced.trim(), limit: 50 };
  if (opts.sessionId) q.sessionId = opts.sessionId;
  if (opts.runId) q.runId = opts.runId;
  if (filter.status) q.status = filter.status;
  if (filter.surface) q.surface = filter.surface;
  if (filter.since) q.sinceTs = Math.floor(opts.nowSeconds) - WINDOWS[filter.since];
  return q;
}

export type Relative = { key: 'justNow' } | { key: 'minutesAgo' | 'hoursAgo'; count: number } | { key: 'date' };

export function relativeTime(tsSeconds: number, nowMs: number): Relative {
  const elapsed = Math.max(0, nowMs / 1000 - tsSeconds);
  if (elapsed < 60) return { key: 'justNow' };
  if (elapsed < 3600) return { key: 'minutesAgo', count: Math.floor(elapsed / 60) };
  if (elapsed < 86400) return { key: 'hoursAgo', count: Math.floor(elapsed / 3600) };
  return { key: 'date' };
}

export type DayLabel = { kind: 'today' } | { kind: 'yesterday' } | { kind: 'weekday'; date: Date } | { kind: 'date'; date: Date; withYear: boolean };

export function dayLabel(tsSeconds: number, now: Date): DayLabel {
  const date = new Date(tsSeconds * 1000);
  const midnight = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const days = Math.round((midnight(now) - midnight(date)) / 86400000);
  if (days <= 0) return { kind: 'today' };
  if (days === 1) return { kind: 'yesterday' };
  if (days < 7) return { kind: 'weekday', date };
  return { kind: 'date', date, withYear: date.getFullYear() !== now.getFullYear() };
}

// Consecutive rows with the same label form one group, in the order of the rows.
export function groupByDay<T>(rows: T[], label: (row: T) => string): { label: string; rows: T[] }[] {
  const groups: { label: string; rows: T[] }[] = [];
  for (const row of rows) {
    const l = label(row);
    const last = groups[groups.length - 1];
    if (last && last.label === l) last.rows.push(row);
    else groups.push({ label: l, rows: [row] });
  }
  return groups;
}

const q = (s: string) => `\`${s}\``;

function fileList(files: RunFile[]): string {
  const shown = files
    .slice(0, 6)
    .map((f) => q(f.path))
    .join(', ');
  return files.length > 6 ? `${shown} (+${files.length - 6} more)` : shown;
}

const REMOTE: Record<string, string> = { hpc: 'an HPC cluster', modal: 'Modal', ssh: 'a remote machine over SSH' };

export function reproducePrompt(run: RunRecord): string {
  const sentences: string[] = [];
  const env = run.env;
  const hw = env?.hardware;
  const parts = [
    env?.python ? `Python ${env.python}` : '',
    env?.platform ?? '',
    hw?.gpu && hw.gpu.length ? hw.gpu.join(', ') : (hw?.accelerator ?? ''),
    hw?.cpu ?? '',
  ].filter((p) => p);
  if (parts.length) sentences.push(`It ran on ${parts.join(' · ')}.`);
  if (env?.packages) {
    sentences.push(
      `The environment had ${env.packages.count} installed Python packages, pinned in ` +
        `${q(`.tepwork/env/${env.packages.hash}.txt`)} — install matching versions from that lockfile if the result differs.`,
    );
  }
  const code = run.code ?? [];
  const inputs = run.inputs ?? [];
  const outputs = run.outputs ?? [];
  if (code.length) sentences.push(`The code version is pinned by hash: ${fileList(code)} — check it hasn't changed since.`);
  if (inputs.length) sentences.push(`It read ${fileList(inputs)}, also pinned by hash.`);
  const remote = run.surface ? REMOTE[run.surface] : undefined;
  if (remote) sentences.push(`This ran on ${remote}, so its outputs live off this machine and weren't captured locally.`);
  let closing: string;
  if (outputs.length) {
    closing =
      `re-run it, then compare the regenerated outputs (${fileList(outputs)}) against the recorded run and report ` +
      `whether they match — and what changed if not. The project-memory skill's ${q(`--check ${run.runId}`)} ` +
      'compares them with the recorded SHA-256.';
  } else if (remote) {
    closing = 're-submit it and report whether it reproduces, fetching the remote outputs to compare.';
  } else {
    closing = 're-run it and report whether it reproduces (no output files were captured for this run).';
  }
  const body = sentences.join(' ');
  return `Reproduce run ${q(run.runId)}, which executed:\n\n    ${run.command}\n\n` + `${body}${body ? ' ' : ''}Recreate that environment, ${closing}`;
}

export function envChip(run: RunRecord): string | null {
  const env = run.env;
  if (!env) return null;
  const parts = [env.python ? `py ${env.python}` : '', env.platform ?? '', env.app ? `app ${env.app}` : ''].filter(Boolean);
  return parts.length ? parts.join(' · ') : null;
}

export function hardwareChip(run: RunRecord): string | null {
  const hw = run.env?.hardware;
  if (!hw) return null;
  if (hw.gpu && hw.gpu.length) return hw.gpu.join(', ');
  return [hw.cpu ?? '', hw.accelerator ?? ''].filter(Boolean).join(' · ') || null;
}
