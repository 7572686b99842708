// The person's switches for what happens around a turn (background review, turn notices,
// the stall guard) as the store keeps them, and the conversations whose work stops an
// agent from being changed. Pure rules; the store owns the storage and the side effects.
import { clampStallSettings, readStallSettings, type StallSettings } from './stall';
import type { Thread } from './thread';
import type { Translate } from '../../i18n';
import { withoutTrailingSlash } from '../../base/paths';

export const AUTO_REVIEW_KEY = 'vexa.autoReview.v1';
export const TURN_NOTIFY_KEY = 'vexa.turnNotify.v1';
export const STALL_GUARD_KEY = 'vexa.stallGuard.v1';

type Storage = Pick<globalThis.Storage, 'getItem' | 'setItem' | 'removeItem'>;

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readFlag(key: string): boolean {
  try {
    return storage()?.getItem(key) === '1';
  } catch {
    return false;
  }
}

// Without storage a switch lasts as long as the window.
export function writeFlag(key: string, on: boolean): void {
  try {
    if (on) storage()?.setItem(key, '1');
    else storage()?.removeItem(key);
  } catch {
    // Kept in memory only.
  }
}

export function readStallGuard(): StallSettings {
  let raw: unknown = null;
  try {
    raw = JSON.parse(storage()?.getItem(STALL_GUARD_KEY) ?? 'null');
  } catch {
    raw = null;
  }
  return readStallSettings(raw);
}

// A partial change of the guard's settings: fields of the wrong type are ignored, numbers
// are clamped into their ranges and rounded.
export function mergeStallGuard(current: StallSettings, partial: Partial<StallSettings>): StallSettings {
  const next: StallSettings = { ...current };
  for (const key of ['enabled', 'channelAEnabled', 'channelBEnabled'] as const) {
    if (typeof partial[key] === 'boolean') next[key] = partial[key];
  }
  for (const key of ['silenceMinutes', 'repeatThreshold'] as const) {
    const value = partial[key];
    if (typeof value === 'number' && !Number.isNaN(value)) next[key] = value === Infinity ? 1e9 : value === -Infinity ? -1e9 : value;
  }
  return clampStallSettings(next);
}

export function writeStallGuard(settings: StallSettings): void {
  try {
    storage()?.setItem(STALL_GUARD_KEY, JSON.stringify(settings));
  } catch {
    // Kept in memory only.
  }
}

// The thread without its stall lines: every one, or only the one of `key`. The same thread
// comes back when there was none, so an unchanged thread does not redraw.
export function withoutStallLines(thread: Thread, key?: string): Thread {
  const gone = (b: Thread['blocks'][number]) => b.kind === 'status-line' && !!b.stall && (key === undefined || b.stall.key === key);
  if (!thread.blocks.some(gone)) return thread;
  // Keyed positions after a removed line move up; the lines themselves carry no key.
  const moved: number[] = [];
  const blocks: Thread['blocks'] = [];
  for (const b of thread.blocks) {
    moved.push(blocks.length);
    if (!gone(b)) blocks.push(b);
  }
  const index = Object.fromEntries(Object.entries(thread.index).map(([k, v]) => [k, moved[v] ?? v]));
  return { ...thread, blocks, index };
}

export type ReviewState = 'queued' | 'running';

export interface BlockerInputs {
  sessions: readonly { id: string; title?: string; directory?: string; parentId?: string | null }[];
  // Child → parent, for conversations the list does not name (delegated children).
  parents: Record<string, string>;
  running: Record<string, boolean>;
  sending: Record<string, boolean>;
  reviews: Record<string, ReviewState>;
  projects: readonly { path: string; name: string }[];
}

export interface WriteBlocker {
  id: string;
  title: string;
  project: string | null;
  // A reply runs or is being sent there (not only a background review).
  reply: boolean;
}

const inside = (folder: string, root: string) => {
  const r = withoutTrailingSlash(root);
  return folder === r || folder.startsWith(`${r}/`);
};

// The top-level conversations in which a reply runs, is being sent, or is being reviewed in
// the background: a sub-conversation counts as its top parent, each listed once.
export function writeBlockers(input: BlockerInputs): WriteBlocker[] {
  const row = new Map(input.sessions.map((s) => [s.id, s]));
  const rootOf = (id: string) => {
    let at = id;
    const seen = new Set<string>();
    for (;;) {
      if (seen.has(at)) return at;
      seen.add(at);
      const up = row.get(at)?.parentId || input.parents[at];
      if (!up) return at;
      at = up;
    }
  };
  const busy: [string, boolean][] = [
    ...Object.keys(input.running)
      .filter((id) => input.running[id])
      .map((id): [string, boolean] => [id, true]),
    ...Object.keys(input.sending)
      .filter((id) => input.sending[id] && !id.startsWith('draft'))
      .map((id): [string, boolean] => [id, true]),
    ...Object.keys(input.reviews).map((id): [string, boolean] => [id, false]),
  ];
  const out: WriteBlocker[] = [];
  for (const [id, reply] of busy) {
    const root = rootOf(id);
    const known = out.find((b) => b.id === root);
    if (known) {
      known.reply ||= reply;
      continue;
    }
    const r = row.get(root);
    const folder = r?.directory ?? '';
    const project = folder ? (input.projects.find((p) => inside(folder, p.path))?.name ?? null) : null;
    out.push({ id: root, title: r?.title ?? '', project, reply });
  }
  return out;
}

// The sentence shown while agents cannot be changed: the conversations by title (with their
// biome), or the plain request to wait when none has a title.
export function writeBusyMessage(blockers: readonly WriteBlocker[], t: Translate): string {
  const named = blockers.filter((b) => b.title.trim() !== '');
  if (named.length === 0) return t('pages:agents.editor.busy');
  const names = named
    .map((b) =>
      b.project ? t('pages:agents.editor.busyItemInBiome', { title: b.title, biome: b.project }) : t('pages:agents.editor.busyItem', { title: b.title }),
    )
    .join(', ');
  return t('pages:agents.editor.busyIn', { names, count: named.length });
}
