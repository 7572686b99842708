// Motion drawn from a timer instead of a CSS animation. A running animation, even one in
// steps, keeps the web view's animation clock ticking: the page is styled and painted again
// at every frame for as long as it runs. In a window drawing without compositing that is
// tens of milliseconds of CPU a second, and while a reply streams each of its frames waits
// behind the animation's. These change a class or a turn a few times a second instead, and
// each change draws only their own element. Without motion (the person asked for less)
// they blink not at all and turn slowly.
import { useEffect, useState, type HTMLAttributes, type JSX } from 'react';

const reducedMotion = () => typeof window !== 'undefined' && window.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true;

// True for every other period while `active`.
export function useSlowBlink(active: boolean, periodMs = 600): boolean {
  const [dim, setDim] = useState(false);
  useEffect(() => {
    setDim(false);
    if (!active || reducedMotion()) return;
    const timer = setInterval(() => setDim((d) => !d), periodMs);
    return () => clearInterval(timer);
  }, [active, periodMs]);
  return active && dim;
}

// The quarter turns (0 to 3) of a spinner that turns once in four periods.
export function useQuarterTurns(active: boolean, periodMs = 200): number {
  const [turn, setTurn] = useState(0);
  useEffect(() => {
    if (!active) return;
    const timer = setInterval(() => setTurn((n) => (n + 1) % 4), reducedMotion() ? periodMs * 3 : periodMs);
    return () => clearInterval(timer);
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
