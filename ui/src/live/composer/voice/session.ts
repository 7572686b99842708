// One spoken exchange with the cloud voice agent about the conversation shown. The audio
// room itself sits behind the `VoiceRoom` seam: this machine has no real-time audio room
// client, so the window gets none and voice reports itself unavailable; tests hand in the
// stub room. The session checks the grant, keeps the voice host's lease alive, answers the
// agent's procedure calls and sends each reply back as data messages.
import { readCall, readGrant, replyMessages, SeenIds, speakable, type ReplyMessage, type VoiceGrant } from './protocol';

export const REPLY_TOPIC = 'quamor.voice.reply';
export const HOST_FIRST_MS = 3000;
export const HOST_POLL_MS = 1000;
export const AGENT_READY_MS = 30000;
export const SESSION_MS = 30 * 60 * 1000;
export const WAITING_MS = 10000;

export type VoiceEnd = 'unsupported' | 'unavailable' | 'timeout' | 'connection' | 'microphone' | 'reply' | 'stopped';
export type VoiceState = 'connecting' | 'starting' | 'listening' | 'working' | 'speaking' | 'blocked' | 'muted' | 'paused' | 'ended';

export type RoomEvent =
  | { type: 'agent-joined'; identity: string }
  | { type: 'agent-state'; state: string }
  | { type: 'agent-left' }
  | { type: 'disconnected' }
  | { type: 'reconnecting' }
  | { type: 'playback-blocked' }
  | { type: 'microphone-error' };

// The operations asked of a real-time audio room client.
export interface VoiceRoom {
  connect(url: string, token: string, audio: { echoCancellation: true; noiseSuppression: true; autoGainControl: true }): Promise<void>;
  onEvent(listener: (event: RoomEvent) => void): () => void;
  registerProcedure(method: string, handler: (caller: string, payload: string) => Promise<string>): void;
  publishData(topic: string, payload: string, destination: string): Promise<void>;
  setMicrophone(on: boolean): Promise<void>;
  startAudio(): Promise<void>;
  disconnect(): void;
}

export interface VoicePorts {
  room: VoiceRoom;
  grant(): Promise<unknown>;
  status(room: string, signal: AbortSignal): Promise<{ available: boolean; generation: number | string | null }>;
  // Sends the text as a prompt of the conversation and answers the reply once its turn ended.
  turn(text: string, signal: AbortSignal): Promise<string>;
  onState(state: VoiceState, end?: VoiceEnd): void;
  // The browser refused to play the agent's audio until the user allows it.
  onAudioBlocked?(blocked: boolean): void;
  timers?: { set(fn: () => void, ms: number): unknown; clear(handle: unknown): void; now(): number };
}

const realTimers = {
  set: (fn: () => void, ms: number) => setTimeout(fn, ms),
  clear: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>),
  now: () => Date.now(),
};

export class VoiceSession {
  private grant: VoiceGrant | null = null;
  private agent: string | null = null;
  private ended = false;
  private muted = false;
  private paused = false;
  private seen = new SeenIds();
  private running = new Map<string, AbortController>();
  private handles = new Set<unknown>();
  private off: (() => void) | null = null;
  private readonly timers: NonNullable<VoicePorts['timers']>;

  constructor(private readonly ports: VoicePorts) {
    this.timers = ports.timers ?? realTimers;
  }

  private later(fn: () => void, ms: number): unknown {
    const h = this.timers.set(() => {
      this.handles.delete(h);
      fn();
    }, ms);
    this.handles.add(h);
    return h;
  }

  async start(): Promise<void> {
    this.ports.onState('connecting');
    let raw: unknown;
    try {
      raw = await this.ports.grant();
    } catch {
      return this.end('unavailable');
    }
    this.grant = readGrant(raw);
    if (!this.grant || this.ended) return this.end('unavailable');
    const room = this.ports.room;
    this.off = room.onEvent((e) => this.onRoom(e));
    for (const method of ['quamor.voice.turn', 'quamor.voice.cancel', 'quamor.voice.error']) {
      room.registerProcedure(method, (caller, payload) => this.onCall(method, caller, payload));
    }
    try {
      await room.connect(this.grant.url, this.grant.token, { echoCancellation: true, noiseSuppression: true, autoGainControl: true });
    } catch {
      return this.end('connection');
    }
    if (this.ended) return;
    this.ports.onState('starting');
    this.later(() => !this.agent && this.end('unavailable'), AGENT_READY_MS);
    this.later(() => this.end('timeout'), SESSION_MS);
    this.poll(HOST_FIRST_MS);
  }

  // The voice host must answer within its allowance; each answer extends it by 3 s less
  // the time the check took, and the next check follows a second later.
  private poll(allowance: number): void {
    if (this.ended || !this.grant) return;
    const started = this.timers.now();
    const abort = new AbortController();
    const deadline = this.later(() => (abort.abort(), this.end('unavailable')), allowance);
    const generation = this.grant.generation;
    this.ports.status(this.grant.room, abort.signal).then(
      (s) => {
        this.timers.clear(deadline);
        this.handles.delete(deadline);
        if (this.ended) return;
        if (!s.available || String(s.generation) !== generation) return this.end('unavailable');
        const took = this.timers.now() - started;
        this.later(() => this.poll(Math.max(0, HOST_FIRST_MS - took)), HOST_POLL_MS);
      },
      () => this.end('unavailable'),
    );
  }

