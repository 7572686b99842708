// What the home sidebar lists: the conversations (by biome, or loose and grouped by age)
// and the biomes in their order. Pure, so the rules can be checked with tables.
import type { SessionSummary } from '../../../agents/engine/types';
import type { ProjectRecord } from '../../../bridge/commands';

export const BIOMES_SHOWN = 5;
export const CONVERSATIONS_SHOWN = 12;
export const PROJECTS_FOLDED_KEY = 'vexa.projectsSectionCollapsed';
export const SESSIONS_FOLDED_KEY = 'vexa.sessionsSectionCollapsed';
export const CHAT_FOLDER = '.quamor-chats';
const DAY = 24 * 60 * 60 * 1000;

export type AgeGroup = 'today' | 'yesterday' | 'week' | 'month' | 'older';
export const AGE_GROUPS: AgeGroup[] = ['today', 'yesterday', 'week', 'month', 'older'];

// The group of a time against local midnight of `now`.
export function ageGroup(time: number | null, now: Date): AgeGroup {
  if (!time) return 'older';
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  if (time >= midnight) return 'today';
  if (time >= midnight - DAY) return 'yesterday';
  if (time >= midnight - 7 * DAY) return 'week';
  if (time >= midnight - 30 * DAY) return 'month';
  return 'older';
}

export interface Row {
  id: string;
  title: string;
  target: string;
  time: number | null;
  chat: boolean;
  projectId: string | null;
}

const norm = (path: string | undefined) => (path ?? '').replace(/\/+$/, '');

export function isChatFolder(dir: string | undefined): boolean {
  return norm(dir).split('/').pop() === CHAT_FOLDER;
}

// Top-level conversations that are neither archived nor the root of an experiment, each
// with the biome whose folder is its folder.
export function listedRows(sessions: readonly SessionSummary[], projects: readonly ProjectRecord[]): Row[] {
  const byFolder = new Map(projects.map((p) => [norm(p.path), p.id]));
  return sessions
    .filter((s) => !s.parentId && !(s.archived > 0) && s.metadata?.['vexa.experimentRoot'] !== true)
    .map((s) => {
      const space = s.metadata?.['vexa.space'];
      return {
        id: s.id,
        title: s.title,
        target: `/live/${encodeURIComponent(s.id)}`,
        time: s.updated || s.created || null,
        chat: space === 'chat' ? true : space === 'work' ? false : isChatFolder(s.directory),
        projectId: byFolder.get(norm(s.directory)) ?? null,
      };
    });
}

// Pinned biomes first, then by their latest conversation (or their creation), newest first.
export function biomeOrder(projects: readonly ProjectRecord[], rows: readonly Row[]): ProjectRecord[] {
  const latest = new Map<string, number>();
  for (const r of rows) if (r.projectId && r.time) latest.set(r.projectId, Math.max(latest.get(r.projectId) ?? 0, r.time));
  const created = (p: ProjectRecord) => (typeof p.createdAt === 'number' ? p.createdAt : Date.parse(String(p.createdAt ?? '')) || 0);
  const when = (p: ProjectRecord) => latest.get(p.id) ?? created(p);
  return [...projects].sort((a, b) => Number(!!b.pinned) - Number(!!a.pinned) || when(b) - when(a));
}

// The biomes shown (all pinned ones and five more) and how many are left over.
export function shownBiomes(ordered: readonly ProjectRecord[]): { shown: ProjectRecord[]; more: number } {
  const pinned = ordered.filter((p) => p.pinned).length;
  const shown = ordered.slice(0, pinned + BIOMES_SHOWN);
  return { shown, more: ordered.length - shown.length };
}

// The twelve most recent loose conversations, grouped by age in display order.
export function looseGroups(rows: readonly Row[], now: Date): { groups: { group: AgeGroup; rows: Row[] }[]; more: number } {
  const loose = rows.filter((r) => !r.projectId).sort((a, b) => (b.time ?? 0) - (a.time ?? 0));
  const top = loose.slice(0, CONVERSATIONS_SHOWN);
  const groups = AGE_GROUPS.map((group) => ({ group, rows: top.filter((r) => ageGroup(r.time, now) === group) })).filter(
    (g) => g.rows.length > 0,
  );
  return { groups, more: loose.length - top.length };
}
