// The decisions of a biome's page that do not need the screen: whether it is in the lab's
// cloud, what the danger zone offers, and how many conversations its tab counts.
import type { SessionSummary } from '../agents/engine/types';
import type { ProjectRecord } from '../bridge/commands';
import { withoutTrailingSlash } from '../base/paths';

export interface Member {
  user_id: string;
  email: string;
  role: string;
}

export interface MembersAnswer {
  members: Member[];
  userId: string | null;
  role: string | null;
}

export interface ModelOption {
  id: string;
  name: string;
  isDefault?: boolean;
}

export interface BrainState {
  enabled: boolean;
  role: string | null;
  documents: unknown[];
  models: ModelOption[];
  chosen: string | null;
}

// What a biome page loaded, shared by its tabs.
export interface BiomeData {
  brain: BrainState | null;
  brainFailed: boolean;
  members: MembersAnswer | null;
  threads: { sessionId?: unknown; title?: unknown; engine?: unknown }[];
  error: string | null;
  reload(): void;
}

export const ROLES = ['viewer', 'editor', 'admin'] as const;
// Why a biome's cloud copy is paused or kept local, as the settings name it; another
// reason is shown as the backend wrote it.
export const CLOUD_REASONS = ['inPlace', 'outside', 'signedOut', 'cloudOff', 'labCloudOff', 'otherAccount', 'consent', 'pending'] as const;
export type Role = (typeof ROLES)[number];

export interface CloudFlags {
  webClient: boolean;
  cloudHistoryEnabled: boolean;
  cloudEnabled: boolean | null;
}

// The lab's cloud is usable here: always in a web client (the gateway decides), otherwise
// only with cloud history on for the account and the cloud switch on.
export const labCloud = (f: CloudFlags) => f.webClient || (f.cloudHistoryEnabled && f.cloudEnabled === true);

export const isLinked = (project: Pick<ProjectRecord, 'webWorkspaceId'>, f: CloudFlags) => !!project.webWorkspaceId && labCloud(f);

// Reads the members answer, tolerating the cloud's camelCase "userId" on rows.
export function readMembers(answer: unknown): MembersAnswer {
  const value = (answer ?? {}) as Record<string, unknown>;
  const rows = Array.isArray(value.members) ? value.members : [];
  const members = rows
    .filter((m): m is Record<string, unknown> => !!m && typeof m === 'object')
    .map((m) => ({
      user_id: String(m.user_id ?? m.userId ?? ''),
      email: typeof m.email === 'string' ? m.email : '',
      role: typeof m.role === 'string' ? m.role : 'viewer',
    }));
  return {
    members,
    userId: typeof value.userId === 'string' ? value.userId : null,
    role: typeof value.role === 'string' ? value.role : null,
  };
}

export function readBrain(answer: unknown): BrainState {
  const value = (answer ?? {}) as Record<string, unknown>;
  const model = (value.maintenanceModel ?? {}) as Record<string, unknown>;
  const options = Array.isArray(model.options) ? model.options : [];
  return {
    enabled: value.enabled === true,
    role: typeof value.role === 'string' ? value.role : null,
    documents: Array.isArray(value.documents) ? value.documents : [],
    models: options
      .filter((o): o is Record<string, unknown> => !!o && typeof o === 'object' && typeof o.id === 'string')
      .map((o) => ({ id: String(o.id), name: typeof o.name === 'string' ? o.name : String(o.id), isDefault: o.isDefault === true })),
    chosen: typeof model.chosen === 'string' ? model.chosen : null,
  };
}

// The option named by "Lab default": the default one, else the first.
export const labDefault = (models: readonly ModelOption[]) => models.find((m) => m.isDefault) ?? models[0] ?? null;

export type DangerAction = 'none' | 'remove' | 'delete';

export interface DangerInput {
  cloud: { linked: boolean; reason?: string | null } | null;
  lastError: string | null;
  members: MembersAnswer | null;
}

export interface Danger {
  action: DangerAction;
  // The note that says why nothing can be deleted right now.
  note: 'signedOut' | 'cloudOff' | 'labCloudOff' | null;
}

// What the danger zone offers. Deleting a linked biome erases it for every member, so it is
// offered only when this account is known to be one of them; an account that is not (or a
// biome the cloud no longer has) may only take its copy off this computer.
export function dangerOf({ cloud, lastError, members }: DangerInput): Danger {
  if (!cloud) return { action: 'none', note: null };
  const reason = cloud.reason ?? null;
  if (reason === 'otherAccount') return { action: 'remove', note: null };
  if (!cloud.linked) return { action: 'delete', note: null };
  if (reason === 'signedOut' || reason === 'cloudOff' || reason === 'labCloudOff') return { action: 'none', note: reason };
  if (lastError === 'notFound') return { action: 'remove', note: null };
  if (!members) return { action: 'none', note: null };
  const self = members.userId;
  return { action: self && members.members.some((m) => m.user_id === self) ? 'delete' : 'remove', note: null };
}

// The user's role in the biome: the answer's own role, else the role of its row.
export function roleOf(members: MembersAnswer | null): string | null {
  if (!members) return null;
  if (members.role) return members.role;
  return members.members.find((m) => m.user_id === members.userId)?.role ?? null;
}

