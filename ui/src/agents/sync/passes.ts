// The history passes that keep conversations on the person's other machines: the mirror
// folder, the cloud history, and the revision rule shared by private transcripts and biome
// transcripts. The backend's commands arrive as an argument, so each pass's decisions can
// be checked against a command layer written from their descriptions.

export interface SyncRecord {
  exported: Record<string, number>;
  synced: Record<string, number>;
  hash: Record<string, string>;
}

export const emptyRecord = (): SyncRecord => ({ exported: {}, synced: {}, hash: {} });

export function readRecord(text: string | null): SyncRecord {
  try {
    const v = JSON.parse(text ?? '') as Partial<SyncRecord>;
    const o = (x: unknown) => (x && typeof x === 'object' && !Array.isArray(x) ? x : {});
    return { exported: o(v.exported) as Record<string, number>, synced: o(v.synced) as Record<string, number>, hash: o(v.hash) as Record<string, string> };
  } catch {
    return emptyRecord();
  }
}

export interface LocalConversation {
  id: string;
  updated?: number;
  busy?: boolean;
}

const pick = <T>(map: Record<string, T>, keep: Set<string>) => Object.fromEntries(Object.entries(map).filter(([k]) => keep.has(k)));
const needsExport = (c: LocalConversation, r: SyncRecord) => r.exported[c.id] === undefined || (c.updated ?? 0) > r.exported[c.id];
const messageOf = (e: unknown) =>
  e instanceof Error ? e.message : typeof e === 'object' && e && 'message' in e ? String((e as { message: unknown }).message) : String(e);

// ---- single flight ----

// Runs a pass at most once at a time; triggers during a pass cause exactly one more.
export function singleFlight<T>(pass: () => Promise<T>): () => Promise<T> {
  let running: Promise<T> | null = null;
  let again = false;
  const run = (): Promise<T> => {
    if (running) {
      again = true;
      return running;
    }
    running = (async () => {
      let result: T;
      do {
        again = false;
        result = await pass();
      } while (again);
      return result;
    })().finally(() => {
      running = null;
    });
    return running;
  };
  return run;
}

// ---- mirror folder ----

export interface MirrorEntry {
  session_id: string;
  path?: string;
  modified: number;
  size?: number;
}

export interface MirrorCommands {
  list(dir: string): Promise<MirrorEntry[]>;
  importSession(dir: string, sessionId: string): Promise<unknown>;
  exportSession(dir: string, sessionId: string, previousHash: string | null): Promise<{ hash?: string; written?: boolean } | null>;
}

export interface MirrorResult {
  imported: number;
  exported: number;
  arrived: string[];
  errors: string[];
  record: SyncRecord;
}

export async function mirrorPass(
  dir: string,
  locals: LocalConversation[],
  record: SyncRecord,
  commands: MirrorCommands,
  now = Date.now(),
): Promise<MirrorResult> {
  const r: SyncRecord = { exported: { ...record.exported }, synced: { ...record.synced }, hash: { ...record.hash } };
  const result: MirrorResult = { imported: 0, exported: 0, arrived: [], errors: [], record: r };
  let entries = await commands.list(dir);
  const localIds = new Set(locals.map((c) => c.id));
  result.arrived = entries.filter((e) => !localIds.has(e.session_id)).map((e) => e.session_id);
  for (const e of entries) {
    if (r.synced[e.session_id] === e.modified) continue;
    try {
      await commands.importSession(dir, e.session_id);
      r.synced[e.session_id] = e.modified;
      result.imported += 1;
    } catch (error) {
      result.errors.push(messageOf(error));
    }
  }
  const written: string[] = [];
  for (const c of locals) {
    if (!needsExport(c, r)) continue;
    try {
      const answer = await commands.exportSession(dir, c.id, r.hash[c.id] ?? null);
      r.exported[c.id] = c.updated ?? now;
      if (answer?.hash) r.hash[c.id] = answer.hash;
      if (answer?.written) {
        result.exported += 1;
        written.push(c.id);
      }
    } catch (error) {
      result.errors.push(messageOf(error));
    }
  }
  // The files this machine just wrote are recorded at once, so they are never imported back.
  if (written.length) {
    entries = await commands.list(dir);
    for (const e of entries) if (written.includes(e.session_id)) r.synced[e.session_id] = e.modified;
  }
  const mirrorIds = new Set(entries.map((e) => e.session_id));
  result.record = { exported: pick(r.exported, localIds), hash: pick(r.hash, localIds), synced: pick(r.synced, mirrorIds) };
  return result;
}

