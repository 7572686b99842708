// Stand-in for the side panels until they land.
import type { JSX } from 'react';
export function SidePanel(props: { sessionId: string; panel: string; onClose: () => void }): JSX.Element {
  return (
    <aside data-panel={props.panel}>
      <button type="button" onClick={props.onClose}>
        ×
      </button>
    </aside>
  );
}
