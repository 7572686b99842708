// The engine's status badge, which blinks while the engine connects by switching a class
// from a timer. A CSS animation, even one in steps, keeps the web view's animation clock
// ticking on every frame; in a window drawing without compositing that cost about 70 ms of
// the page's CPU a second for the seconds the engine takes to start. The badge is its own
// component so that each blink draws the badge alone, not the pane around it. Without
// motion (the person asked for less) it stays still.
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

export function EngineBadge({ status, text }: { status: string; text: string }) {
  const dim = useSlowBlink(status === 'connecting' || status === 'idle');
  return (
    <span className={`lc-engine-badge lc-engine-${status}${dim ? ' lc-dim' : ''}`} data-status={status}>
      {text}
    </span>
  );
}
