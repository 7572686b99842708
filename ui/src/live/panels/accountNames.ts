// The names (e-mail addresses) of the user's signed-in agent accounts, by account id and by
// the agent id routed to each, read when the subagents panel opens and shared by its rows: a
// panel with twenty delegated tasks asks the host twice, not forty times.
import { useEffect, useState } from 'react';
import { accountAgentId } from '../../agents/acp/accounts';
import { agentAccounts } from '../../bridge/commands';

async function readNames(): Promise<Record<string, string>> {
  const out: Record<string, string> = {};
  for (const kind of ['claude', 'codex'] as const) {
    try {
      const view = (await agentAccounts(kind)) as { accounts?: { id: string; email?: string }[] };
      for (const a of view.accounts ?? []) {
        if (!a.email) continue;
        out[a.id] = a.email;
        out[accountAgentId(kind, a.id)] = a.email;
      }
    } catch {
      // A kind that cannot be read names no accounts; its tasks read "Account unavailable".
    }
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
