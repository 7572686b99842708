// The agent tool servers: the user's browser, the agent browser and its profiles, Chrome.
import { orNothing, orThrow, orValue } from '../call';
import { list, nul } from './shared';

export const detectUserBrowser = () => orValue<'detect_user_browser', { command?: string | null; appPath?: string | null } | null>(nul, 'detect_user_browser');
export const agentBrowserBin = () => orThrow<'agent_browser_bin', string>('agent_browser_bin');
export const browserMcpBin = () => orThrow<'browser_mcp_bin', string>('browser_mcp_bin');
export async function agentBrowserProfiles(): Promise<{ name: string; directory: string }[]> {
  try {
    return await orValue<'agent_browser_profiles', { name: string; directory: string }[]>(list(), 'agent_browser_profiles');
  } catch {
    return [];
  }
}
export const closeAgentBrowser = () => orNothing('close_agent_browser');
export async function detectChrome(): Promise<{ path: string; kind: string } | null> {
  try {
    return await orValue<'detect_chrome', { path: string; kind: string } | null>(nul, 'detect_chrome');
  } catch {
    return null;
  }
}
export const setupBrowserChrome = () => orThrow<'setup_browser_chrome', void>('setup_browser_chrome');
