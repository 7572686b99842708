// The agent protocol host: outside coding agents started, written to, stopped and
// re-attached, their retained turns, and the tool grants of their conversations.
import { orThrow, orValue } from '../call';
import { list } from './shared';

export interface AcpAttachment {
  generation: string;
  clientId: string;
  [key: string]: unknown;
}

export const acpStart = (agentId: string, command: string, args: string[], attachOnly = false) =>
  orThrow<AcpAttachment>('acp_start', { agentId, command, args, attachOnly }, 'Outside agents need the desktop app');
export const acpSend = (
  agentId: string,
  generation: string,
  clientId: string,
  line: string,
  context: Record<string, unknown> = {},
) => orThrow<void>('acp_send', { agentId, generation, clientId, line, context });
export const acpStop = (agentId: string, generation: string, clientId: string) =>
  orThrow<void>('acp_stop', { agentId, generation, clientId });
export const acpRunning = () => orValue<string[]>(list(), 'acp_running');
export const acpTurns = () => orValue<Record<string, unknown>[]>(list(), 'acp_turns');
export const acpForgetTurn = (agentId: string, sessionId: string) =>
  orThrow<void>('acp_forget_turn', { agentId, sessionId });
export const prepareAcpTools = (options: Record<string, unknown>) =>
  orThrow<Record<string, unknown>>('prepare_acp_tools', options);
export const revokeAcpTools = (key: string) => orThrow<void>('revoke_acp_tools', { key });
