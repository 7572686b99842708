// What the home sidebar lists: the conversations (by biome, or loose and grouped by age)
// and the biomes in their order. Pure, so the rules can be checked with tables.
import type { SessionSummary } from '../../../agents/engine/types';
import type { ProjectRecord } from '../../../bridge/commands';
import { isChatFolder } from '../../../agents/conversation/workspaces';
import { baseName, withoutTrailingSlash } from '../../../base/paths';

export const BIOMES_SHOWN = 5;
export const CONVERSATIONS_SHOWN = 12;
export const PROJECTS_FOLDED_KEY = 'vexa.projectsSectionCollapsed';
export const SESSIONS_FOLDED_KEY = 'vexa.sessionsSectionCollapsed';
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

const norm = (path: string | undefined) => withoutTrailingSlash(path ?? '');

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
  const groups = AGE_GROUPS.map((group) => ({ group, rows: top.filter((r) => ageGroup(r.time, now) === group) })).filter((g) => g.rows.length > 0);
  return { groups, more: loose.length - top.length };
}

// What the window may do, as the menus need it.
export interface Host {
  desktop: boolean;
  web: boolean;
  cloudWeb: boolean;
  readOnly: boolean;
}

export type BiomeAction = 'newSession' | 'rename' | 'openFolder' | 'export' | 'pin' | 'unpin';

// The biome row's menu in order, with the actions a read-only token cannot take disabled.
// The folder action is the backend's: it opens an in-place import's folder, and offers to
// export a copy of a biome kept inside the library.
export function biomeActions(project: { importMode?: unknown; pinned?: boolean }, host: Host): { id: BiomeAction; disabled: boolean }[] {
  const out: { id: BiomeAction; disabled: boolean }[] = [{ id: 'newSession', disabled: host.readOnly }];
  if (!host.web) out.push({ id: 'rename', disabled: false });
  if (host.desktop) out.push({ id: project.importMode === 'in-place' ? 'openFolder' : 'export', disabled: false });
  out.push({ id: project.pinned ? 'unpin' : 'pin', disabled: host.readOnly });
  return out;
}

export type NewBiomeEntry = 'scratch' | 'existing' | 'web';

// The entries of the Biomes "+" menu (the menu itself is absent in the web client).
export function newBiomeEntries(host: Host, cloud: { usable: boolean; history: boolean }): NewBiomeEntry[] {
  if (host.web) return [];
  const out: NewBiomeEntry[] = ['scratch'];
  if (host.desktop) out.push('existing');
  if (host.desktop && cloud.usable && !cloud.history) out.push('web');
  return out;
}

export interface SessionActions {
  fromDesktop: boolean;
  rename: boolean;
  moveTo: boolean;
  archive: boolean;
  remove: boolean;
}

// A conversation row's actions. In the cloud web client a conversation whose id starts
// "ses_" came from the desktop app: it is renamed and deleted there. Outside agents keep
// their conversations where they started, so only engine conversations move. A read-only
// token changes nothing.
export function sessionActions(id: string, engine: boolean, host: Host): SessionActions {
  const fromDesktop = host.cloudWeb && id.startsWith('ses_');
  const writable = !host.readOnly;
  return {
    fromDesktop,
    rename: writable && !fromDesktop,
    moveTo: writable && !host.cloudWeb && engine,
    archive: writable && !host.cloudWeb,
    remove: writable && !fromDesktop,
  };
}

// The biomes a conversation may be added to; the one it is in is listed but disabled.
export function moveTargets(projects: readonly ProjectRecord[], row: Pick<Row, 'projectId'>): { project: ProjectRecord; disabled: boolean }[] {
  return [...projects].sort((a, b) => a.name.localeCompare(b.name)).map((project) => ({ project, disabled: project.id === row.projectId }));
}

// The outside agents signed in with a personal account ("cli-<agent>~<account id>"), each
// a runtime a new draft can start on.
export function accountRuntimes(agents: readonly { id: string; name: string }[]): { id: string; name: string }[] {
  return agents.filter((a) => /^cli-(claude-code|codex)~[A-Za-z0-9_-]+$/.test(a.id));
}
