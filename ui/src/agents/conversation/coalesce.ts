// Streamed text reaches the thread at most once per frame. Every text or reasoning update
// carries the whole text of its part so far, so only the latest one of a part matters: the
// ones a frame would never show are dropped instead of each copying the thread. A part that
// is not in the thread yet (or whose text may hold a review block) is delivered at once, so
// blocks are made in the order the events came and the first words show without delay; a
// part already shown only changes its own block, so it may wait for the frame. The end of a
// turn delivers everything of its conversation first. The thread ends up exactly as if every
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
  // Parts whose block exists: kind, conversation and part.
  private shown = new Set<string>();

  constructor(
    private readonly deliver: (event: RuntimeEvent) => void,
    private readonly schedule: (flush: () => void) => void = nextFrame,
  ) {}

  push(event: RuntimeEvent): void {
    if (isStreamed(event)) {
      const key = `${event.type}|${event.sessionId}|${event.partId}`;
      // Only a part already shown, whose next text changes nothing but its own block, waits
      // for the frame; a new part (the first words of an answer) is shown at once.
      if (this.shown.has(key) && (event.type === 'reasoning.updated' || event.plain === true)) {
        this.pending.set(key, event);
        if (!this.scheduled) {
          this.scheduled = true;
          this.schedule(() => {
            this.scheduled = false;
            this.flush();
          });
        }
        return;
      }
      this.pending.delete(key);
      this.send(key, event);
      return;
    }
    const sessionId = 'sessionId' in event ? event.sessionId : undefined;
    const ends = event.type === 'session.idle' || event.type === 'error' || sessionId === undefined;
    if (ends && this.pending.size) this.flush(sessionId);
    this.deliver(event);
    if (ends && sessionId !== undefined) for (const key of this.shown) if (key.split('|')[1] === sessionId) this.shown.delete(key);
  }

  private send(key: string, event: Streamed): void {
    // A text without visible characters makes no block yet.
    if (event.type === 'reasoning.updated' || event.text.trim() !== '') this.shown.add(key);
    this.deliver(event);
  }

  // Delivers the waiting texts of one conversation, or of all.
  flush(sessionId?: string): void {
    for (const [key, event] of this.pending) {
      if (sessionId !== undefined && event.sessionId !== sessionId) continue;
      this.pending.delete(key);
      this.send(key, event);
    }
  }

  get waiting(): number {
    return this.pending.size;
  }
}
