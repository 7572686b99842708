// Stand-in for the Live screen until the pane layout lands: one conversation pane, kept in
// step with the address in both directions.
import { useEffect } from 'react';
import { useNavigate, useParams } from 'react-router';
import { ConversationPane } from '../../live/conversation/ConversationPane';
import { useLayoutStore } from '../../live/layout/layoutStore';

export function LiveScreen() {
  const { sessionId } = useParams();
  const navigate = useNavigate();
  const leaf = useLayoutStore((s) => s.tree);
  useEffect(() => {
    if (sessionId && leaf && leaf.sessionId !== sessionId) useLayoutStore.getState().bindSession(leaf.id, sessionId);
    // Only the address changing moves the pane; the pane changing moves the address below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sessionId]);
  useEffect(() => {
    if (leaf?.sessionId && leaf.sessionId !== sessionId) void navigate(`/live/${leaf.sessionId}`, { replace: true });
    if (!leaf?.sessionId && sessionId) void navigate('/live', { replace: true });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [leaf?.sessionId]);
  if (!leaf) return null;
  return (
    <section className="screen live-screen" data-screen="live">
      <ConversationPane leafId={leaf.id} sessionId={leaf.sessionId} focused />
    </section>
  );
}
