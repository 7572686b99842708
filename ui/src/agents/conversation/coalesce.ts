// Streamed text reaches the thread at most once per frame. Every text or reasoning update
// carries the whole text of its part so far, so only the latest one of a part matters: the
// ones a frame would never show are dropped instead of each copying the thread. A part that
// is not in the thread yet (or whose text may hold a review block) is delivered at once, so
// blocks are made in the order the events came and the first words show without delay. A
// part already shown is delivered at once too when nothing was delivered since the last
// frame, so an agent that streams slower than the screen redraws is painted at the next
// frame instead of one frame later; within a frame that already delivered, it waits for the
// frame. The end of a turn delivers everything of its conversation first. The thread ends up
// exactly as if every update had been folded.
//
// What waited is delivered in the task right after the next frame, not in the frame's own
// callbacks: delivered there, the thread's drawing and the layout of the new text (forced at
// once by the follow-the-end height read) fall inside the window's rendering update, before
// its paint. WebKitGTK drawing without compositing starts the next update only some time
// after the last one ended, so that work lengthened every frame of a burst: the same change
// made in the frame's callbacks cost about 10 ms more per frame than made in the task after
// it. Made right after the frame, it is laid out while the page waits for the next one, and
// the next update only paints it.
import { afterNextFrame } from '../../base/tasks';
import type { RuntimeEvent } from '../engine/types';

type Streamed = Extract<RuntimeEvent, { type: 'text.updated' | 'reasoning.updated' }>;

const isStreamed = (e: RuntimeEvent): e is Streamed => e.type === 'text.updated' || e.type === 'reasoning.updated';

export class TextCoalescer {
  // Keyed by kind, conversation and part; a Map keeps the order in which parts first came.
  private pending = new Map<string, Streamed>();
  private scheduled = false;
  // Parts whose block exists: kind, conversation and part.
  private shown = new Set<string>();

  constructor(
    private readonly deliver: (event: RuntimeEvent) => void,
    private readonly schedule: (flush: () => void) => void = afterNextFrame,
  ) {}

  push(event: RuntimeEvent): void {
    if (isStreamed(event)) {
      const key = `${event.type}|${event.sessionId}|${event.partId}`;
      // A part already shown, whose next text changes nothing but its own block, waits when
      // this frame has delivered already; a new part (the first words of an answer) is shown
      // at once.
      if (this.scheduled && this.shown.has(key) && (event.type === 'reasoning.updated' || event.plain === true)) {
        this.pending.set(key, event);
        return;
      }
      this.pending.delete(key);
      this.send(key, event);
      this.holdFrame();
      return;
    }
    const sessionId = 'sessionId' in event ? event.sessionId : undefined;
    const ends = event.type === 'session.idle' || event.type === 'error' || sessionId === undefined;
    if (ends && this.pending.size) this.flush(sessionId);
    this.deliver(event);
    if (ends && sessionId !== undefined) for (const key of this.shown) if (key.split('|')[1] === sessionId) this.shown.delete(key);
  }

  // After a delivery, later texts of shown parts wait until the next frame; a frame that
  // delivers what waited holds the one after it as well, so deliveries stay one a frame.
  private holdFrame(): void {
    if (this.scheduled) return;
    this.scheduled = true;
    this.schedule(() => {
      this.scheduled = false;
      if (!this.pending.size) return;
      this.flush();
      this.holdFrame();
    });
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
