// A status badge that blinks a few times a second by switching a class from a timer. A CSS
// animation, even one in steps, keeps the web view's animation clock ticking on every frame;
// in a window drawing without compositing that cost well over half a core-tenth for the
// seconds the engine takes to start. Without motion (the person asked for less) it stays on.
import { useEffect, useState } from 'react';

const reducedMotion = () => typeof window !== 'undefined' && window.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true;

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
