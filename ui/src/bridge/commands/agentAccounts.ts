// Agent accounts and usage accounting: the usage summary of the activity popover.
import { call, orThrow } from '../call';

// The start of today and of this week, in milliseconds, that the usage summary counts from.
export interface UsageWindows {
  todayStartMs: number;
  weekStartMs: number;
}
export const agentUsage = (windows: UsageWindows) =>
  call<'agent_usage', unknown>('agent_usage', { todayStartMs: windows.todayStartMs, weekStartMs: windows.weekStartMs });
export const planUsage = () => call<'plan_usage', unknown>('plan_usage');

// The personal accounts of outside coding agents: listing them by kind, installing a kind's
// adapter, signing in and out, and the folder an account's model catalog is read in.
export type AccountKind = 'claude' | 'codex';
export const agentAccounts = (kind: AccountKind) => orThrow<'agent_accounts', unknown>('agent_accounts', { kind }, 'Agent accounts need the desktop app');
export const agentAdapterInstall = (kind: AccountKind) => orThrow<'agent_adapter_install', unknown>('agent_adapter_install', { kind });
export const agentAccountCatalogCwd = (agentId: string) => orThrow<'agent_account_catalog_cwd', string>('agent_account_catalog_cwd', { agentId });
export const agentAccountLogin = (kind: AccountKind, accountId: string | null) =>
  orThrow<'agent_account_login', string>('agent_account_login', { kind, accountId });
export const agentAccountLoginCancel = (loginId: string) => orThrow<'agent_account_login_cancel', void>('agent_account_login_cancel', { loginId });
export const agentAccountDisconnect = (kind: AccountKind, id: string) => orThrow<'agent_account_disconnect', void>('agent_account_disconnect', { kind, id });
