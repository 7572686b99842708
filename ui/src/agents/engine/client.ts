// The client of the agent engine for one workspace folder: its requests (through the one
// route table), its event stream with reconnection, the folder filter that keeps other
// folders' sessions out, and the catalog and session operations the stores call.
import { folderKey, withoutTrailingSlash } from '../../base/paths';
import { nextTask as taskSoon } from '../../base/tasks';
import { readRules, type PermissionRule } from '../acp/roleProfile';
import { ApiError, bodyMessage, engineErrorText, isUnreachableText, unreachable } from './errors';
import { EventNormalizer, questionsOf, type EngineEvent } from './events';
import { historyFromWire } from './history';
import { RootNormalizer, historyFromRoot, isRootEvent } from './rootEvents';
import { eventId, messageId, partId, sessionId as newSessionId } from './ids';
import { redactForLog, withoutSecrets } from './redact';
import { ROUTES, type LogEvent, type ModelRef, type PromptFile, type RouteName, type RouteParams, type SessionPatch } from './routes';
import { FrameReader, parseEvent } from './sse';
import type { ClientStatus, HistoryMessage, Question, RuntimeEvent, SessionSummary } from './types';

export interface ConfigAccessor {
  read(): Promise<Record<string, unknown>>;
  patch(patch: Record<string, unknown>): Promise<void>;
}

type Fetch = (input: string, init?: RequestInit) => Promise<Response>;

export interface EngineClientOptions {
  baseUrl?: string;
  username?: string;
  password?: string | null;
  directory?: string | null;
  config?: ConfigAccessor;
  connectTimeoutMs?: number;
  requestTimeoutMs?: number;
  // Requests that change something (every method but GET and HEAD); in the desktop window
  // they travel through the backend.
  mutationFetch?: Fetch;
  fetch?: Fetch;
  // An event-source object to read the stream with; without one the stream is read with a
  // streaming fetch that sends the authorization header (the page's own event source only
  // where a fetch cannot stream). A network chunk of an event source dispatches all its
  // events in one task, where the streaming fetch hands them over in short slices.
  eventSource?: typeof EventSource | null;
  log?: (line: string) => void;
  // Where turns go: "root" (the default) sends them through the engine's root family, the
  // only road whose turns are offered the configured tool servers' tools, and reads their
  // stream, history and requests there (a turn sent before the root stream is open takes
  // the `/api` road, see `sendPrompt`); "api" keeps every turn on the `/api` family's road.
  turnRoad?: TurnRoad;
}

export type TurnRoad = 'api' | 'root';

// The first event of a conversation in the engine's log. Its name carries the engine's
// version of the event; a fork refuses a log that does not start with it rather than
// write a conversation the engine would read differently.
export const FORK_FIRST_EVENT = 'session.created.1';

// How often a provider sign-in is asked about while it is pending.
export const OAUTH_POLL_MS = 1000;

export const SHELL_LINE_REFUSED =
  'Shell lines cannot run in this conversation: the runtime would run the command without recording it here. Ask the agent to run it instead.';
export const COMPACT_UNAVAILABLE =
  'This runtime cannot compress a conversation yet; the conversation was left as it was. Start a new conversation to begin with an empty context.';

// A command's template with its arguments put in: `$ARGUMENTS` takes the whole text, `$1`,
// `$2`… the words (the last one the rest of the line). Without a placeholder the
// arguments follow the template.
export function expandTemplate(template: string, args: string): string {
  const text = args.trim();
  const words = text ? text.split(/\s+/) : [];
  const positional = [...template.matchAll(/\$(\d+)/g)].map((m) => Number(m[1]));
  const last = positional.length ? Math.max(...positional) : 0;
  let out = template.replace(/\$(\d+)/g, (_, n: string) => {
    const i = Number(n) - 1;
    if (Number(n) === last) return words.slice(i).join(' ');
    return words[i] ?? '';
  });
  const hasArgs = /\$ARGUMENTS/.test(out);
  out = out.replace(/\$ARGUMENTS/g, text);
  if (!hasArgs && !positional.length && text) out = `${out}\n\n${text}`;
  return out;
}

export const DEFAULT_BASE_URL = 'http://127.0.0.1:4096';
export const RECONNECT_ATTEMPTS = 8;

// How long a new stream beside an open one waits for an event both carry before it takes
// over anyway (an engine with nothing to say sends nothing to compare).
export const OVERLAP_MS = 1000;

interface StreamHandle {
  close(): void;
}

// What one open stream reports to: whether it is still wanted, and where its opening, its
// loss and its events go.
interface StreamSink {
  url: string;
  openTimeoutMs: number;
  live(): boolean;
  opened(): void;
  lost(): void;
  event(event: EngineEvent): void;
}

// The root family's stream, read beside the `/api` one on the root road. The engine answers
// it only once it has prepared the folder's instance, tens of seconds after a fresh start
// and over a minute when a proxy leads nowhere, so the client is ready once the `/api`
// stream is open: the root stream opens in the background, and a turn sent before it is
// open takes the `/api` road, whose stream is open. Once open the root stream carries the
// client by itself (see `letApiStreamGo`) while no `/api` turn is running.
interface RootStream {
  handle: StreamHandle;
  open: boolean;
}

// A stream opening beside the open one: whether it is open yet, the ids the old stream
// delivered meanwhile, the new stream's events held until it takes over, and whether the
// old one was lost in the meantime.
interface Overlap {
  handle: StreamHandle;
  opened: boolean;
  seen: Set<string>;
  waiting: EngineEvent[];
  timer: ReturnType<typeof setTimeout> | null;
  previousLost: boolean;
}

// The wait before reconnect attempt n (from 0): 250 ms, then 1, 2, 3, 3, 3… seconds.
export const reconnectDelay = (n: number) => (n === 0 ? 250 : Math.min(1000 * n, 3000));
// How long the conversation list, the root family's first request after a start, may take.
export const ROOT_LIST_MS = 90000;
// How long the root family's stream may take to open, and a root turn may wait for it: the
// engine prepares the folder first, as for the conversation list.
export const ROOT_STREAM_MS = ROOT_LIST_MS;
// How long a turn waits for a root stream that is opening before it takes the `/api` road:
// long enough for a folder the engine has prepared (its stream opens within moments), short
// beside the tens of seconds a folder it has not prepared takes.
export const ROOT_GRACE_MS = 2000;
// How long a tool server's sign-in in the browser may take.
export const MCP_SIGN_IN_MS = 300000;
// How long the first prompt into a folder waits for the engine to list the folder's models.
export const FOLDER_READY_MS = 20000;
const FOLDER_POLL_MS = 200;
// How long the stream's events are handed over in one task before the page may draw.
export const EVENT_BUDGET_MS = 8;

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

// A task of its own, soon.
const nextTask = (): Promise<void> => new Promise((resolve) => taskSoon(resolve));

// Folders compare without trailing slashes, with forward slashes, and without the
// "/private" a macOS temporary folder is reported with.
export function sameFolder(a: string | null | undefined, b: string | null | undefined): boolean {
  const norm = (p: string) => folderKey(p).replace(/^\/private(?=\/(var|tmp)\/)/, '');
  return a != null && b != null && norm(a) === norm(b);
}

// Sessions this interface moved to another folder, shared by every client.
export const movedByUser = new Map<string, string>();

const obj = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
const str = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
// "provider/model" of a model reference {providerID, id}.
const modelKey = (v: unknown): string | null => {
  const o = obj(v);
  const provider = str(o.providerID);
  const id = str(o.id);
  return provider && id ? `${provider}/${id}` : null;
};

function base64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

// The engine names a conversation it was given no title for like this (or leaves its title
// empty, which reads the same) until its title generator has named it from its first turn.
export const DEFAULT_TITLE = /^(New|Child) session - /;

// How long a title the person gave is kept against the engine's generated one: that title
// comes from one model request beside the first turn, long done by then.
const KEPT_TITLE_MS = 10 * 60_000;

export function sessionSummary(raw: unknown): SessionSummary {
  const s = obj(raw);
  const time = obj(s.time);
  const created = typeof time.created === 'number' ? time.created : 0;
  const parentId = str(s.parentID) ?? str(s.parentId);
  const metadata = obj(s.metadata);
  const vexa = obj(metadata.vexa);
  const archived = typeof vexa.archived === 'number' ? vexa.archived : typeof time.archived === 'number' ? time.archived : 0;
  const iso = new Date(created).toISOString();
  const model = obj(s.model);
  return {
    id: str(s.id) ?? '',
    title: str(s.title) || (parentId ? `Child session - ${iso}` : `New session - ${iso}`),
    directory: str(obj(s.location).directory) ?? str(s.directory) ?? '',
    ...(parentId ? { parentId } : {}),
    created,
    updated: typeof time.updated === 'number' ? time.updated : created,
    ...(typeof model.id === 'string' && typeof model.providerID === 'string' ? { model: { id: model.id, providerID: model.providerID } } : {}),
    archived,
    metadata,
  };
}

export type SessionFilter = {
  type?: 'all' | 'workflow' | 'experiment' | 'classic';
  archived?: boolean;
  experimentAssistant?: string;
  limit?: number;
  search?: string;
};

// Which sessions a list shows: never help conversations; experiment assistants only when
// asked for by name; workflow sessions only with a run and only for "all" or "workflow".
export function listedSession(s: SessionSummary, filter: SessionFilter): boolean {
  const vexa = obj(s.metadata.vexa);
  const type = filter.type ?? 'all';
  if (vexa.help === true) return false;
  if (filter.experimentAssistant) return vexa.experimentAssistant === filter.experimentAssistant;
  if (vexa.experimentAssistant) return false;
  if (!filter.archived && s.archived) return false;
  const workflow = typeof vexa.workflow === 'string' && vexa.workflow !== '';
  if (workflow) return (type === 'all' || type === 'workflow') && !!vexa.run;
  if (type === 'workflow') return false;
  if (type === 'experiment') return !!vexa.experimentRoot;
  if (type === 'classic') return !vexa.experimentRoot;
  return true;
}

export class EngineClient {
  readonly baseUrl: string;
  readonly directory: string | null;
  private readonly username: string;
  private readonly password: string | null;
  private readonly config?: ConfigAccessor;
  private readonly connectTimeoutMs: number;
  private readonly requestTimeoutMs: number;
  private readonly fetchImpl: Fetch;
  private readonly mutationFetch: Fetch;
  private readonly eventSource: typeof EventSource | null;
  private readonly log: (line: string) => void;