// ---- cloud history ----

export interface RemoteConversation {
  session_id: string;
  title?: string;
  hash?: string;
  updated_at: string;
}

export interface CloudCommands {
  list(): Promise<RemoteConversation[]>;
  pull(sessionId: string): Promise<{ hash?: string } | string | null>;
  push(
    sessionId: string,
    previousHash: string | null,
  ): Promise<{ hash?: string; written?: boolean; updated_at?: string; storage_full?: string[]; merged?: boolean } | null>;
}

export interface CloudResult {
  off: boolean;
  pulled: number;
  sent: number;
  pulledIds: string[];
  sentIds: string[];
  firstPass: boolean;
  storageFull: string[];
  errors: string[];
  record: SyncRecord;
}

// The engine's conversations among the store's list: outside agents' conversations are
// listed there too, but the engine holds nothing of them to export or push.
export const engineConversations = <S extends { id: string }>(sessions: S[], bound: Record<string, unknown>): S[] => sessions.filter((s) => !bound[s.id]);

// What a finished cloud-history pass shows: the storage-full notice for names not told
// before in this app run, the loaded and idle threads of pulled conversations to read
// again, and, on every pass but a machine's first, the pulled conversations other than the
// one on screen for the inbox.
export function cloudPassEffects(
  result: Pick<CloudResult, 'pulledIds' | 'storageFull' | 'firstPass'>,
  told: Set<string>,
  view: { loaded(id: string): boolean; running(id: string): boolean; current: string | null },
): { storageFull: string[]; reload: string[]; inbox: string[] } {
  const storageFull = [...new Set(result.storageFull)].filter((name) => !told.has(name));
  for (const name of storageFull) told.add(name);
  return {
    storageFull,
    reload: result.pulledIds.filter((id) => view.loaded(id) && !view.running(id)),
    inbox: result.firstPass ? [] : result.pulledIds.filter((id) => id !== view.current),
  };
}

export const storageFullMessage = (names: string[]) =>
  `Your lab's storage is full: ${names.join(', ')} ${names.length === 1 ? 'stays' : 'stay'} on this computer only. For more space, contact Quamor.`;

export const OFF_CODES = new Set(['cloud_history_disabled', 'cloud_disabled', 'signed_out', 'device_unauthorized', 'not_lab_member']);
const codeOf = (e: unknown) => (e && typeof e === 'object' && 'code' in e ? String((e as { code: unknown }).code) : '');

