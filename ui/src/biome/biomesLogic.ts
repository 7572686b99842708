// What the Biomes screen computes from the registry and the conversation list: each
// biome's last activity, the filtered and ordered rows, and the relative age shown.
import type { ProjectRecord } from '../bridge/commands';
import type { SessionSummary } from '../agents/engine/types';
import { baseName, withoutTrailingSlash } from '../base/paths';

// The newest update among the top-level conversations held in the biome's own folder, or
// its creation time when that is later (a biome without conversations sorts by creation).
export function activityOf(project: ProjectRecord, sessions: readonly SessionSummary[]): number {
  const folder = withoutTrailingSlash(project.path);
  let newest = 0;
  for (const s of sessions) {
    if (s.parentId || !s.directory || withoutTrailingSlash(s.directory) !== folder) continue;
    if (s.updated > newest) newest = s.updated;
  }
  const created = typeof project.createdAt === 'number' ? project.createdAt : 0;
  return Math.max(newest, created);
}

export interface BiomeRow {
  project: ProjectRecord;
  activity: number;
}

// The rows shown for a search text: names containing the trimmed, lower-cased text, newest
// activity first.
export function biomeRows(projects: readonly ProjectRecord[], sessions: readonly SessionSummary[], search: string): BiomeRow[] {
  const needle = search.trim().toLowerCase();
  return projects
    .filter((p) => p.name.toLowerCase().includes(needle))
    .map((project) => ({ project, activity: activityOf(project, sessions) }))
    .sort((a, b) => b.activity - a.activity);
}

export type AgeUnit = 'minute' | 'hour' | 'day' | 'week' | 'month' | 'year';

// The age in its largest whole unit, or null for "now" (under a minute). Months are 30
// days and years 365 days, as a glance at a list needs no calendar.
export function ageParts(ms: number): { value: number; unit: AgeUnit } | null {
  const s = Math.max(0, ms) / 1000;
  if (s < 60) return null;
  const minutes = s / 60;
  if (minutes < 60) return { value: Math.floor(minutes), unit: 'minute' };
  const hours = minutes / 60;
  if (hours < 24) return { value: Math.floor(hours), unit: 'hour' };
  const days = hours / 24;
  if (days < 7) return { value: Math.floor(days), unit: 'day' };
  if (days < 30) return { value: Math.floor(days / 7), unit: 'week' };
  const months = days / 30;
  if (months < 12) return { value: Math.floor(months), unit: 'month' };
  return { value: Math.floor(days / 365), unit: 'year' };
}

// The age as the interface language writes it: a narrow unit in English, a short one
// elsewhere, no decimals.
// One formatter per language and unit: a list of hundreds of rows (the Bench) would
// otherwise build one for each row, and building one costs far more than formatting.
const ageFormats = new Map<string, Intl.NumberFormat>();

export function ageText(ms: number, language: string, now: string): string {
  const parts = ageParts(ms);
  if (!parts) return now;
  const display = language.startsWith('en') ? 'narrow' : 'short';
  try {
    const key = `${language}\u0000${parts.unit}`;
    let format = ageFormats.get(key);
    if (!format) {
      format = new Intl.NumberFormat(language, { style: 'unit', unit: parts.unit, unitDisplay: display, maximumFractionDigits: 0 });
      ageFormats.set(key, format);
    }
    return format.format(parts.value);
  } catch {
    return `${parts.value} ${parts.unit}`;
  }
}
