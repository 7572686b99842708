// The line transport to one outside agent through the backend's agent protocol host: the
// host starts the adapter and journals its lines; this side sends lines in order and takes
// the agent's lines once each, from the current generation only.
import { nextTask } from '../../base/tasks';

export interface JournalFrame {
  direction: 'out' | 'in';
  line: string;
  context?: Record<string, unknown> | null;
}

export interface Attachment {
  generation: string;
  clientId: string;
  sequence: number;
  frames: JournalFrame[];
  truncated: boolean;
}

export interface LineEvent {
  agentId: string;
  generation: string;
  sequence: number;
  line: string;
}

export interface ExitEvent {
  agentId: string;
  generation: string;
  clientId?: string | null;
  reason: string;
}

// What the transport needs of the host: the desktop fills it with the `acp_*` commands
// and the "acp:line"/"acp:exit" events; tests fill it with a journal or a real agent.
export interface AcpHost {
  start(agentId: string, command: string, args: string[], attachOnly: boolean): Promise<Attachment>;
  send(agentId: string, generation: string, clientId: string, line: string, context: Record<string, unknown>): Promise<void>;
  stop(agentId: string, generation: string, clientId: string): Promise<void>;
  onLine(listener: (e: LineEvent) => void): () => void;
  onExit(listener: (e: ExitEvent) => void): () => void;
}

const pendingStops = new Map<string, Promise<void>>();

// How long the agent's lines are handled in one go. An agent may write thousands of lines in
// a burst (a long reply as one line per word), and the page may receive them in one task;
// handled as they come, they would hold the main thread for hundreds of milliseconds and no
// frame could be drawn. Past this budget within one task the lines wait, in order, and are
// handled in later tasks of the same length, one after each frame the page draws.
export const LINE_BUDGET_MS = 8;

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

// How long a waiting burst waits for a frame before it goes on without one: a hidden window
// draws none, and its agent's lines must still be handled.
export const FRAME_WAIT_MS = 100;

// Runs `run` in a task of its own once the page has drawn its next frame. Slices of a burst
// queued one right after the other would hold the frames back: the browser draws between two
// tasks only now and then while others wait (every 100 ms or so), and a reply of thousands of
// lines would show in a few jumps. Without frames to wait for, it runs in the next task.
function afterFrame(run: () => void): void {
  const raf = (globalThis as { requestAnimationFrame?: (callback: () => void) => unknown }).requestAnimationFrame;
  if (typeof raf !== 'function') return nextTask(run);
  let started = false;
  const go = () => {
    if (started) return;
    started = true;
    clearTimeout(timer);
    nextTask(run);
  };
  const timer = setTimeout(go, FRAME_WAIT_MS);
  raf(go);
}

export class AcpTransport {
  attachment: Attachment | null = null;
  private closed = false;
  private active = false;
  private buffered: LineEvent[] = [];
  private lastSequence = 0;
  private chain: Promise<void> = Promise.resolve();
  private offLine: (() => void) | null = null;
  private offExit: (() => void) | null = null;
  onLine: (line: string) => void = () => {};
  onClose: (reason: string) => void = () => {};

  constructor(
    private readonly host: AcpHost,
    readonly agentId: string,
  ) {}

  async start(command: string, args: string[], attachOnly = false): Promise<Attachment> {
    await pendingStops.get(this.agentId);
    // Listening starts before the host is asked, so no line falls between the two.
    this.offLine = this.host.onLine((e) => this.line(e));
    this.offExit = this.host.onExit((e) => this.exit(e));
    try {
      this.attachment = await this.host.start(this.agentId, command, args, attachOnly);
    } catch (error) {
      this.unlisten();
      throw error;
    }
    this.lastSequence = this.attachment.sequence;
    return this.attachment;
  }

  // Delivers the lines that arrived while the journal was being read.
  activate(): void {
    this.active = true;
    const waiting = this.buffered;
    this.buffered = [];
    for (const e of waiting) this.line(e);
  }

  private line(e: LineEvent): void {
    if (e.agentId !== this.agentId || this.closed) return;
    if (!this.attachment || !this.active) {
      this.buffered.push(e);
      return;
    }
    if (e.generation !== this.attachment.generation || e.sequence <= this.lastSequence) return;
    this.lastSequence = e.sequence;
    if (this.waiting.length === 0 && this.withinBudget()) this.onLine(e.line);
    else {
      this.waiting.push(e.line);
      this.drainLater();
    }
  }

  // Lines taken but not handled yet, in order, and when the current task began handling.
  private waiting: string[] = [];
  private sliceStart: number | null = null;
  private draining = false;

  private withinBudget(): boolean {
    if (this.sliceStart === null) {
      // The slice lasts until the page runs another task.
      this.sliceStart = now();
      nextTask(() => (this.sliceStart = null));
    }
    return now() - this.sliceStart < LINE_BUDGET_MS;
  }

  private drainLater(): void {
    if (this.draining) return;
    this.draining = true;
    afterFrame(() => {
      this.draining = false;
      const from = now();
      while (this.waiting.length && !this.closed) {
        this.onLine(this.waiting.shift()!);
        if (now() - from >= LINE_BUDGET_MS) break;
      }
      if (this.waiting.length && !this.closed) this.drainLater();
    });
  }

  // Handles every waiting line at once: before the connection's end is told, and before
  // the transport lets go, so no line the agent wrote is lost or comes after its end.
  private drainNow(): void {
    const lines = this.waiting;
    this.waiting = [];
    for (const line of lines) this.onLine(line);
  }

  private exit(e: ExitEvent): void {
    if (e.agentId !== this.agentId || !this.attachment || e.generation !== this.attachment.generation) return;
    if (e.clientId && e.clientId !== this.attachment.clientId) return;
    this.finish(e.reason || 'the agent connection closed');
  }

  private finish(reason: string): void {
    if (this.closed) return;
    this.drainNow();
    this.closed = true;
    this.unlisten();
    this.onClose(reason);
  }

  private unlisten(): void {
    this.offLine?.();
    this.offExit?.();
    this.offLine = this.offExit = null;
  }

  send(line: string, context: Record<string, unknown> = {}): Promise<void> {
    if (this.closed || !this.attachment) return Promise.reject(new Error('The agent connection is closed'));
    const a = this.attachment;
    const next = this.chain.then(() => this.host.send(this.agentId, a.generation, a.clientId, line, context));
    this.chain = next.catch((error: unknown) => this.finish(error instanceof Error ? error.message : String(error)));
    return next;
  }

  get isClosed(): boolean {
    return this.closed;
  }

  detach(): void {
    if (!this.closed) this.drainNow();
    this.closed = true;
    this.unlisten();
  }

  close(): void {
    const a = this.attachment;
    this.detach();
    if (a) {
      const stop = this.host.stop(this.agentId, a.generation, a.clientId).catch(() => {});
      pendingStops.set(this.agentId, stop);
      void stop.finally(() => {
        if (pendingStops.get(this.agentId) === stop) pendingStops.delete(this.agentId);
      });
    }
  }
}
