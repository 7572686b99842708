// "/experiment/:sessionId": on the desktop an assistant conversation opens in its own
// experiment window, and the main window goes back to the conversation it came from.
import { useEffect } from 'react';
import { useNavigate, useParams, useSearchParams } from 'react-router';
import { useEngineStore } from '../agents/engineStore';
import { useRuntimeStore } from '../agents/runtimeStore';
import { LiveScreen } from '../screens/live/LiveScreen';
import { experimentBinding, experimentWindowAvailable, openExperimentWindow, restoreAssistant } from './experimentWindow';

export function ExperimentRoute() {
  const { sessionId } = useParams();
  const [params] = useSearchParams();
  const navigate = useNavigate();
  const ready = useEngineStore((s) => s.status === 'ready');
  const desktop = experimentWindowAvailable(sessionId);
  useEffect(() => {
    if (!ready || !sessionId || !desktop) return;
    let live = true;
    void (async () => {
      let binding = experimentBinding(sessionId);
      if (!binding && params.get('assistant') === '1') binding = await restoreAssistant(sessionId).catch(() => null);
      if (!live) return;
      if (!binding) {
        void navigate(params.get('assistant') === '1' ? '/experiments' : `/live/${encodeURIComponent(sessionId)}`, { replace: true });
        return;
      }
      await openExperimentWindow(sessionId);
      const origin = useRuntimeStore.getState().sessions.find((s) => s.id === binding.origin);
      void navigate(origin ? `/live/${encodeURIComponent(binding.origin)}` : '/experiments', { replace: true });
    })();
    return () => {
      live = false;
    };
  }, [ready, sessionId, desktop, params, navigate]);
  // In the browser client, and while the engine starts, the Live screen shows the pane.
  return desktop ? null : <LiveScreen />;
}
