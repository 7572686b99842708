// Streamed text reaches the thread at most once per frame. Every text or reasoning update
// carries the whole text of its part so far, so only the latest one of a part matters: the
// ones a frame would never show are dropped instead of each copying the thread. A part that
// is not in the thread yet (or whose text may hold a review block) is delivered before any
// other event of its conversation, so blocks are made in the order the events came; a part
// already shown only changes its own block, so it may wait for the frame. The end of a turn
// delivers everything of its conversation first. The thread ends up exactly as if every
// update had been folded.
import type { RuntimeEvent } from '../engine/types';

type Streamed = Extract<RuntimeEvent, { type: 'text.updated' | 'reasoning.updated' }>;

const isStreamed = (e: RuntimeEvent): e is Streamed => e.type === 'text.updated' || e.type === 'reasoning.updated';

// The next animation frame where there is one, else the next 16 ms tick.
export function nextFrame(run: () => void): void {
  const raf = (globalThis as { requestAnimationFrame?: (cb: () => void) => unknown }).requestAnimationFrame;
  if (typeof raf === 'function') raf(run);
  else setTimeout(run, 16);
}

export class TextCoalescer {
  // Keyed by kind, conversation and part; a Map keeps the order in which parts first came.
  private pending = new Map<string, Streamed>();
  private scheduled = false;

  constructor(
    private readonly deliver: (event: RuntimeEvent) => void,
    private readonly schedule: (flush: () => void) => void = nextFrame,
  ) {}

  // Parts whose block exists: kind, conversation and part.
  private shown = new Set<string>();

  push(event: RuntimeEvent): void {
    if (isStreamed(event)) {
      this.pending.set(`${event.type}|${event.sessionId}|${event.partId}`, event);
      if (!this.scheduled) {
        this.scheduled = true;
        this.schedule(() => {
          this.scheduled = false;
          this.flush();
        });
      }
      return;
    }
    const sessionId = 'sessionId' in event ? event.sessionId : undefined;
    const ends = event.type === 'session.idle' || event.type === 'error';
    if (this.pending.size) this.flush(sessionId, !ends && sessionId !== undefined);
    this.deliver(event);
    if (ends) for (const key of this.shown) if (key.split('|')[1] === sessionId) this.shown.delete(key);
  }

  // Delivers the waiting texts of one conversation, or of all; `unsettled` keeps back the
  // parts whose block exists and whose next text cannot change any other block.
  flush(sessionId?: string, unsettled = false): void {
    for (const [key, event] of this.pending) {
      if (sessionId !== undefined && event.sessionId !== sessionId) continue;
      const settled = this.shown.has(key) && (event.type === 'reasoning.updated' || event.plain === true);
      if (unsettled && settled) continue;
      this.pending.delete(key);
      // A text without visible characters makes no block yet.
      if (event.type === 'reasoning.updated' || event.text.trim() !== '') this.shown.add(key);
      this.deliver(event);
    }
  }

  get waiting(): number {
    return this.pending.size;
  }
}
