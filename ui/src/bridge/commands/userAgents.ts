// User agents, skills and the agent builder.
import { orNull, orThrow, orValue } from '../call';
import { gatewayGet } from '../gateway';
import { isWebClient } from '../host';
import { list, obj } from './shared';

export const probeEndpointModels = (baseUrl: string, apiKey: string | null | undefined, kind: string) =>
  orValue<'probe_endpoint_models', { id: string; context: number | null }[]>(list(), 'probe_endpoint_models', {
    baseUrl,
    ...(apiKey ? { apiKey } : {}),
    kind: kind === 'anthropic' ? 'anthropic' : 'openai',
  });
export const zenServedModelIds = () => orValue<'zen_models', string[]>(list(), 'zen_models');
export const installSkillMarkdown = (text: string) => orThrow<'install_skill_markdown', string>('install_skill_markdown', { text });
export const readSkillMarkdown = (location: string) =>
  orThrow<'read_skill_markdown', { content: string; editable: boolean }>('read_skill_markdown', { location });
export const saveSkillMarkdown = (location: string, content: string) => orThrow<'save_skill_markdown', void>('save_skill_markdown', { location, content });
export const workspaceSkillNames = () => orValue<'workspace_skill_names', string[]>(list(), 'workspace_skill_names');
export const adoptWorkspaceSkills = (known: string[]) => orValue<'adopt_workspace_skills', string[]>(list(), 'adopt_workspace_skills', { known });
export async function listAgentMascots(): Promise<Record<string, unknown>> {
  if (isWebClient) return (await gatewayGet<Record<string, unknown>>('/v1/agent-mascots')) ?? {};
  return orValue<'list_agent_mascots', Record<string, unknown>>(obj(), 'list_agent_mascots');
}
export interface UserAgent {
  name: string;
  description: string;
  skills: string[];
  instructions: string;
  modifiable?: boolean;
  mascot?: unknown;
  [key: string]: unknown;
}
export const getUserAgent = (name: string) => orThrow<'get_user_agent', UserAgent>('get_user_agent', { name });
export const saveUserAgent = (agent: UserAgent, previous?: string | null) =>
  orThrow<'save_user_agent', void>('save_user_agent', { agent, previous: orNull(previous) });
export const deleteUserAgent = (name: string) => orThrow<'delete_user_agent', void>('delete_user_agent', { name });
export const builderProposal = (dir: string) =>
  orThrow<'builder_proposal', { agents: unknown[]; skills: unknown[]; fingerprint: string }>('builder_proposal', { dir });
export const installBuilderProposal = (dir: string, fingerprint: string) =>
  orThrow<'install_builder_proposal', { agents: string[]; skills: string[] }>('install_builder_proposal', { dir, fingerprint });
