// Start-up of the agent side, once per page. The conversation store is handed the agent
// hosts and the history sync as its ports before the window shows it, then it connects
// to the engine, then the history sync starts.
import { acpRuntime, agentAvailable, agentDisplayName, startAcpAgent } from './acp/agents';
import { createAgentConversation } from './acp/conversations';
import { delegationHost } from './acp/delegationHost';
import { desktopAcpHost } from './acp/host';
import { sendToAgent } from './acp/send';
import type { AcpHost } from './acp/transport';
import { installConversationPorts, type ConversationPorts } from './ports';
import { showSweepAnswer, startConversations } from './runtimeStore';
import { runCloudHistory, startHistorySync } from './sync/run';

export function agentHostPorts(acpHost: AcpHost = desktopAcpHost): ConversationPorts {
  return {
    agentRuntime: (agentId) => acpRuntime(agentId),
    startAgent: (agentId) => startAcpAgent(agentId),
    attachAgent: (agentId) => startAcpAgent(agentId, undefined, true),
    agentAvailable: (agentId) => agentAvailable(agentId),
    agentDisplayName: (agentId) => agentDisplayName(agentId),
    createAgentConversation: (request) => createAgentConversation(request),
    sendToAgent: (request) => sendToAgent(request),
    delegationHost: () => delegationHost(),
    runCloudHistory: () => runCloudHistory(),
    showSweepAnswer: (sessionId, messageId, answer) => showSweepAnswer(sessionId, messageId, answer),
    acpHost,
  };
}

// The ports of this page: the agent hosts, with whatever the caller hands in beside them
// or in their place (the entry script: the experiments' prompt context; a test: its
// scripted process host or engine client).
export function installAgentPorts(change: Partial<ConversationPorts> = {}): void {
  installConversationPorts({ ...agentHostPorts(change.acpHost), ...change });
}

export async function startAgents(): Promise<void> {
  await startConversations();
  startHistorySync();
}