  private status: ClientStatus = 'offline';
  private readonly spentListeners = new Set<() => void>();
  private closed = false;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  // The stream whose events are delivered, and the one opening beside it.
  private stream: StreamHandle | null = null;
  private overlap: Overlap | null = null;
  // Events the old stream delivered during the last hand-over that the new one may still
  // bring; each is dropped once when it does (event ids are unique).
  private handedOver = new Set<string>();
  private readonly eventListeners = new Set<(e: RuntimeEvent) => void>();
  private readonly statusListeners = new Set<(s: ClientStatus) => void>();
  readonly normalizer = new EventNormalizer();
  readonly rootNormalizer = new RootNormalizer(this.normalizer.requestSessions);
  readonly turnRoad: TurnRoad;
  // Open requests raised by turns of the root family, answered there.
  private readonly rootRequests = new Set<string>();
  private root: RootStream | null = null;
  // The `/api` stream `connect` is opening, which the root stream's opening leaves alone.
  private opening: StreamHandle | null = null;
  private rootTimer: ReturnType<typeof setTimeout> | null = null;
  private rootAttempt = 0;
  private rootWasLost = false;
  // Conversations whose running turn went on the `/api` road while the root stream was not
  // open yet: their events come on the `/api` stream, which stays open until they end.
  private readonly apiTurns = new Set<string>();
  private readonly rootWaiters = new Set<() => void>();
  // The road each prompt took, so that a repeat of it takes the same one: the two families
  // keep their messages apart, and a repeat on the other road would be a second turn.
  private readonly promptRoads = new Map<string, TurnRoad>();
  private readonly gapListeners = new Set<(restored: boolean) => void>();

  private readonly owned = new Set<string>();
  private readonly foreign = new Set<string>();
  private readonly held = new Map<string, EngineEvent[]>();
  private readonly boundAgent = new Map<string, string>();
  private readonly boundModel = new Map<string, string>();
  // Where each session created here works and the model it was created with, and the
  // folders (with the model a prompt there needs) the engine is known to serve.
  private readonly sessionPlaces = new Map<string, { folder: string | null; model: string | null }>();
  private readonly servedFolders = new Map<string, Promise<void>>();
  // When each session last showed work and last went idle, as this client saw it: a caller
  // that sent a turn knows it ended once both moved past the moment it sent.
  private readonly times = new Map<string, { busy: number; idle: number }>();
  // Titles the person gave conversations the engine had not named yet (see renameSession).
  private readonly keptTitles = new Map<string, { title: string; until: number }>();
  // Provider id → the OAuth attempt in progress.
  private readonly oauthAttempts = new Map<string, { attemptID: string; mode: string }>();

  constructor(options: EngineClientOptions = {}) {
    this.baseUrl = withoutTrailingSlash(options.baseUrl ?? DEFAULT_BASE_URL);
    this.username = options.username ?? 'opencode';
    this.password = options.password || null;
    this.directory = options.directory || null;
    this.turnRoad = options.turnRoad ?? 'root';
    this.config = options.config;
    this.connectTimeoutMs = options.connectTimeoutMs ?? 5000;
    this.requestTimeoutMs = options.requestTimeoutMs ?? 15000;
    const plain: Fetch = options.fetch ?? ((input, init) => fetch(input, init));
    this.fetchImpl = plain;
    this.mutationFetch = options.mutationFetch ?? plain;
    this.eventSource =
      options.fetch || options.eventSource === null
        ? null
        : (options.eventSource ?? (typeof EventSource === 'undefined' || typeof ReadableStream !== 'undefined' ? null : EventSource));
    const secrets = this.password ? [this.password, base64(`${this.username}:${this.password}`)] : [];
    const log = options.log ?? (() => {});
    this.log = (line) => log(redactForLog(withoutSecrets(line, secrets)));
  }

  getStatus(): ClientStatus {
    return this.status;
  }

  onEvent(listener: (e: RuntimeEvent) => void): () => void {
    this.eventListeners.add(listener);
    return () => this.eventListeners.delete(listener);
  }

  onStatus(listener: (s: ClientStatus) => void): () => void {
    this.statusListeners.add(listener);
    return () => this.statusListeners.delete(listener);
  }

  // Told when the client gives up reconnecting a lost stream, after its last attempt (each
  // failed attempt already reports "error", so the status alone cannot tell).
  onReconnectsSpent(listener: () => void): () => void {
    this.spentListeners.add(listener);
    return () => this.spentListeners.delete(listener);
  }

  private setStatus(status: ClientStatus): void {
    if (status === this.status) return;
    this.status = status;
    // A restarted engine loads every folder anew.
    if (status === 'error' || status === 'offline') this.servedFolders.clear();
    this.log(`status → ${status}`);
    for (const l of this.statusListeners) l(status);
  }

  private authHeader(): Record<string, string> {
    return this.password ? { Authorization: `Basic ${base64(`${this.username}:${this.password}`)}` } : {};
  }

  // Listens for the root family's stream being lost (false) and open again (true): the
  // events of root turns sent in between are lost, as with a lost `/api` stream.
  onStreamGap(listener: (restored: boolean) => void): () => void {
    this.gapListeners.add(listener);
    return () => this.gapListeners.delete(listener);
  }

  // A stream's address: the `/api` family's, which tells whether the engine is there, or the
  // root family's of the client's folder. The engine accepts the credentials as
  // `auth_token`, which an event-source object cannot send as a header.
  eventUrl(family: 'api' | 'root' = 'api'): string {
    const query = new URLSearchParams();
    if (family === 'root' && this.directory) query.set('directory', this.directory);
    if (this.password) query.set('auth_token', base64(`${this.username}:${this.password}`));
    const path = family === 'root' ? ROUTES.rootEvent.path({}) : ROUTES.event.path();
    const qs = query.toString();
    return `${this.baseUrl}${path}${qs ? `?${qs}` : ''}`;
  }

  // One request of the route table. Answers that are not JSON fail with the operation's
  // message: this engine answers an unknown path with 200 and an HTML page, which must
  // never read as success.
  async request<N extends RouteName>(
    name: N,
    params: RouteParams<N>,
    options: { signal?: AbortSignal; message?: string; location?: string | null; timeoutMs?: number; timeoutMessage?: string } = {},
  ): Promise<unknown> {
    const route = ROUTES[name] as unknown as {
      method: string;
      path: (p: unknown) => string;
      query?: (p: unknown) => Record<string, string | number | undefined>;
      body?: (p: unknown) => unknown;
      dir?: boolean;
      message: string;
    };
    const message = options.message ?? route.message;
    const query = new URLSearchParams();
    for (const [k, v] of Object.entries(route.query?.(params) ?? {})) if (v !== undefined) query.set(k, String(v));
    const location = options.location !== undefined ? options.location : this.directory;
    if (route.dir && location) query.set('location[directory]', location);
    const qs = query.toString();
    const url = `${this.baseUrl}${route.path(params)}${qs ? `?${qs}` : ''}`;
    const headers: Record<string, string> = { Accept: 'application/json', ...this.authHeader() };
    const body = route.body?.(params);
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    const timeout = new AbortController();
    const timer = setTimeout(() => timeout.abort(), options.timeoutMs ?? this.requestTimeoutMs);
    const caller = options.signal;
    const onAbort = () => timeout.abort();
    caller?.addEventListener('abort', onAbort);
    if (caller?.aborted) throw caller.reason ?? new DOMException('The operation was aborted.', 'AbortError');
    const send = route.method === 'GET' ? this.fetchImpl : this.mutationFetch;
    let response: Response;
    let text: string;
    try {
      response = await send(url, {
        method: route.method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: timeout.signal,
      });
      text = await response.text();
    } catch (error) {
      if (caller?.aborted) throw caller.reason ?? error;
      // A call given its own time bound waits on the person, not on the engine: running out
      // of it says nothing about the engine being away.
      if (timeout.signal.aborted) throw options.timeoutMessage ? new Error(options.timeoutMessage) : unreachable('Timed out waiting for OpenCode');
      throw unreachable(`${message} (${error instanceof Error ? error.message : String(error)})`);
    } finally {
      clearTimeout(timer);
      caller?.removeEventListener('abort', onAbort);
    }
    if (!response.ok) {
      let engine = '';
      try {
        const parsed = obj(JSON.parse(text));
        engine = str(obj(parsed.data).message) ?? str(parsed.message) ?? bodyMessage(parsed);
      } catch {
        engine = '';
      }
      throw new ApiError(message, response.status, engine || undefined);
    }
    if ([204, 205, 304].includes(response.status) || text.trim() === '') return null;
    const type = response.headers.get('content-type') ?? '';
    if (/text\/html/i.test(type)) throw new ApiError(message, response.status, 'the runtime does not offer this');
    try {
      return JSON.parse(text);
    } catch {
      throw new ApiError(message, response.status, 'the runtime answered something other than JSON');
    }
  }

  private async data<N extends RouteName>(name: N, params: RouteParams<N>, message?: string): Promise<unknown> {
    const answer = obj(await this.request(name, params, { message }));
    return 'data' in answer ? answer.data : answer;
  }

  // ---- the stream ----

  // Opens the event stream. With a stream already open the new one is opened first and
  // the old one is closed only once the new one has caught up with it (see `Overlap`), so
  // a reconnect loses no event; a new stream that cannot open leaves the old one in place.
  async connect(): Promise<void> {
    this.closed = false;
    if (this.reconnectTimer) {
      clearTimeout(this.reconnectTimer);
      this.reconnectTimer = null;
    }
    const previous = this.status === 'ready' && this.stream ? this.stream : null;
    // On the root road an open root stream carries the turns: the client stays ready while
    // the `/api` stream opens again.
    const carried = !previous && this.status === 'ready' && this.rootCarries();
    // Whatever made the caller reconnect may have reloaded the engine's folders.
    this.servedFolders.clear();
    this.overlap?.handle.close();
    this.overlap = null;
    if (!previous) {
      this.stream?.close();
      this.stream = null;
      if (!carried) this.setStatus('connecting');
    }
    this.log(`connect → ${this.baseUrl}${previous ? ' (beside the open stream)' : ''}`);
    const handle: StreamHandle = { close: () => {} };
    if (previous) this.overlap = { handle, opened: false, seen: new Set(), waiting: [], timer: null, previousLost: false };
    else this.stream = handle;
    const sink: StreamSink = {
      url: this.eventUrl(),
      openTimeoutMs: this.connectTimeoutMs,
      live: () => this.live(handle),
      opened: () => this.opened(handle),
      lost: () => this.streamLost(handle),
      event: (event) => this.delivered(handle, event),
    };
    this.opening = handle;
    try {
      await this.openStream(handle, sink);
      this.opening = null;
      this.log('connect OK');
      if (this.rootCarries()) this.letApiStreamGo();
      else this.openRoot();
    } catch (error) {
      if (this.opening === handle) this.opening = null;
      const text = error instanceof Error ? error.message : String(error);
      this.log(`connect FAILED: ${text}`);
      if (this.overlap?.handle === handle) {
        const lost = this.overlap.previousLost;
        this.overlap = null;
        if (lost && !this.closed) this.setStatus('error');
      } else if (this.stream === handle) this.stream = null;
      if (!previous && !carried && !this.closed) this.setStatus('error');
      throw error;
    }
  }

