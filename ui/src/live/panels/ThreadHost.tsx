// The thread's surroundings inside a conversation pane: the branches and files panel (a
// column beside the thread, or a band above it when the pane is narrow) and the turn
// navigator at the thread's right edge, above the dock.
import { useEffect, useRef, useState, type JSX, type ReactNode } from 'react';
import { SidePanel } from './SidePanel';
import { TurnNavigator } from './TurnNavigator';
import { branchesPlacement } from './placement';

export function ThreadHost(props: {
  sessionId: string | null;
  branches: boolean;
  navigator: boolean;
  onCloseBranches: () => void;
  children: ReactNode;
}): JSX.Element {
  const host = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState<number | null>(null);
  useEffect(() => {
    const pane = host.current?.closest<HTMLElement>('.lc-pane') ?? host.current;
    if (!pane || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setWidth(pane.getBoundingClientRect().width));
    observer.observe(pane);
    setWidth(pane.getBoundingClientRect().width);
    return () => observer.disconnect();
  }, []);
  const { sessionId } = props;
  return (
    <div ref={host} className="lc-thread-host" data-placement={branchesPlacement(width)}>
      {props.branches && sessionId ? <SidePanel sessionId={sessionId} panel="branches" onClose={props.onCloseBranches} /> : null}
      <div className="lc-thread-wrap">
        {props.children}
        {props.navigator && sessionId ? <TurnNavigator sessionId={sessionId} /> : null}
      </div>
    </div>
  );
}
