// The personal accounts of outside coding agents. Loading a kind registers an agent for
// every signed-in account, so a conversation on that account can be routed to it; the
// backend resolves the marker command "quamor-account" to the account's own connector.
import { agentAccounts, type AccountKind } from '../../bridge/commands';
import { AGENTS_KEY, readAgents } from './agents';

export interface AccountStatus {
  id: string;
  kind: string;
  email: string;
  orgId?: string | null;
  plan?: string | null;
  addedAtMs: number;
  connected: boolean;
}

export interface AccountsView {
  installed: boolean;
  nodeAvailable: boolean;
  adapterReady: boolean;
  accounts: AccountStatus[];
}

const SAFE_ID = /^[A-Za-z0-9_-]{1,128}$/;

export const accountAgentId = (kind: AccountKind, id: string) => `cli-${kind === 'claude' ? 'claude-code' : 'codex'}~${id}`;

function readView(raw: unknown): AccountsView {
  const r = (raw ?? {}) as Record<string, unknown>;
  const accounts = Array.isArray(r.accounts) ? (r.accounts as AccountStatus[]).filter((a) => a && typeof a.id === 'string') : [];
  return { installed: r.installed === true, nodeAvailable: r.nodeAvailable === true, adapterReady: r.adapterReady === true, accounts };
}

export async function loadAccounts(kind: AccountKind, store: Pick<Storage, 'getItem' | 'setItem'> = localStorage): Promise<AccountsView> {
  const view = readView(await agentAccounts(kind));
  const agents = readAgents(store.getItem(AGENTS_KEY));
  const wanted = view.accounts
    .filter((a) => typeof a.email === 'string' && a.email !== '' && SAFE_ID.test(a.id))
    .map((a) => ({ id: accountAgentId(kind, a.id), name: a.email, command: 'quamor-account', args: [] as string[] }));
  const missing = wanted.filter((w) => !agents.some((a) => a.id === w.id));
  if (missing.length) {
    const fail = () => new Error("Could not save the account's conversation routing. Free some local storage and retry.");
    try {
      store.setItem(AGENTS_KEY, JSON.stringify([...agents, ...missing]));
    } catch {
      throw fail();
    }
    const kept = readAgents(store.getItem(AGENTS_KEY));
    if (!missing.every((m) => kept.some((a) => a.id === m.id))) throw fail();
  }
  return view;
}

// The account a new conversation of this kind runs on: the active agent when it is one of
// the connected accounts, else the only connected account, else none.
export function accountForNewConversation(kind: AccountKind, view: AccountsView | undefined, activeAgentId: string | null): string | null {
  if (!view || !view.installed || !view.adapterReady) return null;
  const connected = view.accounts.filter((a) => a.connected && SAFE_ID.test(a.id)).map((a) => accountAgentId(kind, a.id));
  if (activeAgentId && connected.includes(activeAgentId)) return activeAgentId;
  return connected.length === 1 ? connected[0] : null;
}

// The agent this window used last ("cli-claude-code~<id>" and the like).
export const ACTIVE_AGENT_KEY = 'vexa.acp.active.v1';

// The account a conversation of another device continues on: an account of the engine's
// kind that has an e-mail and is connected, the last used one first; none in a web client.
export async function preferredAccount(engine: string, web: boolean, store: Pick<Storage, 'getItem' | 'setItem'> = localStorage): Promise<string | null> {
  if (web) return null;
  const kind: AccountKind = engine === 'claude-code' ? 'claude' : 'codex';
  const view = await loadAccounts(kind, store);
  const withMail = { ...view, accounts: view.accounts.filter((a) => typeof a.email === 'string' && a.email !== '') };
  return accountForNewConversation(kind, withMail, store.getItem(ACTIVE_AGENT_KEY));
}

// The e-mail of every signed-in account of both kinds, with the agent id routed to it. A
// kind that cannot be read names no accounts (its tasks read "Account unavailable").
export async function signedInAccountNames(): Promise<{ kind: AccountKind; id: string; agentId: string; email: string }[]> {
  const out: { kind: AccountKind; id: string; agentId: string; email: string }[] = [];
  for (const kind of ['claude', 'codex'] as const) {
    try {
      const view = (await agentAccounts(kind)) as { accounts?: { id: string; email?: string }[] };
      for (const a of view.accounts ?? []) if (a.email) out.push({ kind, id: a.id, agentId: accountAgentId(kind, a.id), email: a.email });
    } catch {
      // Nothing from this kind.
    }
  }
  return out;
}