  private live(handle: StreamHandle): boolean {
    return !this.closed && (this.stream === handle || this.overlap?.handle === handle);
  }

  private opened(handle: StreamHandle): void {
    const overlap = this.overlap;
    if (overlap?.handle !== handle) {
      this.setStatus('ready');
      return;
    }
    overlap.opened = true;
    // A stream already lost, or a quiet engine that sends nothing to compare: the new
    // stream takes over now, or once the old one had time to hand over what was under
    // way.
    if (overlap.previousLost || !this.stream) this.takeOver();
    else overlap.timer = setTimeout(() => this.takeOver(), OVERLAP_MS);
    this.setStatus('ready');
  }

  // One event of one of the open streams. While a new stream opens, the old one goes on
  // delivering and the new one's events wait; the first event both streams have carried
  // shows that the old one delivered everything sent before the new one was open, and the
  // new one takes over with the events it holds that the old one did not give.
  private delivered(handle: StreamHandle, event: EngineEvent): void {
    const overlap = this.overlap;
    if (overlap && handle === this.stream) {
      if (event.id) {
        overlap.seen.add(event.id);
        this.receive(event);
        if (overlap.waiting.some((e) => e.id === event.id)) this.takeOver();
        return;
      }
      this.receive(event);
      return;
    }
    if (overlap && handle === overlap.handle) {
      overlap.waiting.push(event);
      if (overlap.opened && event.id && overlap.seen.has(event.id)) this.takeOver();
      return;
    }
    if (handle !== this.stream) return;
    if (event.id && this.handedOver.has(event.id)) {
      // The old stream gave this one before the new stream got to it.
      this.handedOver.delete(event.id);
      return;
    }
    this.receive(event);
  }

  private takeOver(): void {
    const overlap = this.overlap;
    if (!overlap || !overlap.opened) return;
    if (overlap.timer) clearTimeout(overlap.timer);
    this.overlap = null;
    this.stream?.close();
    this.stream = overlap.handle;
    this.handedOver = overlap.seen;
    for (const event of overlap.waiting) this.delivered(overlap.handle, event);
  }

  private streamLost(stream: StreamHandle): void {
    if (this.closed) return;
    if (this.overlap?.handle === stream) {
      // The new stream ended before it took over: the old one stays.
      if (this.overlap.timer) clearTimeout(this.overlap.timer);
      const lost = this.overlap.previousLost;
      this.overlap = null;
      if (lost) this.reconnectAfterLoss();
      return;
    }
    if (this.stream !== stream) return;
    this.stream = null;
    // The engine ends every `/api` stream while a root turn streams. With the root stream
    // open the turns need no other: the `/api` one is let go (see `letApiStreamGo`), and
    // opened again only when the root stream is lost too or the caller reconnects.
    if (!this.overlap && this.rootCarries() && this.apiTurns.size === 0) {
      this.log('api stream ended beside the root stream');
      return;
    }
    if (this.overlap) {
      // The new stream is on its way; it takes over as soon as it is open.
      this.overlap.previousLost = true;
      if (this.overlap.opened) this.takeOver();
      return;
    }
    this.reconnectAfterLoss();
  }

  // A lost stream is reconnected at once: the client goes from "ready" straight to
  // "connecting", never "offline". The engine ends every open stream at times in the middle
  // of a session, and the store shows such a quick reconnect as ready, while "offline"
  // would refuse the next prompt as not connected. The events sent in between are still
  // lost, which the store counts as a gap. The engine may have restarted, so the folders it
  // served are asked for again.
  private reconnectAfterLoss(): void {
    this.servedFolders.clear();
    this.reconnectSoon(0);
  }

  private openStream(handle: StreamHandle, sink: StreamSink): Promise<void> {
    return this.eventSource ? this.openEventSource(this.eventSource, handle, sink) : this.openFetchStream(handle, sink);
  }

  private openEventSource(Source: typeof EventSource, handle: StreamHandle, sink: StreamSink): Promise<void> {
    return new Promise((resolve, reject) => {
      const source = new Source(sink.url);
      handle.close = () => source.close();
      let opened = false;
      const timer = setTimeout(() => {
        source.close();
        reject(new Error('Timed out opening OpenCode event stream'));
      }, sink.openTimeoutMs);
      source.onopen = () => {
        opened = true;
        clearTimeout(timer);
        if (!sink.live()) {
          source.close();
          reject(new Error('Could not open OpenCode event stream'));
          return;
        }
        sink.opened();
        resolve();
      };
      source.onerror = () => {
        source.close();
        if (!opened) {
          clearTimeout(timer);
          reject(new Error('Could not open OpenCode event stream'));
        } else sink.lost();
      };
      source.onmessage = (m: MessageEvent) => {
        const event = parseEvent(String(m.data));
        if (event && sink.live()) sink.event(event);
      };
    });
  }

  private async openFetchStream(handle: StreamHandle, sink: StreamSink): Promise<void> {
    const abort = new AbortController();
    handle.close = () => abort.abort();
    const timer = setTimeout(() => abort.abort(), sink.openTimeoutMs);
    let response: Response;
    try {
      response = await this.fetchImpl(sink.url, {
        headers: { Accept: 'text/event-stream', ...this.authHeader() },
        signal: abort.signal,
      });
    } catch {
      clearTimeout(timer);
      throw new Error(abort.signal.aborted && !this.closed ? 'Timed out opening OpenCode event stream' : 'Could not open OpenCode event stream');
    }
    clearTimeout(timer);
    if (!response.ok || !response.body) throw new Error(`OpenCode ${new URL(sink.url).pathname} returned ${response.status}`);
    if (!sink.live()) {
      abort.abort();
      throw new Error('Could not open OpenCode event stream');
    }
    sink.opened();
    void this.readBody(response.body, sink);
  }

