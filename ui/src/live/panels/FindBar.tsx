// Stand-in for the find bar until it lands.
import type { JSX } from 'react';
export function FindBar(props: { sessionId: string; onClose: () => void }): JSX.Element {
  return (
    <div role="search" data-session={props.sessionId}>
      <button type="button" onClick={props.onClose}>
        ×
      </button>
    </div>
  );
}
