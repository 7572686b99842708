// The inbox: which conversations finished, wait for the user or need the queue looked at.
// Pure functions over the conversation list and the store's maps.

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
