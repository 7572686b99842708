// Motion drawn from a timer instead of a CSS animation. A running animation, even one in
// steps, keeps the web view's animation clock ticking: the page is styled and painted again
// at every frame for as long as it runs. In a window drawing without compositing that is
// tens of milliseconds of CPU a second, and while a reply streams each of its frames waits
// behind the animation's. These change a class or a turn a few times a second instead, and
// each change draws only their own element. Without motion (the person asked for less)
// they blink not at all and turn slowly.
import { useEffect, useState, type HTMLAttributes, type JSX } from 'react';

// While the page draws anyway (a reply streams), a step that falls due waits for the next of
// those drawings, at most `STEP_WAIT_MS`, and is drawn in the same frame. A step drawn in a
// frame of its own would make the next change of the reply wait for the frame after it.
export const STEP_WAIT_MS = 100;
const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());
let drawnAt = -Infinity;
const due = new Set<() => void>();

// Told by a view that draws a change and will be painted in the coming frame: the steps that
// wait are taken now, into the same frame.
export function noteDrawing(): void {
  drawnAt = now();
  if (due.size === 0) return;
  const steps = [...due];
  due.clear();
  for (const step of steps) step();
}

// Takes a timer's step now, or with the next drawing while the page draws.
export function stepWithDrawing(step: () => void): void {
  if (now() - drawnAt > STEP_WAIT_MS) return step();
  due.add(step);
  setTimeout(() => {
    if (due.delete(step)) step();
  }, STEP_WAIT_MS);
}

const reducedMotion = () => typeof window !== 'undefined' && window.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true;

// True for every other period while `active`.
export function useSlowBlink(active: boolean, periodMs = 600): boolean {
  const [dim, setDim] = useState(false);
  useEffect(() => {
    setDim(false);
    if (!active || reducedMotion()) return;
    const flip = () => setDim((d) => !d);
    const timer = setInterval(() => stepWithDrawing(flip), periodMs);
    return () => {
      clearInterval(timer);
      due.delete(flip);
    };
  }, [active, periodMs]);
  return active && dim;
}

// The quarter turns (0 to 3) of a spinner that turns once in four periods.
export function useQuarterTurns(active: boolean, periodMs = 200): number {
  const [turn, setTurn] = useState(0);
  useEffect(() => {
    if (!active) return;
    const turn = () => setTurn((n) => (n + 1) % 4);
    const timer = setInterval(() => stepWithDrawing(turn), reducedMotion() ? periodMs * 3 : periodMs);
    return () => {
      clearInterval(timer);
      due.delete(turn);
    };
  }, [active, periodMs]);
  return turn;
}

// A ring (drawn by `className`) turned a quarter at each step.
export function Spinner({ className = 'lc-spinner', style, ...props }: HTMLAttributes<HTMLSpanElement>): JSX.Element {
  const turn = useQuarterTurns(true);
  return <span className={className} style={{ ...style, transform: `rotate(${turn * 90}deg)` }} {...props} />;
}

// A dot (drawn by `className`) that dims every other period.
export function Pulse({ className = 'lc-pulse', ...props }: HTMLAttributes<HTMLSpanElement>): JSX.Element {
  const dim = useSlowBlink(true);
  return <span className={dim ? `${className} lc-dim` : className} {...props} />;
}