  private async readBody(body: ReadableStream<Uint8Array>, sink: StreamSink): Promise<void> {
    const reader = body.getReader();
    const decoder = new TextDecoder();
    const frames = new FrameReader();
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        if (!sink.live()) return;
        let slice = now();
        for (const event of frames.push(decoder.decode(value, { stream: true }))) {
          if (!sink.live()) return;
          sink.event(event);
          // A burst (a long reply sends thousands of deltas, and a chunk holds hundreds) is
          // handed over in slices, between which the page draws; the next chunk is read
          // only once this one is all delivered, so the order stays.
          if (now() - slice > EVENT_BUDGET_MS) {
            await nextTask();
            slice = now();
          }
        }
      }
    } catch {
      // A broken stream is handled below like an ended one.
    }
    if (sink.live()) sink.lost();
  }

  // Opens the root family's stream when the root road has none open or opening. A stream
  // that does not open is asked for again after a pause, a lost one at once. Its events
  // enter like the `/api` stream's (they carry their family's shape).
  private openRoot(): void {
    if (this.turnRoad !== 'root' || this.closed || this.root || this.rootTimer) return;
    const handle: StreamHandle = { close: () => {} };
    const stream: RootStream = { handle, open: false };
    this.root = stream;
    const live = () => !this.closed && this.root === stream;
    const sink: StreamSink = {
      url: this.eventUrl('root'),
      openTimeoutMs: ROOT_STREAM_MS,
      live,
      opened: () => {
        stream.open = true;
        this.rootAttempt = 0;
        this.log('root stream open');
        this.letApiStreamGo();
        for (const waiter of [...this.rootWaiters]) waiter();
        if (this.rootWasLost) {
          this.rootWasLost = false;
          for (const l of this.gapListeners) l(true);
        }
      },
      lost: () => {
        if (!live()) return;
        this.root = null;
        this.log('root stream lost');
        if (!this.rootWasLost) {
          this.rootWasLost = true;
          for (const l of this.gapListeners) l(false);
        }
        // Without the `/api` stream either, the engine may be gone: the client reconnects.
        if (!this.stream && !this.overlap) this.reconnectAfterLoss();
        this.retryRoot(0);
      },
      event: (event) => this.receive(event),
    };
    this.openStream(handle, sink).catch((error) => {
      if (!live()) return;
      this.root = null;
      this.log(`root stream FAILED: ${error instanceof Error ? error.message : String(error)}`);
      this.retryRoot(this.rootAttempt + 1);
    });
  }

  // With the root stream open the `/api` one is closed: the engine ends it during every
  // root turn anyway, and each open stream holds one of the few connections a browser
  // keeps to the engine's address (every folder client has its own streams).
  private letApiStreamGo(): void {
    if (this.overlap || !this.stream || this.stream === this.opening || !this.rootCarries() || this.apiTurns.size > 0) return;
    this.stream.close();
    this.stream = null;
  }

  // Whether a turn sent now takes the root road (the root stream is open).
  rootRoadOpen(): boolean {
    return this.rootCarries();
  }

  private rootCarries(): boolean {
    return this.turnRoad === 'root' && !!this.root?.open;
  }

  private retryRoot(n: number): void {
    if (this.closed || this.rootTimer) return;
    this.rootAttempt = n;
    this.rootTimer = setTimeout(() => {
      this.rootTimer = null;
      this.openRoot();
    }, reconnectDelay(n));
  }

  // Resolves once the root stream is open or after `ms`, whichever comes first.
  private async rootStreamWithin(ms: number, signal?: AbortSignal): Promise<void> {
    if (this.rootCarries()) return;
    this.openRoot();
    await new Promise<void>((resolve, reject) => {
      const finish = () => {
        clearTimeout(timer);
        signal?.removeEventListener('abort', aborted);
        this.rootWaiters.delete(done);
      };
      const done = () => {
        finish();
        resolve();
      };
      const aborted = () => {
        finish();
        reject(signal?.reason ?? new DOMException('The operation was aborted.', 'AbortError'));
      };
      const timer = setTimeout(done, ms);
      if (signal?.aborted) {
        aborted();
        return;
      }
      signal?.addEventListener('abort', aborted);
      this.rootWaiters.add(done);
    });
  }

  // Resolves once the `/api` stream is open, so that a turn's events have a stream to
  // arrive on (a client made for a folder a moment ago is still opening it); it refuses
  // after as long as the engine may take to prepare a folder it has not served yet, before
  // anything was sent.
  private async streamReady(signal?: AbortSignal): Promise<void> {
    if (this.status === 'ready') return;
    if (this.status !== 'connecting' && !this.reconnectTimer && !this.closed) this.connect().catch(() => {});
    await new Promise<void>((resolve, reject) => {
      const finish = () => {
        clearTimeout(timer);
        signal?.removeEventListener('abort', aborted);
        off();
      };
      const off = this.onStatus((status) => {
        if (status !== 'ready') return;
        finish();
        resolve();
      });
      const aborted = () => {
        finish();
        reject(signal?.reason ?? new DOMException('The operation was aborted.', 'AbortError'));
      };
      const timer = setTimeout(
        () => {
          finish();
          reject(unreachable('Timed out waiting for OpenCode'));
        },
        Math.max(this.requestTimeoutMs, ROOT_STREAM_MS),
      );
      if (signal?.aborted) {
        aborted();
        return;
      }
      signal?.addEventListener('abort', aborted);
    });
  }

  // Schedules attempt n of a reconnect; a failed attempt schedules the next one until the
  // eighth, after which the client reports "error".
  reconnectSoon(n: number): void {
    if (this.closed || this.reconnectTimer) return;
    this.setStatus('connecting');
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      if (this.closed) return;
      this.connect().catch(() => {
        if (this.closed) return;
        if (n + 1 < RECONNECT_ATTEMPTS) this.reconnectSoon(n + 1);
        else {
          this.setStatus('error');
          this.log(`stream not reconnected after ${RECONNECT_ATTEMPTS} attempts`);
          for (const l of this.spentListeners) l();
        }
      });
    }, reconnectDelay(n));
  }

  close(): void {
    this.closed = true;
    if (this.reconnectTimer) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    if (this.overlap) {
      if (this.overlap.timer) clearTimeout(this.overlap.timer);
      this.overlap.handle.close();
      this.overlap = null;
    }
    this.stream?.close();
    this.stream = null;
    this.handedOver = new Set();
    if (this.rootTimer) clearTimeout(this.rootTimer);
    this.rootTimer = null;
    this.root?.handle.close();
    this.root = null;
    this.setStatus('offline');
  }

  // ---- events ----

  // Engine events from the stream (or a recorded one) enter here.
  receive(event: EngineEvent): void {
    if (!this.directory) {
      this.emit(event);
      return;
    }
    const d = obj(event.data ?? event.properties);
    const sessionId = str(d.sessionID) ?? str(obj(d.form).sessionID);
    const location = str(event.location?.directory);
    if (!sessionId) {
      if (!location || sameFolder(location, this.directory)) this.emit(event);
      return;
    }
    const moved = movedByUser.get(sessionId);
    if (moved !== undefined) {
      if (sameFolder(moved, this.directory)) this.emit(event);
      return;
    }
    if (location && sameFolder(location, this.directory)) {
      this.owned.add(sessionId);
      this.foreign.delete(sessionId);
    }
    const waiting = this.held.get(sessionId);
    if (waiting) {
      waiting.push(event);
      return;
    }
    if (this.owned.has(sessionId)) this.emit(event);
    else if (!this.foreign.has(sessionId)) {
      this.held.set(sessionId, [event]);
      void this.lookUp(sessionId);
    }
  }

  private async lookUp(sessionId: string): Promise<void> {
    let mine = true;
    try {
      const info = sessionSummary(await this.request('sessionInfo', { id: sessionId }));
      mine = !info.directory || sameFolder(info.directory, this.directory) || (info.parentId !== undefined && this.owned.has(info.parentId));
    } catch {
      mine = true;
    }
    (mine ? this.owned : this.foreign).add(sessionId);
    const events = this.held.get(sessionId) ?? [];
    this.held.delete(sessionId);
    for (const event of events) this.receive(event);
  }

  private emit(event: EngineEvent): void {
    const root = isRootEvent(event);
    if (root && event.type === 'permission.asked') this.rootRequests.add(str(obj(event.properties).id) ?? '');
    if (root && event.type === 'question.asked') this.rootRequests.add(str(obj(event.properties).id) ?? '');
    // A title the person gave that is about to be written again is not shown in between.
    const rewritten = root && event.type === 'session.updated' && this.keepTitle(obj(obj(event.properties).info));
    for (const runtime of root ? this.rootNormalizer.normalize(event) : this.normalizer.normalize(event)) {
      if (rewritten && runtime.type === 'session.titled') continue;
      this.noteTimes(runtime);
      if (runtime.type === 'session.idle' && this.apiTurns.delete(runtime.sessionId) && this.apiTurns.size === 0) this.letApiStreamGo();
      const quiet =
        runtime.type === 'text.updated' ||
        runtime.type === 'reasoning.updated' ||
        (runtime.type === 'tool.updated' && (runtime.status === 'running' || runtime.status === 'pending'));
      if (!quiet) {
        const session = 'sessionId' in runtime ? runtime.sessionId : '';
        const extra = runtime.type === 'error' ? `: ${runtime.message}` : '';
        this.log(`event ← ${runtime.type} ${session}${extra}`);
      }
      for (const l of this.eventListeners) l(runtime);
    }
  }

  private noteTimes(runtime: RuntimeEvent): void {
    if (runtime.type === 'catalog.updated') return;
    const id = runtime.sessionId;
    const busy =
      runtime.type === 'text.updated' ||
      runtime.type === 'reasoning.updated' ||
      runtime.type === 'tool.updated' ||
      runtime.type === 'step.updated' ||
      runtime.type === 'message.usage' ||
      runtime.type === 'question.asked' ||
      runtime.type === 'permission.asked' ||
      runtime.type === 'user.delivered' ||
      runtime.type === 'error';
    if (!busy && runtime.type !== 'session.idle') return;
    const now = Date.now();
    const at = this.times.get(id) ?? { busy: 0, idle: 0 };
    // The idle mark is never earlier than the busy mark of the same moment.
    this.times.set(id, busy ? { ...at, busy: now } : { ...at, idle: Math.max(now, at.busy) });
    if (this.times.size > 500) this.times.delete(this.times.keys().next().value as string);
  }

  // The last busy and idle times of a session (ms; 0 when this client saw none).
  sessionTimes(id: string): { busy: number; idle: number } {
    return { ...(this.times.get(id) ?? { busy: 0, idle: 0 }) };
  }

  // ---- sessions ----

  async createSession(title?: string, meta?: Record<string, unknown>, model?: ModelRef): Promise<string> {
    const data = obj(await this.data('createSession', { directory: this.directory ?? undefined, model }));
    const id = str(data.id);
    if (!id) throw new ApiError('Failed to create session', 200, 'the runtime gave no session id');
    this.owned.add(id);
    this.sessionPlaces.set(id, { folder: this.directory, model: modelKey(model) ?? modelKey(data.model) });
    if (title || meta) {
      const patch: SessionPatch = {};
      if (title) patch.title = title;
      if (meta) patch.metadata = { vexa: meta };
      await this.request('patchSession', { id, patch, message: 'Failed to create session' }, { message: 'Failed to create session' });
    }
    return id;
  }

  async sessionInfo(id: string): Promise<SessionSummary> {
    return sessionSummary(await this.request('sessionInfo', { id }));
  }

  // Renames a conversation. The engine's title generator runs beside a conversation's first
  // turn and writes its title over whatever the conversation is called when it answers, so
  // a conversation renamed while it still had the engine's default title keeps the
  // person's title: when the engine's own lands, the person's is written again.
  async renameSession(id: string, title: string): Promise<void> {
    const message = 'Failed to rename session';
    const before = await this.request('sessionInfo', { id }, { message }).catch(() => null);
    const untitled = before !== null && !obj(before).parentID && DEFAULT_TITLE.test(sessionSummary(before).title);
    const watching = this.keptTitles.has(id);
    if (untitled) this.keptTitles.set(id, { title, until: Date.now() + KEPT_TITLE_MS });
    else this.keptTitles.delete(id);
    await this.request('patchSession', { id, patch: { title }, message: '' }, { message });
    if (untitled && !watching) this.watchKeptTitle(id);
  }

  // The engine's new name comes as an event on the folder's root stream, which this client
  // may not have open for the conversation's folder: the title is also read again now and
  // then (after half a second, then half as long again each time, at most 30 s apart)
  // while it is kept.
  private watchKeptTitle(id: string): void {
    let delay = 500;
    const check = async () => {
      if (this.closed || !this.keptTitles.has(id)) return;
      const info = await this.request('sessionInfo', { id }).catch(() => null);
      if (info !== null) this.keepTitle(obj(info));
      if (this.closed || !this.keptTitles.has(id)) return;
      delay = Math.min(delay * 1.5, 30_000);
      setTimeout(() => void check(), delay);
    };
    setTimeout(() => void check(), delay);
  }

  // A conversation's new name from the engine: one that replaces a title the person gave
  // while the engine's was still to come is the generated title, and the person's is
  // written again (once: a later rename by anyone stands).
  private keepTitle(info: Record<string, unknown>): boolean {
    const id = str(info.id) ?? '';
    const kept = this.keptTitles.get(id);
    if (!kept) return false;
    const title = str(info.title) ?? '';
    if (Date.now() > kept.until) {
      this.keptTitles.delete(id);
      return false;
    }
    if (title === kept.title || !title || DEFAULT_TITLE.test(title)) return false;
    this.keptTitles.delete(id);
    void this.request('patchSession', { id, patch: { title: kept.title }, message: '' }, { message: 'Failed to rename session' }).then(
      () => this.log(`rename: the engine named ${id} after it was renamed; the given title is written again`),
      (error) => this.log(`rename: ${id} kept the engine's title: ${error instanceof Error ? error.message : String(error)}`),
    );
    return true;
  }

  private async patchVexa(id: string, change: Record<string, unknown>, message: string): Promise<void> {
    const current = await this.request('sessionInfo', { id }, { message });
    const metadata = obj(obj(current).metadata);
    const vexa = { ...obj(metadata.vexa), ...change };
    for (const [k, v] of Object.entries(vexa)) if (v === undefined || v === null) delete vexa[k];
    await this.request('patchSession', { id, patch: { metadata: { ...metadata, vexa } }, message }, { message });
  }

  setSessionArchived(id: string, on: boolean): Promise<void> {
    return this.patchVexa(id, { archived: on ? Date.now() : undefined }, 'Failed to archive the session');
  }

  setSessionSpace(id: string, space: string | null): Promise<void> {
    return this.patchVexa(id, { space: space ?? undefined }, 'Failed to change conversation space');
  }

  async deleteSession(id: string): Promise<void> {
    await this.request('deleteSession', { id });
  }

  // Forks a conversation: its events up to the user message `before` (all of them without
  // it) are written again as a new conversation, under new ids, through the engine's event
  // log. The engine's own fork route copies nothing into the history the model reads.
  async forkSession(id: string, before?: string): Promise<string> {
    const message = 'Failed to fork session';
    const others = await this.querySessions({ limit: 200, archived: true }).catch(() => [] as SessionSummary[]);
    const known: Record<string, number> = {};
    for (const s of others) if (s.id !== id) known[s.id] = 2147483647;
    const raw = await this.request('syncHistory', { directory: this.directory ?? undefined, known });
    const rows = (Array.isArray(raw) ? raw : []).map(obj).filter((r) => r.aggregate_id === id);
    rows.sort((a, b) => Number(a.seq) - Number(b.seq));
    const first = str(rows[0]?.type);
    if (first !== FORK_FIRST_EVENT) {
      throw new Error(`${message} (the runtime's history starts with ${first ?? 'nothing'}, which this version cannot copy)`);
    }
    // An event of the `/api` family names its message as `messageID`; one of the root
    // family carries the message itself, or the part naming it.
    const names = (r: Record<string, unknown>) => {
      const d = obj(r.data);
      return d.messageID === before || obj(d.info).id === before || obj(d.part).messageID === before;
    };
    const cut = before ? rows.findIndex(names) : -1;
    const kept = cut >= 0 ? rows.slice(0, cut) : rows;
    const fork = newSessionId();
    const renamed = new Map<string, string>([[id, fork]]);
    const rename = (v: unknown): unknown => {
      if (typeof v === 'string') {
        const known = renamed.get(v);
        if (known) return known;
        const m = /^(msg|prt)_/.exec(v);
        if (!m) return v;
        const fresh = m[1] === 'msg' ? messageId() : partId();
        renamed.set(v, fresh);
        return fresh;
      }
      if (Array.isArray(v)) return v.map(rename);
      if (v && typeof v === 'object') return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, rename(x)]));
      return v;
    };
    const events: LogEvent[] = kept.map((r, seq) => ({ id: eventId(), aggregateID: fork, seq, type: str(r.type) ?? '', data: obj(rename(r.data)) }));
    const info = obj(obj(events[0].data).info);
    const directory = str(info.directory) ?? this.directory ?? '';
    const answer = obj(await this.request('syncReplay', { directory, events }));
    const made = str(answer.sessionID) ?? fork;
    this.owned.add(made);
    const place = this.sessionPlaces.get(id);
    this.sessionPlaces.set(made, { folder: directory || this.directory, model: place?.model ?? null });
    return made;
  }

  // Moves a conversation to another folder. Its events then carry the new folder, so every
  // client follows it there (`movedByUser`), and its next prompt waits until the new folder
  // lists the conversation's model, as a first prompt into any folder does.
  async moveSession(id: string, directory: string): Promise<void> {
    await this.request('moveSession', { id, directory });
    movedByUser.set(id, directory);
    const place = this.sessionPlaces.get(id);
    this.sessionPlaces.set(id, { folder: directory, model: place?.model ?? null });
    if (this.directory && !sameFolder(directory, this.directory)) this.owned.delete(id);
  }

  // This engine keeps no session goals (see `UNROUTED`): the goal chip says so.
  async getGoal(_id?: string): Promise<never> {
    throw new Error('Failed to read the goal (this runtime has no goals)');
  }

  async updateGoal(_id?: string, _text?: string): Promise<never> {
    throw new Error('Failed to set the goal (this runtime has no goals)');
  }

  // This engine has no route for stored parts (see `UNROUTED`); callers log the refusal.
  async appendTextPart(_id?: string, _messageID?: string, _text?: string, _partID?: string, _source?: string): Promise<string> {
    throw new Error('Failed to save a message part (this runtime cannot store message parts)');
  }

  async querySessions(filter: SessionFilter = {}): Promise<SessionSummary[]> {
    const limit = filter.limit ?? 200;
    // The engine prepares the folder of its root family at that family's first request
    // (tens of seconds after a fresh start), so the list may wait longer than other calls.
    const raw = await this.request('listSessions', { limit, search: filter.search }, { timeoutMs: Math.max(this.requestTimeoutMs, ROOT_LIST_MS) });
    const rows = Array.isArray(raw) ? raw : Array.isArray(obj(raw).data) ? (obj(raw).data as unknown[]) : [];
    const out: SessionSummary[] = [];
    const seen = new Set<string>();
    for (const row of rows) {
      const s = sessionSummary(row);
      if (!s.id || seen.has(s.id)) continue;
      seen.add(s.id);
      if (this.directory && sameFolder(s.directory, this.directory)) this.owned.add(s.id);
      if (listedSession(s, filter)) out.push(s);
    }
    return out.sort((a, b) => b.updated - a.updated);
  }

  listSessions(): Promise<SessionSummary[]> {
    return this.querySessions({ limit: 200 });
  }

  async activeSessions(): Promise<Set<string>> {
    const data = obj(await this.data('activeSessions', undefined as never));
    const active = new Set(Object.keys(data));
    if (this.turnRoad === 'root') {
      const status = obj(await this.request('rootStatus', { directory: this.directory ?? undefined }));
      for (const [id, s] of Object.entries(status)) if (obj(s).type !== 'idle') active.add(id);
    }
    return active;
  }

  // The folder a root-family request about a session names.
  private folderOf(id: string, folder?: string | null): string | undefined {
    return this.sessionPlaces.get(id)?.folder ?? (folder || this.directory) ?? undefined;
  }

  async getMessages(id: string, open = false): Promise<HistoryMessage[]> {
    const entries: unknown[] = [];
    let cursor: string | undefined;
    const seen = new Set<string>();
    for (let page = 0; page < 1000; page += 1) {
      const answer = obj(await this.request('messages', { id, cursor }));
      const rows = Array.isArray(answer.data) ? answer.data : [];
      let added = 0;
      for (const row of rows) {
        const rid = str(obj(row).id) ?? '';
        if (seen.has(rid)) continue;
        seen.add(rid);
        entries.push(row);
        added += 1;
      }
      const next = str(obj(answer.cursor).next);
      if (rows.length < 200 || !next || added === 0) break;
      cursor = next;
    }
    const api = historyFromWire(entries, open);
    if (this.turnRoad !== 'root') return api;
    // A conversation may hold turns of both families: those sent before turns took the
    // root road, and the root family's own. They are shown in the order they were made.
    const root = await this.rootHistory(id);
    if (open) {
      const last = [...root].reverse().find((m) => m.role === 'assistant');
      if (last) delete last.completed;
    }
    if (!api.length) return root;
    return [...api, ...root].sort((a, b) => a.created - b.created);
  }

  // The root family's messages of a conversation, without those a revert set aside
  // (message ids sort in the order the messages were made).
  private async rootHistory(id: string): Promise<HistoryMessage[]> {
    const directory = this.folderOf(id);
    // The engine answers a folder's root requests only once it has prepared the folder, as
    // for the conversation list (a page opened right after a start reads its history then).
    const timeoutMs = Math.max(this.requestTimeoutMs, ROOT_LIST_MS);
    const [rows, info] = await Promise.all([
      this.request('rootMessages', { id, directory }, { timeoutMs }),
      this.request('sessionInfo', { id }, { timeoutMs }),
    ]);
    const revertedFrom = str(obj(obj(info).revert).messageID);
    const all = historyFromRoot(Array.isArray(rows) ? rows : []);
    return revertedFrom ? all.filter((m) => m.id < revertedFrom) : all;
  }

  // Rolls the conversation back to before the message `messageID`, with the file changes of
  // what is dropped. The engine's revert boundary keeps the message it is set on and drops
  // only what follows, so the boundary goes on the message before; the first message has
  // none and stays (only what followed it is dropped). Answers whether it stayed.
  async revert(id: string, messageID: string): Promise<{ kept: boolean }> {
    const rootIds = new Set<string>();
    if (this.turnRoad === 'root') {
      const root = await this.rootHistory(id);
      for (const m of root) rootIds.add(m.id);
      // A message of the root family, or an earlier one of the `/api` family with root turns
      // after it: the root family sets aside its first message from there on.
      const at = root.find((m) => m.id === messageID) ?? (await this.apiMessageAt(id, messageID, root));
      if (at) {
        await this.request('rootRevert', { id, directory: this.folderOf(id), messageID: at.id });
        if (at.id === messageID) return { kept: false };
      }
    }
    const messages = (await this.getMessages(id)).filter((m) => !rootIds.has(m.id));
    const at = messages.findIndex((m) => m.id === messageID);
    const before = at > 0 ? messages[at - 1].id : null;
    await this.request('revertStage', { id, messageID: before ?? messageID });
    await this.request('revertCommit', { id });
    return { kept: before === null };
  }

  async unrevert(id: string): Promise<void> {
    if (this.turnRoad === 'root') await this.request('rootUnrevert', { id, directory: this.folderOf(id) });
    await this.request('revertClear', { id });
  }

  // The first root-family message made after the `/api` message `messageID`, when there is
  // such a message.
  private async apiMessageAt(id: string, messageID: string, root: HistoryMessage[]): Promise<HistoryMessage | undefined> {
    const all = await this.getMessages(id);
    const at = all.find((m) => m.id === messageID);
    if (!at) return undefined;
    return root.find((m) => m.created >= at.created);
  }

  async abortSession(id: string): Promise<void> {
    if (this.turnRoad === 'root' && !this.apiTurns.has(id)) await this.request('rootAbort', { id, directory: this.folderOf(id) });
    else await this.request('interrupt', { id });
  }

  // `model` ("provider/model") writes the summary; without it the engine's bound model does.
  // This engine answers 503 to a compaction; that is said plainly rather than as a status.
  async compactSession(id: string, model?: string): Promise<void> {
    if (model) await this.bindModel(id, model);
    try {
      await this.request('compact', { id });
    } catch (error) {
      if (error instanceof ApiError && error.status === 503) throw new Error(COMPACT_UNAVAILABLE);
      throw error;
    }
  }

  // ---- turns ----

  async bindAgent(id: string, agent: string): Promise<void> {
    if (this.boundAgent.get(id) === agent) return;
    await this.request('bindAgent', { id, agent });
    this.boundAgent.set(id, agent);
  }

  async bindModel(id: string, model: string, variant?: string): Promise<void> {
    const key = `${model}#${variant ?? ''}`;
    if (this.boundModel.get(id) === key) return;
    const slash = model.indexOf('/');
    if (slash <= 0) throw new Error(`Failed to select the model (${model} is not "provider/model")`);
    const ref: ModelRef = { providerID: model.slice(0, slash), id: model.slice(slash + 1), ...(variant ? { variant } : {}) };
    await this.request('bindModel', { id, model: ref });
    this.boundModel.set(id, key);
  }

  async bindTurn(id: string, agent?: string, model?: string, variant?: string): Promise<void> {
    if (agent) await this.bindAgent(id, agent);
    if (model) await this.bindModel(id, model, variant);
  }

  // Sends a prompt. The message id is part of the request, so a repeat of the same request
  // is admitted once by the engine; callers that retry pass the id of the first attempt.
  async sendPrompt(
    id: string,
    text: string,
    options: {
      messageID?: string;
      files?: PromptFile[];
      delivery?: 'steer' | 'queue';
      noReply?: boolean;
      signal?: AbortSignal;
      // Context for this turn only, given to the agent beside the message, not inside it.
      systemContext?: string;
      // The session's folder when the caller knows it; else the client's own.
      folder?: string | null;
      // Runs after every wait, just before the request leaves; a refusal sends nothing.
      beforeSend?: () => Promise<void>;
      // The road this turn must take; without it the client chooses (see below).
      road?: TurnRoad;
    } = {},
  ): Promise<string> {
    const messageID = options.messageID ?? messageId();
    this.log(`turn → ${id}`);
    await this.whenServed(id, options.signal, options.folder);
    await this.streamReady(options.signal);
    if (this.turnRoad === 'root' && !options.road && !this.promptRoads.has(messageID)) await this.rootStreamWithin(ROOT_GRACE_MS, options.signal);
    await options.beforeSend?.();
    // A turn takes the root road once the root stream is open. Until then (tens of seconds
    // after the engine's start, or after a new folder's client is made) it goes on the
    // `/api` road, whose stream is open, rather than wait past ROOT_GRACE_MS: it is not
    // offered the tool servers' tools, but it is answered at once. A repeat keeps the road
    // of its first try.
    const road = this.promptRoads.get(messageID) ?? options.road ?? (this.turnRoad === 'root' && this.rootCarries() ? 'root' : 'api');
    this.promptRoads.set(messageID, road);
    if (this.promptRoads.size > 200) this.promptRoads.delete(this.promptRoads.keys().next().value as string);
    if (road === 'api' && this.turnRoad === 'root') {
      this.log(`turn ${id} on the /api road${this.rootCarries() ? '' : ': the root stream is not open yet'}`);
      this.apiTurns.add(id);
      // Once the root stream is open the `/api` stream is let go, and an `/api` turn's
      // events come only on it (a turn that must take this road, or a root stream that
      // opened during the waits above): it is opened again before the prompt leaves.
      if (!this.stream && !this.opening && !this.overlap) {
        try {
          await this.connect();
        } catch (error) {
          this.apiTurns.delete(id);
          throw error;
        }
      }
    }
    if (road === 'root') {
      const directory = this.folderOf(id, options.folder);
      // A repeat of a prompt the engine already took would be added to it again.
      if (options.messageID && (await this.rootMessageStored(id, directory, messageID, options.signal))) return messageID;
      // The root family binds no agent or model to a conversation: each turn names them.
      const [model, variant] = (this.boundModel.get(id) ?? this.sessionPlaces.get(id)?.model ?? '').split('#');
      const slash = model ? model.indexOf('/') : -1;
      const ref: ModelRef | undefined =
        slash > 0 ? { providerID: model.slice(0, slash), id: model.slice(slash + 1), ...(variant ? { variant } : {}) } : undefined;
      await this.request(
        'rootPrompt',
        {
          id,
          directory,
          messageID,
          text,
          files: options.files,
          agent: this.boundAgent.get(id),
          model: ref,
          system: options.systemContext,
          noReply: options.noReply,
        },
        { signal: options.signal },
      );
      return messageID;
    }
    await this.request(
      'prompt',
      {
        id,
        messageID,
        text,
        files: options.files,
        delivery: options.delivery,
        resume: options.noReply ? false : undefined,
        systemContext: options.systemContext,
      },
      { signal: options.signal },
    );
    return messageID;
  }

  // Whether the root family holds the message (a 404 says it does not).
  private async rootMessageStored(id: string, directory: string | undefined, messageID: string, signal?: AbortSignal): Promise<boolean> {
    try {
      await this.request('rootMessage', { id, directory, messageID }, { signal });
      return true;
    } catch (error) {
      if (error instanceof ApiError && error.status === 404) return false;
      throw error;
    }
  }

  // The engine loads a folder's providers only once a request names that folder, and a
  // prompt that arrives before the session's model is listed there is dropped without an
  // event: the turn would show as working for ever. So the first prompt of each folder and
  // model waits, at most FOLDER_READY_MS, until the folder lists that model (any model when
  // the session's is not known). A folder that cannot be asked is not waited for.
  private async whenServed(id: string, signal?: AbortSignal, folder?: string | null): Promise<void> {
    const place = this.sessionPlaces.get(id) ?? { folder: folder || this.directory, model: null };
    const model = this.boundModel.get(id)?.split('#')[0] || place.model;
    const key = `${place.folder ?? ''}\n${model ?? ''}`;
    let served = this.servedFolders.get(key);
    if (!served) {
      served = this.awaitModels(place.folder, model);
      this.servedFolders.set(key, served);
    }
    await served;
    if (signal?.aborted) throw signal.reason ?? new DOMException('The operation was aborted.', 'AbortError');
  }

  private async awaitModels(folder: string | null, model: string | null): Promise<void> {
    const end = Date.now() + FOLDER_READY_MS;
    for (;;) {
      let listed: unknown;
      try {
        listed = await this.request('models', undefined as never, { location: folder });
      } catch {
        return;
      }
      const rows = obj(listed).data;
      if (!Array.isArray(rows)) return;
      if (model ? rows.some((r) => modelKey(r) === model) : rows.length > 0) return;
      if (Date.now() >= end) {
        this.log(`models of ${folder ?? 'the engine folder'}: ${model ?? 'none'} not listed after ${FOLDER_READY_MS / 1000} s; sending anyway`);
        return;
      }
      await new Promise((r) => setTimeout(r, FOLDER_POLL_MS));
    }
  }

  steerPrompt(id: string, text: string, messageID?: string, files?: PromptFile[]): Promise<string> {
    return this.sendPrompt(id, text, { messageID, files, delivery: 'steer' });
  }

  // The engine runs a typed shell line through a road whose record the conversation's
  // history never shows, so a line the user typed would run without a trace. It is refused.
  async runShell(_id?: string, _command?: string): Promise<void> {
    throw new Error(SHELL_LINE_REFUSED);
  }

  // Runs a slash command inside the visible conversation: the command's template, its
  // arguments put in, goes as an ordinary prompt with the command's agent and model (a
  // model given by the caller wins), so it takes the same road, waits and checks as any
  // other turn.
  async runCommand(id: string, name: string, text: string, model?: string): Promise<string> {
    const command = await this.expandCommand(name, text);
    if (command.agent) await this.bindAgent(id, command.agent);
    if (model || command.model) await this.bindModel(id, (model || command.model) as string);
    return this.sendPrompt(id, command.text);
  }

  // A slash command as the prompt it stands for, with the agent and model it names.
  async expandCommand(name: string, text: string): Promise<{ text: string; agent?: string; model?: string }> {
    const message = `Failed to run /${name}`;
    const commands = await this.request('commands', undefined as never, { message });
    const rows = obj(commands).data;
    const found = (Array.isArray(rows) ? rows : []).map(obj).find((c) => c.name === name);
    const template = str(found?.template);
    if (!found || template === undefined) throw new Error(`${message} (the runtime has no such command)`);
    const agent = str(found.agent);
    const model = modelKey(found.model);
    return { text: expandTemplate(template, text), ...(agent ? { agent } : {}), ...(model ? { model } : {}) };
  }

  // ---- permissions and questions ----

  async listPermissions(): Promise<{ id: string; sessionID: string; action: string; resources: string[] }[]> {
    const rows = await this.data('permissions', undefined as never);
    const api = (Array.isArray(rows) ? rows : []).map((r) => {
      const o = obj(r);
      return {
        id: str(o.id) ?? '',
        sessionID: str(o.sessionID) ?? '',
        action: str(o.action) ?? '',
        resources: Array.isArray(o.resources) ? o.resources.map(String) : [],
      };
    });
    if (this.turnRoad !== 'root') return api;
    const root = await this.request('rootPermissions', { directory: this.directory ?? undefined });
    for (const r of (Array.isArray(root) ? root : []).map(obj)) {
      const id = str(r.id) ?? '';
      this.rootRequests.add(id);
      api.push({ id, sessionID: str(r.sessionID) ?? '', action: str(r.permission) ?? '', resources: Array.isArray(r.patterns) ? r.patterns.map(String) : [] });
    }
    return api;
  }

  async listQuestions(): Promise<{ id: string; sessionID: string; questions: Question[] }[]> {
    const rows = await this.data('questions', undefined as never);
    const api = (Array.isArray(rows) ? rows : []).map((r) => {
      const o = obj(r);
      return { id: str(o.id) ?? '', sessionID: str(o.sessionID) ?? '', questions: questionsOf(o.questions) };
    });
    if (this.turnRoad !== 'root') return api;
    const root = await this.request('rootQuestions', { directory: this.directory ?? undefined });
    for (const r of (Array.isArray(root) ? root : []).map(obj)) {
      const id = str(r.id) ?? '';
      this.rootRequests.add(id);
      api.push({ id, sessionID: str(r.sessionID) ?? '', questions: questionsOf(r.questions) });
    }
    return api;
  }

  // The session of an open request: from the stream, else from a fresh listing; an
  // unknown request is no longer open.
  private async requestSession(requestId: string, kind: 'permission' | 'question'): Promise<string> {
    const known = this.normalizer.requestSessions.get(requestId);
    if (known) return known;
    const open = kind === 'permission' ? await this.listPermissions() : await this.listQuestions();
    const found = open.find((r) => r.id === requestId);
    if (!found) throw new ApiError('That request is no longer open', 404);
    return found.sessionID;
  }

  async replyPermission(requestId: string, decision: 'once' | 'always' | 'reject'): Promise<void> {
    const sessionId = await this.requestSession(requestId, 'permission');
    if (this.rootRequests.has(requestId)) {
      await this.request('rootReplyPermission', { directory: this.folderOf(sessionId), requestId, reply: decision });
      return;
    }
    await this.request('replyPermission', { sessionId, requestId, reply: decision });
  }

  async answerQuestion(requestId: string, answers: string[][]): Promise<void> {
    const sessionId = await this.requestSession(requestId, 'question');
    if (this.rootRequests.has(requestId)) {
      await this.request('rootAnswerQuestion', { directory: this.folderOf(sessionId), requestId, answers });
      return;
    }
    await this.request('answerQuestion', { sessionId, requestId, answers });
  }

  async rejectQuestion(requestId: string): Promise<void> {
    const sessionId = await this.requestSession(requestId, 'question');
    if (this.rootRequests.has(requestId)) {
      await this.request('rootRejectQuestion', { directory: this.folderOf(sessionId), requestId });
      return;
    }
    await this.request('rejectQuestion', { sessionId, requestId });
  }

  // ---- catalog ----

  async listSkills(): Promise<{ id: string; name: string; description: string; path: string }[]> {
    const rows = await this.data('skills', undefined as never);
    return (Array.isArray(rows) ? rows : []).map((r) => {
      const o = obj(r);
      return { id: str(o.id) ?? str(o.name) ?? '', name: str(o.name) ?? '', description: str(o.description) ?? '', path: str(o.path) ?? str(o.location) ?? '' };
    });
  }

  // Each agent with its permission rules and instructions, which outside agents need to
  // run the same role under the same limits.
  async listAgents(): Promise<{ id: string; description: string; mode: string; hidden: boolean; rules: PermissionRule[]; prompt: string }[]> {
    const rows = await this.data('agents', undefined as never);
    return (Array.isArray(rows) ? rows : []).map((r) => {
      const o = obj(r);
      return {
        id: str(o.id) ?? str(o.name) ?? '',
        description: str(o.description) ?? '',
        mode: str(o.mode) ?? '',
        hidden: o.hidden === true,
        rules: readRules(o.permissions ?? o.permission),
        prompt: str(o.system) ?? str(o.prompt) ?? '',
      };
    });
  }

  async listCommands(): Promise<{ name: string; description: string; template: string; agent?: string; model?: string }[]> {
    const rows = await this.data('commands', undefined as never);
    return (Array.isArray(rows) ? rows : []).map((r) => {
      const o = obj(r);
      const agent = str(o.agent);
      const model = modelKey(o.model);
      return {
        name: str(o.name) ?? str(o.id) ?? '',
        description: str(o.description) ?? '',
        template: str(o.template) ?? '',
        ...(agent ? { agent } : {}),
        ...(model ? { model } : {}),
      };
    });
  }

  async getDefaultModel(): Promise<{ providerID: string; id: string } | null> {
    let config: Record<string, unknown> = {};
    try {
      config = this.config ? await this.config.read() : {};
    } catch (error) {
      throw new Error(`Failed to read config (${error instanceof Error ? error.message : String(error)})`);
    }
    const model = str(config.model);
    if (!model || !model.includes('/')) return null;
    const slash = model.indexOf('/');
    return { providerID: model.slice(0, slash), id: model.slice(slash + 1) };
  }

  async listProviders(): Promise<ProviderGroup[]> {
    const [models, providers] = await Promise.all([this.data('models', undefined as never), this.data('providers', undefined as never)]);
    return groupModels(Array.isArray(models) ? models : [], Array.isArray(providers) ? providers : []);
  }

  async setProviderApiKey(id: string, key: string): Promise<void> {
    await this.request('connectKey', { id, key });
  }

  // ---- tool servers ----

  // Every tool server with its live status, and those of the configuration the running
  // engine has not started (status "disabled" when switched off, else "unknown"). Without
  // `strict` a configuration that cannot be read leaves the live list as it is.
  async listMcpServers(strict = false): Promise<McpServer[]> {
    const live = obj(await this.request('mcpStatus', { directory: this.directory ?? undefined }));
    const out: McpServer[] = Object.entries(live).map(([name, raw]) => {
      const o = obj(raw);
      return { name, status: str(o.status) ?? 'unknown', ...(str(o.error) ? { error: str(o.error) } : {}) };
    });
    let config: Record<string, unknown> = {};
    try {
      config = await this.readConfig();
    } catch (error) {
      if (strict) throw new Error(`Failed to read MCP server configuration (${error instanceof Error ? error.message : String(error)})`);
    }
    for (const [name, entry] of Object.entries(obj(config.mcp))) {
      if (name in live) continue;
      out.push({ name, status: obj(entry).enabled === false ? 'disabled' : 'unknown' });
    }
    return out.sort((a, b) => a.name.localeCompare(b.name));
  }

  // Writes the server into the configuration (so later starts have it), then connects it in
  // the running engine; answers its status there.
  async addMcpServer(name: string, entry: Record<string, unknown>): Promise<McpServer> {
    if (!/^[A-Za-z0-9_.-]+$/.test(name)) throw new Error(`Failed to add the MCP server (“${name}” is not a valid name: use letters, digits, ".", "_" or "-")`);
    await this.patchConfig({ mcp: { [name]: entry } }, 'Failed to add the MCP server');
    // The engine answers once it has started and asked the server: a command that installs
    // itself first (npx, uvx) takes far longer than an ordinary request.
    const answer = obj(
      await this.request(
        'addMcp',
        { directory: this.directory ?? undefined, name, config: entry },
        { timeoutMs: MCP_ADD_MS, timeoutMessage: `Failed to add the MCP server (${name} did not start within ${MCP_ADD_MS / 1000} s)` },
      ),
    );
    const o = obj(answer[name]);
    return { name, status: str(o.status) ?? 'unknown', ...(str(o.error) ? { error: str(o.error) } : {}) };
  }

  // Switches a configured server off or on: the configuration keeps the choice for later
  // starts, and the running engine stops or starts the server now.
  async setMcpEnabled(name: string, entry: Record<string, unknown>, enabled: boolean): Promise<void> {
    await this.patchConfig({ mcp: { [name]: { ...entry, enabled } } }, enabled ? 'Failed to enable the MCP server' : 'Failed to disable the MCP server');
    await this.request(enabled ? 'mcpConnect' : 'mcpDisconnect', { directory: this.directory ?? undefined, name }, enabled ? { timeoutMs: MCP_ADD_MS } : {});
  }

  // Starts a tool server's sign-in: the address of the server's sign-in page and the state
  // that names the attempt. The engine's own callback listener does not take this attempt
  // (a browser sent back to it lands on the engine's "Authorization failed" page), so the
  // code the page hands back goes to `finishMcpOAuth`; `authenticateMcp` is the road where
  // the engine opens the browser and takes the answer itself.
  async startMcpOAuth(name: string): Promise<{ url: string; attemptID: string }> {
    const message = 'Failed to start MCP sign-in';
    let answer: Record<string, unknown>;
    try {
      answer = obj(await this.request('mcpAuthStart', { directory: this.directory ?? undefined, name }));
    } catch (error) {
      if (error instanceof ApiError && error.status === 400 && /oauth/i.test(error.message)) {
        throw new Error(`${message} (${name} does not use OAuth)`);
      }
      if (error instanceof ApiError && error.status === 404) throw new Error(`${message} (there is no MCP server ${name})`);
      throw error;
    }
    const url = str(answer.authorizationUrl);
    if (!url) throw new ApiError(message, 200, 'the runtime gave no sign-in address');
    return { url, attemptID: str(answer.oauthState) ?? '' };
  }

  // Finishes a tool server's sign-in with the code the provider's page gave. The engine
  // answers a code the sign-in service refused with the server's status "failed", which is
  // no sign-in: it is refused with the service's reason.
  async finishMcpOAuth(name: string, code: string): Promise<McpServer> {
    const o = obj(await this.request('mcpAuthCallback', { directory: this.directory ?? undefined, name, code }));
    const status = str(o.status) ?? 'unknown';
    if (status !== 'connected') throw new Error(`Failed to finish MCP sign-in (${str(o.error) || status})`);
    return { name, status };
  }

  // Lets the engine run the whole sign-in itself: it opens the server's sign-in page in the
  // system browser and waits for the browser to come back to its own listener. The person
  // has MCP_SIGN_IN_MS for that; an abort through `signal` ends the wait.
  async authenticateMcp(name: string, signal?: AbortSignal): Promise<McpServer> {
    let o: Record<string, unknown>;
    try {
      o = obj(
        await this.request(
          'mcpAuthenticate',
          { directory: this.directory ?? undefined, name },
          { signal, timeoutMs: MCP_SIGN_IN_MS, timeoutMessage: `no sign-in within ${MCP_SIGN_IN_MS / 1000} s` },
        ),
      );
    } catch (error) {
      if (signal?.aborted) throw new Error('Login cancelled');
      if (error instanceof ApiError && error.status === 404) throw new Error(`Login did not complete (there is no MCP server ${name})`);
      throw new Error(`Login did not complete (${error instanceof Error ? error.message : String(error)})`);
    }
    const status = str(o.status) ?? 'unknown';
    if (status !== 'connected') throw new Error(`Login did not complete (${str(o.error) || status})`);
    return { name, status };
  }

  // ---- provider sign-in ----

  private async integrationRows(): Promise<Record<string, unknown>[]> {
    const rows = await this.data('integrations', undefined as never);
    return (Array.isArray(rows) ? rows : []).map(obj);
  }

  // Every provider the engine knows, with the variables it reads a key from, and those that
  // hold a sign-in.
  async listProviderCatalog(): Promise<{ all: { id: string; name: string; env: string[] }[]; connected: string[] }> {
    const rows = await this.integrationRows();
    return {
      all: rows.map((r) => ({
        id: str(r.id) ?? '',
        name: str(r.name) ?? str(r.id) ?? '',
        env: (Array.isArray(r.methods) ? r.methods : []).map(obj).flatMap((m) => (m.type === 'env' && Array.isArray(m.names) ? m.names.map(String) : [])),
      })),
      connected: rows.filter((r) => Array.isArray(r.connections) && r.connections.length > 0).map((r) => str(r.id) ?? ''),
    };
  }

  // Each provider's ways to sign in: OAuth methods by id, and "api" for a pasted key.
  async listAuthMethods(): Promise<Record<string, AuthMethod[]>> {
    const out: Record<string, AuthMethod[]> = {};
    for (const r of await this.integrationRows()) {
      const methods: AuthMethod[] = [];
      for (const m of (Array.isArray(r.methods) ? r.methods : []).map(obj)) {
        if (m.type !== 'oauth' && m.type !== 'key') continue;
        const oauth = m.type === 'oauth';
        const prompts = (Array.isArray(m.form) ? m.form : []).map(obj).map((f) => {
          const options = (Array.isArray(f.options) ? f.options : []).map(obj).map((o) => ({ label: str(o.label) ?? '', value: str(o.value) ?? '' }));
          return { type: options.length ? ('select' as const) : ('text' as const), key: str(f.key) ?? '', message: str(f.title) ?? str(f.key) ?? '', options };
        });
        methods.push({ type: oauth ? 'oauth' : 'api', id: str(m.id) ?? '', label: str(m.label) ?? (oauth ? 'Sign in' : 'API key'), prompts });
      }
      if (methods.length) out[str(r.id) ?? ''] = methods;
    }
    return out;
  }

  // Starts a provider's OAuth sign-in; the attempt is remembered for completion or cancel.
  async oauthAuthorize(id: string, methodID: string, inputs: Record<string, string> = {}): Promise<OAuthStart> {
    const methods = (await this.listAuthMethods())[id] ?? [];
    if (!methods.some((m) => m.type === 'oauth' && m.id === methodID)) throw new Error('Failed to start the login (no such sign-in method)');
    const data = obj(await this.data('connectOAuth', { id, methodID, inputs }));
    const attemptID = str(data.attemptID);
    if (!attemptID) throw new ApiError('Failed to start the login', 200, 'the runtime gave no login attempt');
    const mode = str(data.mode) ?? 'auto';
    this.oauthAttempts.set(id, { attemptID, mode });
    return { attemptID, mode, url: str(data.url) ?? '', instructions: str(data.instructions) ?? '' };
  }

  // Finishes a provider's sign-in: with the code the user pasted, or by asking the engine
  // every second while the attempt is pending. A cancel in the meantime ends it as such.
  async oauthCallback(id: string, code?: string, signal?: AbortSignal): Promise<void> {
    const attempt = this.oauthAttempts.get(id);
    if (!attempt) throw new Error('Login did not complete (no login in progress)');
    // An engine that could not be reached leaves the attempt in place for the caller's next
    // try; every other end of the wait ends the attempt here.
    let keep = false;
    try {
      if (code !== undefined) {
        try {
          await this.request('oauthComplete', { attemptID: attempt.attemptID, code });
        } catch (error) {
          if (this.oauthAttempts.get(id) !== attempt) throw new Error('Login cancelled');
          throw error;
        }
      }
      for (;;) {
        let data: Record<string, unknown>;
        try {
          data = obj(await this.data('oauthAttempt', { attemptID: attempt.attemptID }));
        } catch (error) {
          if (this.oauthAttempts.get(id) !== attempt) throw new Error('Login cancelled');
          throw error;
        }
        if (this.oauthAttempts.get(id) !== attempt) throw new Error('Login cancelled');
        const status = str(data.status) ?? '';
        if (status === 'complete') return;
        if (status !== 'pending') throw new Error(`Login did not complete (${str(data.message) || status || 'no answer'})`);
        await new Promise<void>((done, fail) => {
          const timer = setTimeout(done, OAUTH_POLL_MS);
          signal?.addEventListener(
            'abort',
            () => {
              clearTimeout(timer);
              fail(signal.reason ?? new DOMException('The operation was aborted.', 'AbortError'));
            },
            { once: true },
          );
        });
      }
    } catch (error) {
      keep = error instanceof Error && isUnreachableText(error.message) && !signal?.aborted;
      throw error;
    } finally {
      if (!keep && this.oauthAttempts.get(id) === attempt) this.oauthAttempts.delete(id);
    }
  }

  // Cancels a provider's sign-in in progress; a waiting completion ends with "Login cancelled".
  async oauthCancel(id: string): Promise<void> {
    const attempt = this.oauthAttempts.get(id);
    if (!attempt) return;
    this.oauthAttempts.delete(id);
    await this.request('oauthCancel', { attemptID: attempt.attemptID });
  }

  // Removes every stored sign-in of a provider; one already gone counts as removed.
  async removeProviderAuth(id: string): Promise<void> {
    const data = obj(await this.data('integration', { id }, 'Failed to disconnect'));
    const ids = (Array.isArray(data.connections) ? data.connections : [])
      .map(obj)
      .filter((c) => c.type === 'credential')
      .map((c) => str(c.id))
      .filter((c): c is string => !!c);
    for (const credential of ids) {
      try {
        await this.request('deleteCredential', { id: credential });
      } catch (error) {
        if (!(error instanceof ApiError && error.status === 404)) throw error;
      }
    }
  }

  // ---- configuration ----

  // A provider of the user's own (an OpenAI-compatible server, say). Models keep what the
  // file already says of them; a context size gives the model a limit.
  async addCustomProvider(id: string, provider: CustomProvider): Promise<void> {
    const message = 'Failed to add the provider';
    if (!/^[A-Za-z0-9_.-]+$/.test(id)) throw new Error(`${message} (“${id}” is not a valid id: use letters, digits, ".", "_" or "-")`);
    const current = obj(obj(obj(await this.readConfig()).provider)[id]);
    const known = obj(current.models);
    const models: Record<string, unknown> = {};
    for (const m of provider.models) {
      const before = obj(known[m.id]);
      const entry: Record<string, unknown> = { ...before, name: m.name || str(before.name) || m.id };
      if (m.context !== undefined) {
        const output = obj(before.limit).output;
        entry.limit = { context: m.context, output: typeof output === 'number' ? output : 0 };
      }
      for (const k of ['cost', 'modalities', 'reasoning', 'variants'] as const) if (m[k] !== undefined) entry[k] = m[k];
      models[m.id] = entry;
    }
    const options: Record<string, unknown> = { baseURL: provider.baseURL };
    if (provider.apiKey) options.apiKey = provider.apiKey;
    await this.patchConfig({ provider: { [id]: { name: provider.name, npm: provider.npm ?? '@ai-sdk/openai-compatible', options, models } } }, message);
  }

  // The region the configuration gives a provider (Bedrock's, say), or an empty text.
  async getProviderRegion(id: string): Promise<string> {
    return str(obj(obj(obj(obj(await this.readConfig()).provider)[id]).options).region) ?? '';
  }

  setProviderRegion(id: string, region: string): Promise<void> {
    return this.patchConfig({ provider: { [id]: { options: { region } } } }, 'Failed to set the region');
  }

  // Earlier versions wrote a context limit of 128000 into every custom model the user did
  // not size; that guess made long conversations fail. Such limits go back to "unknown".
  // Answers how many models were changed.
  async clearDefaultCustomModelContextLimits(): Promise<number> {
    const providers = obj(obj(await this.readConfig()).provider);
    const patch: Record<string, unknown> = {};
    let changed = 0;
    for (const [pid, p] of Object.entries(providers)) {
      const models: Record<string, unknown> = {};
      for (const [mid, m] of Object.entries(obj(obj(p).models))) {
        const limit = obj(obj(m).limit);
        if (Object.keys(limit).length === 2 && limit.context === 128000 && limit.output === 0) {
          models[mid] = { limit: { context: 0, output: 0 } };
          changed += 1;
        }
      }
      if (Object.keys(models).length) patch[pid] = { models };
    }
    if (changed) await this.patchConfig({ provider: patch }, 'Failed to update the model limits');
    return changed;
  }

  async readConfig(): Promise<Record<string, unknown>> {
    return this.config ? this.config.read() : {};
  }

  async patchConfig(patch: Record<string, unknown>, message: string): Promise<void> {
    if (!this.config) throw new Error(`${message}: settings are not writable here`);
    await this.config.patch(patch);
  }

  setDefaultModel(model: string): Promise<void> {
    return this.patchConfig({ model }, 'Failed to set the default model');
  }

  // Engine-side error text of a failed answer, for callers that read raw responses.
  static errorText(error: unknown, status?: number, body?: unknown): string {
    return engineErrorText(error, status, body);
  }
}

