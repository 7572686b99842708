// The agent protocol host: outside coding agents started, written to, stopped and
// re-attached, their retained turns, and the tool grants of their conversations.
import { orThrow, orValue } from '../call';
import type { CommandAnswers, CommandArgs } from '../commandContract.generated';
import { list } from './shared';

export interface AcpAttachment {
  generation: string;
  clientId: string;
  [key: string]: unknown;
}

export const acpStart = (agentId: string, command: string, args: string[], attachOnly = false) =>
  orThrow<'acp_start', AcpAttachment>('acp_start', { agentId, command, args, attachOnly }, 'Outside agents need the desktop app');
export const acpSend = (agentId: string, generation: string, clientId: string, line: string, context: Record<string, unknown> = {}) =>
  orThrow<'acp_send', void>('acp_send', { agentId, generation, clientId, line, context });
export const acpStop = (agentId: string, generation: string, clientId: string) => orThrow<'acp_stop', void>('acp_stop', { agentId, generation, clientId });
export const acpRunning = () => orValue<'acp_running', string[]>(list(), 'acp_running');
export const acpTurns = () => orValue<'acp_turns', Record<string, unknown>[]>(list(), 'acp_turns');
export const acpForgetTurn = (agentId: string, sessionId: string) => orThrow<'acp_forget_turn', void>('acp_forget_turn', { agentId, sessionId });
export type PrepareAcpToolsArgs = CommandArgs['prepare_acp_tools'];
export type AcpToolsLaunch = CommandAnswers['prepare_acp_tools'];
export const prepareAcpTools = (options: PrepareAcpToolsArgs) => orThrow('prepare_acp_tools', options);
export const revokeAcpTools = (key: string) => orThrow<'revoke_acp_tools', void>('revoke_acp_tools', { key });
