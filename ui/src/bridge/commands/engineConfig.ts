// The engine configuration: approval mode, memory switch, per-agent models and variants.
import { orNothing, orThrow, orValue } from '../call';
import { gatewayGet, gatewayPost } from '../gateway';
import { hostCaps } from '../host';
import { obj } from './shared';

export const importOpenCodeLogin = () => orValue<'import_opencode_login', boolean>(() => false, 'import_opencode_login');
export type ApprovalMode = 'full' | 'ask' | 'approve';
export async function getApprovalMode(): Promise<ApprovalMode> {
  const answer = await orValue<'get_approval_mode', unknown>(() => 'approve', 'get_approval_mode');
  return answer === 'full' || answer === 'ask' ? answer : 'approve';
}
export const setApprovalMode = (mode: string) => orNothing('set_approval_mode', { mode });
export const getMemoryEnabled = () => orValue<'get_memory_enabled', boolean>(() => false, 'get_memory_enabled');
export const setMemoryEnabled = (enabled: boolean) => orNothing('set_memory_enabled', { enabled });
export const getAgentModels = () => orValue<'get_agent_models', Record<string, string>>(obj(), 'get_agent_models');
export const setAgentModel = (agent: string, model: string) => orNothing('set_agent_model', { agent, model });
export const getAgentVariants = () => orValue<'get_agent_variants', Record<string, string>>(obj(), 'get_agent_variants');
export const setAgentVariant = (agent: string, variant: string) => orNothing('set_agent_variant', { agent, variant });
export const removeConfigEntry = (section: string, key: string) => orThrow<'remove_config_entry', void>('remove_config_entry', { section, key });

// The engine configuration file as the engine client's configuration accessor reads and
// patches it. A web client reads it, without its secrets, through the gateway, which lets
// it change the default model and nothing else.
export async function readOpencodeConfig(): Promise<Record<string, unknown>> {
  if (hostCaps.web) return (await gatewayGet<Record<string, unknown>>('/v1/opencode-config')) ?? {};
  return orValue<'read_opencode_config', Record<string, unknown>>(obj(), 'read_opencode_config');
}
export async function patchOpencodeConfig(patch: Record<string, unknown>): Promise<void> {
  if (hostCaps.web) {
    await gatewayPost('/v1/opencode-config', patch, 'PATCH');
    return;
  }
  await orThrow<'patch_opencode_config', void>('patch_opencode_config', { patch }, 'Settings are not writable here');
}