  private onRoom(e: RoomEvent): void {
    if (this.ended) return;
    if (e.type === 'agent-joined') {
      this.agent = e.identity;
      this.show('listening');
    } else if (e.type === 'agent-state') {
      this.show(e.state === 'thinking' ? 'working' : e.state === 'speaking' ? 'speaking' : 'listening');
    } else if (e.type === 'agent-left' || e.type === 'disconnected' || e.type === 'reconnecting') this.end('connection');
    else if (e.type === 'microphone-error') this.end('microphone');
    else if (e.type === 'playback-blocked') this.ports.onAudioBlocked?.(true);
  }

  async enableAudio(): Promise<void> {
    await this.ports.room.startAudio();
    this.ports.onAudioBlocked?.(false);
  }

  private show(state: VoiceState): void {
    this.ports.onState(this.muted ? 'muted' : this.paused ? 'paused' : state);
  }

  async onCall(method: string, caller: string, payload: string): Promise<string> {
    if (this.ended || !this.agent || caller !== this.agent) return 'unavailable';
    if (method === 'quamor.voice.error') {
      this.end('unavailable');
      return 'ok';
    }
    const call = readCall(method, payload);
    if (call.kind === 'invalid') return 'ignored';
    const seen = this.seen.see(call.id);
    if (seen === 'overflow') {
      this.end('timeout');
      return 'unavailable';
    }
    if (seen === 'repeat') return 'ignored';
    if (call.kind === 'cancel') {
      this.running.get(call.id)?.abort();
      return 'ok';
    }
    if (this.muted || this.paused) return 'ignored';
    // A new turn replaces the ones still running.
    for (const c of this.running.values()) c.abort();
    void this.reply(call.id, call.text, caller);
    return 'ok';
  }

  private async reply(id: string, text: string, to: string): Promise<void> {
    const abort = new AbortController();
    this.running.set(id, abort);
    let seq = 0;
    const send = (m: Omit<ReplyMessage, 'v' | 'id' | 'seq'> & Partial<ReplyMessage>) =>
      this.ports.room.publishData(REPLY_TOPIC, JSON.stringify({ v: 1, id, seq: seq++, ...m }), to).catch(() => {});
    await send({ type: 'waiting' });
    let waiting: unknown = null;
    const keepWaiting = () => {
      waiting = this.later(() => {
        if (abort.signal.aborted || this.ended) return;
        void send({ type: 'waiting' });
        keepWaiting();
      }, WAITING_MS);
    };
    keepWaiting();
    try {
      const answer = speakable(await this.ports.turn(text, abort.signal));
      if (abort.signal.aborted || this.ended) return;
      const { messages } = replyMessages(id, answer, seq);
      seq += messages.length;
      for (const m of messages) await this.ports.room.publishData(REPLY_TOPIC, JSON.stringify(m), to).catch(() => {});
    } catch (error) {
      if (abort.signal.aborted || this.ended) return;
      await send({ type: 'error', text: error instanceof Error ? error.message : 'voice_reply_failed' });
      this.end('reply');
    } finally {
      if (waiting !== null) this.timers.clear(waiting);
      this.running.delete(id);
    }
  }

  async setMuted(on: boolean): Promise<void> {
    this.muted = on;
    await this.ports.room.setMicrophone(!on).catch(() => this.end('microphone'));
    if (!this.ended) this.show('listening');
  }

  setPaused(on: boolean): void {
    this.paused = on;
    if (!this.ended) this.show('listening');
  }

  end(reason: VoiceEnd): void {
    if (this.ended) return;
    this.ended = true;
    for (const c of this.running.values()) c.abort();
    for (const h of this.handles) this.timers.clear(h);
    this.handles.clear();
    this.off?.();
    this.ports.room.disconnect();
    this.ports.onState('ended', reason);
  }
}

// A room that does nothing by itself: the test drives its events and procedure calls and
// reads what was published.
export class StubRoom implements VoiceRoom {
  published: { topic: string; payload: string; destination: string }[] = [];
  microphone = true;
  connected = false;
  private listeners = new Set<(e: RoomEvent) => void>();
  private procedures = new Map<string, (caller: string, payload: string) => Promise<string>>();
  async connect(): Promise<void> {
    this.connected = true;
  }
  onEvent(listener: (e: RoomEvent) => void) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  registerProcedure(method: string, handler: (caller: string, payload: string) => Promise<string>) {
    this.procedures.set(method, handler);
  }
  async publishData(topic: string, payload: string, destination: string) {
    this.published.push({ topic, payload, destination });
  }
  async setMicrophone(on: boolean) {
    this.microphone = on;
  }
  async startAudio() {}
  disconnect() {
    this.connected = false;
  }
  emit(e: RoomEvent) {
    for (const l of this.listeners) l(e);
  }
  call(method: string, caller: string, payload: unknown) {
    const h = this.procedures.get(method);
    if (!h) throw new Error(`no procedure ${method}`);
    return h(caller, typeof payload === 'string' ? payload : JSON.stringify(payload));
  }
}
