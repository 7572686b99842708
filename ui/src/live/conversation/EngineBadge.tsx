// The engine's status badge, which blinks while the engine connects by switching a class
// from a timer (a CSS animation cost about 70 ms of the page's CPU a second, for the seconds
// the engine takes to start, in a window drawing without compositing). The badge is its own
// component so that each blink draws the badge alone, not the pane around it.
import { useSlowBlink } from '../../base/motion';

export function EngineBadge({ status, text }: { status: string; text: string }) {
  const dim = useSlowBlink(status === 'connecting' || status === 'idle');
  return (
    <span className={`lc-engine-badge lc-engine-${status}${dim ? ' lc-dim' : ''}`} data-status={status}>
      {text}
    </span>
  );
}