// The number the Conversations tab shows: distinct conversations among the biome's local
// top-level ones and its shared threads.
export function conversationCount(
  project: Pick<ProjectRecord, 'path'>,
  sessions: readonly SessionSummary[],
  threads: readonly { sessionId?: unknown }[],
): number {
  const folder = withoutTrailingSlash(project.path);
  const ids = new Set<string>();
  for (const s of sessions) if (!s.parentId && s.directory && withoutTrailingSlash(s.directory) === folder) ids.add(s.id);
  for (const th of threads) if (typeof th.sessionId === 'string') ids.add(th.sessionId);
  return ids.size;
}

// The confirmation is armed only when the typed text matches the name, blanks around either
// ignored.
export const confirmMatches = (typed: string, name: string) => typed.trim() === name.trim();

export interface ConversationRow {
  id: string;
  title: string;
  // "you", or "by:" followed by the shared thread's author.
  person: string;
  author: string;
  engine: string;
  updated: number;
  openLocal: boolean;
  // The local conversation is marked as an experiment's own, or an experiment record of
  // the biome lists it.
  experiment: boolean;
}

// A local conversation that an experiment started carries the marker in its metadata, as
// a nested "vexa" object or under the flat key.
export function experimentMarked(s: Pick<SessionSummary, 'metadata'>): boolean {
  const metadata = (s.metadata ?? {}) as Record<string, unknown>;
  const vexa = metadata.vexa as Record<string, unknown> | undefined;
  return vexa?.experimentRoot === true || metadata['vexa.experimentRoot'] === true;
}

export type TypeFilter = 'all' | 'experiments' | 'conversations';

// Whether the type filter is offered: with experiments on, when some local conversation is
// marked, or when record-listed experiment conversations and others are both present.
// Without it, experiment conversations stay hidden unless experiments are on.
export function typeFilter(
  rows: readonly ConversationRow[],
  marked: ReadonlySet<string>,
  experimentsOn: boolean,
): { offered: boolean; hideExperiments: boolean } {
  if (!experimentsOn) return { offered: false, hideExperiments: true };
  const some = rows.some((r) => r.experiment);
  const others = rows.some((r) => !r.experiment);
  return { offered: marked.size > 0 || (some && others), hideExperiments: false };
}

export function byType(rows: readonly ConversationRow[], type: TypeFilter, hideExperiments: boolean): ConversationRow[] {
  if (hideExperiments) return rows.filter((r) => !r.experiment);
  if (type === 'all') return [...rows];
  return rows.filter((r) => r.experiment === (type === 'experiments'));
}

interface Thread {
  sessionId?: unknown;
  title?: unknown;
  author?: unknown;
  engine?: unknown;
  mine?: unknown;
  updatedAt?: unknown;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

// One row per distinct conversation of the biome, local or shared, newest first. A local
// conversation opens in place unless a member's shared thread of the same id stands for it.
export function conversationRows(
  project: Pick<ProjectRecord, 'path'>,
  sessions: readonly SessionSummary[],
  threads: readonly Thread[],
  { writable, experimentIds = new Set<string>() }: { writable: boolean; experimentIds?: ReadonlySet<string> },
): ConversationRow[] {
  const folder = withoutTrailingSlash(project.path);
  const local = new Map<string, SessionSummary>();
  for (const s of sessions) if (!s.parentId && s.directory && withoutTrailingSlash(s.directory) === folder) local.set(s.id, s);
  const shared = new Map<string, Thread>();
  for (const th of threads) if (typeof th.sessionId === 'string' && th.sessionId) shared.set(th.sessionId, th);
  const ids = new Set([...local.keys(), ...shared.keys()]);
  const rows: ConversationRow[] = [];
  for (const id of ids) {
    const s = local.get(id);
    const th = shared.get(id);
    const mine = !th || th.mine === true;
    const at = th && typeof th.updatedAt === 'string' ? Date.parse(th.updatedAt) : NaN;
    rows.push({
      id,
      title: text(th?.title) || s?.title || '',
      person: mine ? 'you' : `by:${text(th?.author)}`,
      author: text(th?.author),
      engine: text(th?.engine),
      updated: Math.max(s ? s.updated || s.created : 0, Number.isFinite(at) ? at : 0),
      openLocal: !!s && (!th || (th.mine === true && writable)),
      experiment: (!!s && experimentMarked(s)) || experimentIds.has(id),
    });
  }
  return rows.sort((a, b) => b.updated - a.updated);
}

// The people of the rows: "you" first, then the others by name.
export function peopleOf(rows: readonly ConversationRow[]): string[] {
  const others = [...new Set(rows.map((r) => r.person).filter((p) => p !== 'you'))].sort((a, b) => a.localeCompare(b));
  return rows.some((r) => r.person === 'you') ? ['you', ...others] : others;
}

// The age of a row in words: "now" under a minute, then whole minutes, hours, days, weeks
// (while under 30 days), months of 30 days and years of 365 days.
export function ageOf(updated: number, now: number): { unit: 'now' | 'minutes' | 'hours' | 'days' | 'weeks' | 'months' | 'years'; n: number } {
  const minutes = Math.floor(Math.max(0, now - updated) / 60000);
  if (minutes < 1) return { unit: 'now', n: 0 };
  if (minutes < 60) return { unit: 'minutes', n: minutes };
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return { unit: 'hours', n: hours };
  const days = Math.floor(hours / 24);
  if (days < 7) return { unit: 'days', n: days };
  if (days < 30) return { unit: 'weeks', n: Math.floor(days / 7) };
  const months = Math.floor(days / 30);
  if (months < 12) return { unit: 'months', n: months };
  // Twelve months of 30 days come before 365 days: those last days still read as a year.
  return { unit: 'years', n: Math.max(1, Math.floor(days / 365)) };
}