// How long adding a tool server may take before the engine answers.
export const MCP_ADD_MS = 120000;

export interface McpServer {
  name: string;
  // "connected", "disabled", "failed", "needs_auth", "needs_client_registration", or
  // "unknown" for a configured server the engine has not started.
  status: string;
  error?: string;
}

export interface AuthMethod {
  type: 'oauth' | 'api';
  id: string;
  label: string;
  prompts: { type: 'select' | 'text'; key: string; message: string; options: { label: string; value: string }[] }[];
}

export interface OAuthStart {
  attemptID: string;
  // "auto": the engine receives the answer itself; "code": the user pastes a code.
  mode: string;
  url: string;
  instructions: string;
}

export interface CustomProvider {
  name: string;
  baseURL: string;
  apiKey?: string;
  npm?: string;
  models: { id: string; name?: string; context?: number; cost?: unknown; modalities?: unknown; reasoning?: unknown; variants?: unknown }[];
}

export interface ProviderGroup {
  id: string;
  name: string;
  models: { id: string; name: string; variants: string[]; contextLimit: number; available?: boolean }[];
}

const VARIANT_ORDER = ['none', 'minimal', 'low', 'medium', 'high', 'xhigh', 'max'];

export function orderVariants(ids: string[]): string[] {
  const known = VARIANT_ORDER.filter((v) => ids.includes(v));
  return [...known, ...ids.filter((v) => !VARIANT_ORDER.includes(v))];
}

