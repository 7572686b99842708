// The account blocks of the Models section: what a kind's block offers before any account
// is connected, the models a connected account's catalogue adds to the section, which
// account an address asks to sign in again, and when a block's actions must wait because a
// reply of one of its accounts is under way. Pure, so the tables can test it.
import { accountAgentId, type AccountsView } from '../../agents/acp/accounts';
import type { ConfigOption } from '../../agents/acp/runtime';
import type { AccountKind } from '../../bridge/commands';
import { accountModelKey } from '../../live/composer/models';
import type { CatalogueModel } from './modelAppearance';

export const ACCOUNT_KINDS: { kind: AccountKind; name: string }[] = [
  { kind: 'codex', name: 'Codex' },
  { kind: 'claude', name: 'Claude Code' },
];

// The vendors' public pages the block sends a person to when something is missing.
export const CLAUDE_SETUP_PAGE = 'https://docs.anthropic.com/en/docs/claude-code/setup';
export const NODE_DOWNLOAD_PAGE = 'https://nodejs.org/en/download';

export type BlockState = 'checking' | 'accounts' | 'installAgent' | 'installNode' | 'connect';

// What the block shows: its connected accounts, else the first thing missing. Codex comes
// with its adapter, so only Claude Code can be "not installed".
export function blockState(kind: AccountKind, view: AccountsView | undefined): BlockState {
  if (!view) return 'checking';
  if (view.accounts.some((a) => a.connected)) return 'accounts';
  if (kind === 'claude' && !view.installed) return 'installAgent';
  if (!view.nodeAvailable) return 'installNode';
  return 'connect';
}

// The models a connected account offers: every choice of its model option but "default".
export function accountModels(kind: AccountKind, agentId: string, email: string, options: readonly ConfigOption[] | undefined): CatalogueModel[] {
  const option = (options ?? []).find((o) => o.category === 'model' || o.id === 'model');
  if (!option) return [];
  return option.options
    .filter((v) => v.value !== '' && v.value !== 'default')
    .map((v) => ({ key: accountModelKey(agentId, v.value), source: kind, providerName: email, name: v.name || v.value }));
}

// The account an address's `reconnect` names, when it is a known account of this kind that
// is no longer connected; anything else starts a new account.
export function reconnectAccount(kind: AccountKind, view: AccountsView | undefined, reconnect: string | null): string | null {
  if (!view || !reconnect) return null;
  const account = view.accounts.find((a) => accountAgentId(kind, a.id) === reconnect);
  return account && !account.connected ? account.id : null;
}

// Whether a reply runs, or is being sent, in a conversation bound to an account of this
// kind: disconnecting then would pull the account from under it.
export function kindBusy(kind: AccountKind, busySessions: readonly string[], agentOf: (sessionId: string) => string | null): boolean {
  const prefix = accountAgentId(kind, '');
  return busySessions.some((id) => agentOf(id)?.startsWith(prefix) === true);
}
