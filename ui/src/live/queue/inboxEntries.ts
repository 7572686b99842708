// The inbox: which conversations finished, wait for the user or need the queue looked at.
// Pure functions over the conversation list and the store's maps.
import { leaves, type PaneNode } from '../layout/tree';

export const INBOX_KEY = 'vexa.inbox.finished.v1';
export const INBOX_LIMIT = 200;
const MAX_HOPS = 10;

export type InboxKind = 'waiting' | 'attention' | 'running' | 'finished';
export interface InboxEntry {
  sessionId: string;
  title: string;
  kind: InboxKind;
}

// Strings only, non-empty, each once, at most the limit: whatever the storage held.
export function sanitizeFinished(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  for (const v of value) {
    if (typeof v === 'string' && v !== '' && !seen.has(v)) seen.add(v);
    if (seen.size >= INBOX_LIMIT) break;
  }
  return [...seen];
}

// Newest first: the added ids lead, repeats drop out, the oldest fall off past the limit.
export function withFinished(list: readonly string[], ids: readonly string[]): string[] {
  return sanitizeFinished([...ids, ...list]);
}

export interface SessionRow {
  id: string;
  title?: string;
  parentID?: string | null;
  connector?: boolean;
}

// Child conversation → its parent, from the list and from the client's own records.
export function parentMap(sessions: readonly SessionRow[], known: Record<string, string> = {}): Record<string, string> {
  const map: Record<string, string> = { ...known };
  for (const s of sessions) if (s.parentID) map[s.id] = s.parentID;
  return map;
}

export function rootOf(id: string, parents: Record<string, string>): string {
  let at = id;
  for (let hop = 0; hop < MAX_HOPS && parents[at]; hop += 1) at = parents[at];
  return at;
}

// Root conversations that were running and no longer are.
export function endedRootTurns(before: ReadonlySet<string>, after: ReadonlySet<string>, parents: Record<string, string>): string[] {
  return [...before].filter((id) => !after.has(id) && !parents[id]);
}

export interface InboxInputs {
  sessions: readonly SessionRow[];
  parents: Record<string, string>;
  waiting: readonly string[];
  queues: Record<string, readonly { state: string }[]>;
  running: ReadonlySet<string>;
  finished: readonly string[];
  withRunning: boolean;
}

export function inboxEntries(input: InboxInputs): InboxEntry[] {
  const roots = new Map(input.sessions.filter((s) => !input.parents[s.id] && !s.connector).map((s) => [s.id, s]));
  const out: InboxEntry[] = [];
  const seen = new Set<string>();
  const add = (id: string, kind: InboxKind) => {
    const root = roots.get(rootOf(id, input.parents));
    if (!root || seen.has(root.id)) return;
    seen.add(root.id);
    out.push({ sessionId: root.id, title: root.title ?? '', kind });
  };
  for (const id of input.waiting) add(id, 'waiting');
  for (const [id, items] of Object.entries(input.queues)) {
    if (items.length > 0 && (!input.running.has(id) || items.some((i) => i.state === 'failed' || i.state === 'unknown'))) add(id, 'attention');
  }
  if (input.withRunning) for (const id of input.running) add(id, 'running');
  for (const id of input.finished) add(id, 'finished');
  return out;
}

export interface ScreenInputs {
  // The window is hidden (minimised to the tray, or not shown at all).
  hidden: boolean;
  // The address of the main window.
  path: string;
  tree: PaneNode | null;
  focusedLeafId: string | null;
  zoomedLeafId: string | null;
  // Narrow window or web client: only the focused pane is drawn.
  single: boolean;
  // The client's current conversation, which a focused draft pane shows once its first
  // message created it.
  current: string | null;
}

// The conversations the user can see now: those of the conversation panes the active screen
// draws. Content and artifact panes show no conversation.
export function sessionsOnScreen(i: ScreenInputs): string[] {
  if (i.hidden || !/^\/live(\/|$)/.test(i.path) || !i.tree) return [];
  const all = leaves(i.tree);
  const focused = all.find((l) => l.id === i.focusedLeafId);
  if (i.single && !focused) return [];
  const zoomed = i.zoomedLeafId ? all.find((l) => l.id === i.zoomedLeafId) : undefined;
  const drawn = i.single && focused ? [focused] : zoomed ? [zoomed] : all;
  const out = new Set<string>();
  for (const leaf of drawn) {
    if (leaf.content || leaf.artifact) continue;
    if (leaf.sessionId) out.add(leaf.sessionId);
    else if (leaf.id === i.focusedLeafId && i.current) out.add(i.current);
  }
  return [...out];
}

// Of the conversations whose turn ended, those that enter the finished list: not on screen,
// with nothing left in their queue, and not one of the client's own internal conversations.
export function newlyFinished(
  ended: Iterable<string>,
  onScreen: ReadonlySet<string>,
  queues: Record<string, readonly unknown[]>,
  internal: ReadonlySet<string>,
): string[] {
  return [...ended].filter((id) => !onScreen.has(id) && (queues[id] ?? []).length === 0 && !internal.has(id));
}
