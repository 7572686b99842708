// The names (e-mail addresses) of the user's signed-in agent accounts, by account id and by
// the agent id routed to each, read when the subagents panel opens and shared by its rows: a
// panel with twenty delegated tasks asks the host twice, not forty times.
import { useEffect, useState } from 'react';
import { signedInAccountNames } from '../../agents/acp/accounts';

async function readNames(): Promise<Record<string, string>> {
  const out: Record<string, string> = {};
  for (const a of await signedInAccountNames()) {
    out[a.id] = a.email;
    out[a.agentId] = a.email;
  }
  return out;
}

export function useAccountNames(enabled: boolean): Record<string, string> | null {
  const [names, setNames] = useState<Record<string, string> | null>(null);
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    void readNames().then((n) => live && setNames(n));
    return () => {
      live = false;
    };
  }, [enabled]);
  return names;
}
