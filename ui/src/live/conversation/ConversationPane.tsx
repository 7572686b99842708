// Stand-in for the conversation pane until its owner lands: the pane's frame only.
import type { JSX } from 'react';
export function ConversationPane(props: { leafId: string; sessionId: string | null; focused: boolean }): JSX.Element {
  return (
    <div className="conversation-pane" data-testid="conversation-pane" data-leaf={props.leafId} data-session={props.sessionId ?? ''} />
  );
}
