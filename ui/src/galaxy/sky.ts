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
  // A timer, for the pause between two frames of a sky that only turns.
  later: (run: () => void, ms: number) => number;
  clear: (id: number) => void;
  // Whether the page is hidden, when its frames would be thrown away.
  hidden: () => boolean;
}

const browserFrames: FrameSource = {
  request: (tick) => requestAnimationFrame(tick),
  cancel: (id) => cancelAnimationFrame(id),
  later: (run, ms) => window.setTimeout(run, ms),
  clear: (id) => window.clearTimeout(id),
  hidden: () => typeof document !== 'undefined' && document.hidden,
};

// What a drawn frame says of the next one: `false` when it would be the same, `true` when
// something moves at the display's pace (a drag, a fading spin, a new size), `'turning'`
// when the only change is the sky's own slow turn.
export type SkyMotion = boolean | 'turning';

// The time between two frames of a sky that only turns by itself. The turn moves a star at
// the edge of a disc by a third of a pixel per frame at 60 frames a second, so at this pace
// it still moves by about a pixel a frame and looks as smooth; every frame the page
// composites costs CPU, a great deal where the machine draws in software, and the turn is
// on screen whenever the start screen is.
export const TURN_FRAME_MS = 50;

// The turn's speed in radians per millisecond, and the longest step one frame may take, so
// that a sky woken after a sleep (a hidden page, a slow machine) goes on where it was
// instead of jumping.
export const TURN_RADIANS_PER_MS = 0.072 / 1000;
const LONGEST_STEP_MS = 250;
export function turnStep(last: number | null, now: number): number {
  if (last === null || now <= last) return 0;
  return Math.min(now - last, LONGEST_STEP_MS) * TURN_RADIANS_PER_MS;
}

export interface SkyLoop {
  // Draws again on the next frame (a pointer, a zoom, a new size, the page shown again).
  wake: () => void;
  stop: () => void;
}

// A galaxy's frame loop that runs only while its picture changes. `draw` paints one frame
// and answers how the next would differ (above); once it answers no, the loop sleeps until
// woken, so a still sky (an empty one, reduced motion, a pinned star) costs nothing while
// the window sits on it, and a sky that only turns is drawn every TURN_FRAME_MS rather than
// at the display's rate. A hidden page is not drawn at all.
export function skyLoop(draw: (now: number) => SkyMotion, frames: FrameSource = browserFrames): SkyLoop {
  let frame = 0;
  let timer = 0;
  let stopped = false;
  const tick = (now: number) => {
    frame = 0;
    if (stopped || frames.hidden()) return;
    const motion = draw(now);
    if (motion === 'turning') {
      timer = frames.later(() => {
        timer = 0;
        if (!stopped) frame = frames.request(tick);
      }, TURN_FRAME_MS);
    } else if (motion) frame = frames.request(tick);
  };
  const wake = () => {
    if (stopped || frame !== 0) return;
    // A wake during the pause between two turning frames draws at once.
    if (timer !== 0) frames.clear(timer);
    timer = 0;
    frame = frames.request(tick);
  };
  wake();
  return {
    wake,
    stop: () => {
      stopped = true;
      if (frame !== 0) frames.cancel(frame);
      if (timer !== 0) frames.clear(timer);
      frame = 0;
      timer = 0;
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
