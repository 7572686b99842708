// Background work of the start (the engine's start, the conversation list, the usage
// figures, update checks) waits until the window's first frame is on screen. Each of these
// starts with a few commands whose answers redraw parts of the layout; run before the first
// frame, they kept the page's main thread busy while the window still showed nothing.
//
// The frame counts once it has been painted: a frame callback runs just before the paint,
// and the task queued from it runs after. A window that draws no frames (hidden, or a page
// that never shows the layout) does not hold the work for long.
export const FIRST_FRAME_WAIT_MS = 1000;

let drawn: Promise<void> | null = null;

export function afterFirstFrame(): Promise<void> {
  if (typeof requestAnimationFrame !== 'function' || typeof document === 'undefined') return Promise.resolve();
  drawn ??= new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, FIRST_FRAME_WAIT_MS);
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(timer);
        resolve();
      }, 0),
    );
  });
  return drawn;
}

// Runs `work` once the first frame is drawn, unless `cancelled` says by then that it is no
// longer wanted (an effect cleaned up meanwhile).
export function runAfterFirstFrame(work: () => void, cancelled: () => boolean = () => false): void {
  void afterFirstFrame().then(() => {
    if (!cancelled()) work();
  });
}