// Chat models grouped by provider, a provider named by the provider list (else its id).
export function groupModels(models: unknown[], providers: unknown[], served?: Set<string> | null): ProviderGroup[] {
  const names = new Map<string, string>();
  for (const p of providers) {
    const o = obj(p);
    if (typeof o.id === 'string') names.set(o.id, str(o.name) ?? o.id);
  }
  const groups = new Map<string, ProviderGroup>();
  for (const m of models) {
    const o = obj(m);
    if (o.enabled === false) continue;
    if (o.type !== undefined && o.type !== 'chat') continue;
    const providerID = str(o.providerID);
    const id = str(o.id);
    if (!providerID || !id) continue;
    let group = groups.get(providerID);
    if (!group) {
      group = { id: providerID, name: names.get(providerID) ?? providerID, models: [] };
      groups.set(providerID, group);
    }
    const variants = Array.isArray(o.variants) ? o.variants.map((v) => str(obj(v).id) ?? str(v) ?? '').filter(Boolean) : [];
    const entry: ProviderGroup['models'][number] = {
      id,
      name: str(o.name) ?? id,
      variants: orderVariants(variants),
      contextLimit: typeof obj(o.limit).context === 'number' ? (obj(o.limit).context as number) : 0,
    };
    if (providerID === 'opencode' && served && served.size > 0) entry.available = served.has(id);
    group.models.push(entry);
  }
  return [...groups.values()];
}
