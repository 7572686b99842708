// What every galaxy canvas shares: the reduced-motion preference, and a frame's start that
// fits the canvas to its box at the screen's pixel ratio and paints the night sky.
export const SKY = '#0b1020';

export const reducedMotion = () => typeof window !== 'undefined' && window.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true;

export function startFrame(el: HTMLCanvasElement, g: CanvasRenderingContext2D): { width: number; height: number } {
  const width = el.clientWidth;
  const height = el.clientHeight;
  const ratio = window.devicePixelRatio || 1;
  if (el.width !== Math.round(width * ratio) || el.height !== Math.round(height * ratio)) {
    el.width = Math.round(width * ratio);
    el.height = Math.round(height * ratio);
  }
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.fillStyle = SKY;
  g.fillRect(0, 0, width, height);
  return { width, height };
}

export interface FrameSource {
  request: (tick: (now: number) => void) => number;
  cancel: (id: number) => void;
  // Whether the page is hidden, when its frames would be thrown away.
  hidden: () => boolean;
}

const browserFrames: FrameSource = {
  request: (tick) => requestAnimationFrame(tick),
  cancel: (id) => cancelAnimationFrame(id),
  hidden: () => typeof document !== 'undefined' && document.hidden,
};

export interface SkyLoop {
  // Draws again on the next frame (a pointer, a zoom, a new size, the page shown again).
  wake: () => void;
  stop: () => void;
}

// A galaxy's frame loop that runs only while its picture changes. `draw` paints one frame
// and answers whether the next would differ (the sky turns, a spin fades); once it answers
// no, the loop sleeps until woken, so a still sky (an empty one, reduced motion, a pinned
// star) costs nothing while the window sits on it. A hidden page is not drawn at all.
export function skyLoop(draw: (now: number) => boolean, frames: FrameSource = browserFrames): SkyLoop {
  let frame = 0;
  let stopped = false;
  const tick = (now: number) => {
    frame = 0;
    if (stopped || frames.hidden()) return;
    if (draw(now)) frame = frames.request(tick);
  };
  const wake = () => {
    if (!stopped && frame === 0) frame = frames.request(tick);
  };
  wake();
  return {
    wake,
    stop: () => {
      stopped = true;
      if (frame !== 0) frames.cancel(frame);
      frame = 0;
    },
  };
}

// Wakes a sleeping loop when the canvas changes size or the page is shown again, the two
// outside changes that need a new frame. Returns the clean-up.
export function wakeOnResizeAndShow(el: HTMLElement, loop: SkyLoop): () => void {
  const observer = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(() => loop.wake()) : null;
  observer?.observe(el);
  const shown = () => {
    if (!document.hidden) loop.wake();
  };
  document.addEventListener('visibilitychange', shown);
  return () => {
    observer?.disconnect();
    document.removeEventListener('visibilitychange', shown);
  };
}
