// The experiment record a conversation shows, read again from the folder's files: when the
// lookup becomes visible, when its conversation stops working, and every 4 s while the
// assistant works. A failed or superseded read leaves the last answer in place.
import { useEffect, useRef, useState } from 'react';
import { listExperiments, type ExperimentRecord } from './records';
import { chooseRecord } from './panelLogic';

export const LOOKUP_POLL_MS = 4000;

export function useExperimentLookup(o: {
  sessionId: string | null;
  folder: string | null;
  working: boolean;
  visible: boolean;
  withAssistant: boolean;
  bound?: { folder: string; experimentId: string } | null;
  keepPolling?: boolean;
}): ExperimentRecord | null | undefined {
  const key = o.sessionId && o.folder ? `${o.sessionId}\u0000${o.folder}` : null;
  const [answer, setAnswer] = useState<{ key: string; records: ExperimentRecord[] } | null>(null);
  const generation = useRef(0);
  const { folder, working, visible, withAssistant, keepPolling } = o;
  const listed = answer?.key === key ? answer.records : null;

  useEffect(() => {
    if (!key || !folder || !visible) return;
    const refresh = () => {
      const mine = ++generation.current;
      void listExperiments(folder)
        .then((l) => {
          if (mine !== generation.current) return;
          setAnswer((previous) => (previous?.key === key && previous.records.length === 0 && l.items.length === 0 ? previous : { key, records: l.items }));
        })
        .catch(() => {});
    };
    refresh();
    const polling = (working && (withAssistant || (listed?.length ?? 0) > 0)) || keepPolling;
    if (!polling) return;
    const timer = setInterval(refresh, LOOKUP_POLL_MS);
    return () => clearInterval(timer);
    // A refresh when the turn ends comes from `working` changing.
  }, [key, folder, visible, working, withAssistant, keepPolling, listed?.length]);

  if (!key) return null;
  if (!listed) return undefined;
  return chooseRecord(listed, { sessionId: o.sessionId as string, bound: o.bound ?? null, withAssistant });
}