export async function cloudHistoryPass(locals: LocalConversation[], record: SyncRecord, commands: CloudCommands, now = Date.now()): Promise<CloudResult> {
  const r: SyncRecord = { exported: { ...record.exported }, synced: { ...record.synced }, hash: { ...record.hash } };
  const result: CloudResult = {
    off: false,
    pulled: 0,
    sent: 0,
    pulledIds: [],
    sentIds: [],
    firstPass: Object.keys(record.synced).length === 0,
    storageFull: [],
    errors: [],
    record: r,
  };
  let remote: RemoteConversation[];
  try {
    remote = await commands.list();
  } catch (error) {
    if (OFF_CODES.has(codeOf(error))) result.off = true;
    else result.errors.push(messageOf(error));
    return result;
  }
  const local = new Map(locals.map((c) => [c.id, c]));
  const remoteIds = new Set(remote.map((x) => x.session_id));
  const toPull: RemoteConversation[] = [];
  for (const x of remote) {
    const modified = Date.parse(x.updated_at);
    if (r.synced[x.session_id] === modified) continue;
    if (x.hash !== undefined && x.hash === r.hash[x.session_id]) r.synced[x.session_id] = modified;
    else if (!local.get(x.session_id)?.busy) toPull.push(x);
  }
  const sends: { id: string; previous: 'stored' | null }[] = [];
  for (const c of locals) {
    if (c.busy) continue;
    if (needsExport(c, r) || !remoteIds.has(c.id)) sends.push({ id: c.id, previous: remoteIds.has(c.id) ? 'stored' : null });
  }
  const oldFormat: string[] = [];
  const failedOnce: RemoteConversation[] = [];
  for (const round of [toPull, failedOnce]) {
    for (const x of round === failedOnce ? [...failedOnce] : round) {
      try {
        const answer = await commands.pull(x.session_id);
        const hash = typeof answer === 'string' ? answer : answer?.hash;
        r.synced[x.session_id] = Date.parse(x.updated_at);
        if (hash) r.hash[x.session_id] = hash;
        result.pulled += 1;
        result.pulledIds.push(x.session_id);
      } catch (error) {
        if (codeOf(error) === 'old_format') {
          r.synced[x.session_id] = Date.parse(x.updated_at);
          oldFormat.push(x.session_id);
        } else if (round === toPull) failedOnce.push(x);
        else result.errors.push(messageOf(error));
      }
    }
  }
  const listed = new Set(sends.map((s) => s.id));
  for (const id of result.pulledIds) {
    const c = local.get(id);
    if (c && !c.busy && !listed.has(id)) {
      sends.push({ id, previous: 'stored' });
      listed.add(id);
    }
  }
  for (const id of oldFormat) {
    const c = local.get(id);
    if (c && !c.busy) sends.push({ id, previous: null });
  }
  for (const s of sends) {
    try {
      const answer = await commands.push(s.id, s.previous === null ? null : (r.hash[s.id] ?? null));
      r.exported[s.id] = local.get(s.id)?.updated ?? now;
      if (answer?.hash) r.hash[s.id] = answer.hash;
      result.storageFull.push(...(answer?.storage_full ?? []));
      if (answer?.written && answer.updated_at) {
        remoteIds.add(s.id);
        // A merged push leaves the conversation unsynced, so the next pass pulls the merge.
        if (!answer.merged) r.synced[s.id] = Date.parse(answer.updated_at);
        result.sent += 1;
        result.sentIds.push(s.id);
      }
    } catch (error) {
      result.errors.push(messageOf(error));
    }
  }
  const known = new Set([...local.keys(), ...remoteIds]);
  result.record = { exported: pick(r.exported, known), hash: pick(r.hash, known), synced: pick(r.synced, remoteIds) };
  return result;
}

// ---- transcript revisions ----

export async function transcriptRevision(title: string, transcript: string): Promise<string> {
  const bytes = new TextEncoder().encode(JSON.stringify([title, transcript]));
  const digest = await crypto.subtle.digest('SHA-256', bytes);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

const body = (t: string) => t.split('\n').slice(1).join('\n').trimEnd();

export interface RemoteTranscript {
  revision: string;
  title: string;
  transcript: string;
}

export type PublishDecision = { action: 'store'; revision: string } | { action: 'publish'; base: string | null } | { action: 'leave' };

// Whether a transcript may be published over the remote copy. A remote copy this device
// did not publish (its revision is not the one stored here) is only replaced when the
// local transcript extends it.
export async function decidePublish(
  local: { title: string; transcript: string },
  stored: string | null,
  remoteRevision: string | null,
  readRemote: () => Promise<RemoteTranscript | null>,
): Promise<PublishDecision> {
  const revision = await transcriptRevision(local.title, local.transcript);
  if (remoteRevision !== null && revision === remoteRevision) return { action: 'store', revision };
  if (remoteRevision !== null && stored !== remoteRevision) {
    const remote = await readRemote();
    if (!remote || remote.revision !== remoteRevision) return { action: 'leave' };
    if (remote.title === local.title && remote.transcript === local.transcript) return { action: 'store', revision: remote.revision };
    const mine = body(local.transcript);
    const theirs = body(remote.transcript);
    if (!(mine === theirs || mine.startsWith(`${theirs}\n`))) return { action: 'leave' };
  }
  return { action: 'publish', base: remoteRevision };
}
