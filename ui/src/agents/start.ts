// Start-up of the agent side, once per page. The conversation store is handed the agent
// hosts and the history sync as its ports before the window shows it, then it connects
// to the engine, then the history sync starts.
import { acpRuntime, agentAvailable, agentDisplayName, startAcpAgent } from './acp/agents';
import { createAgentConversation } from './acp/conversations';
import { delegationHost } from './acp/delegationHost';
import { sendToAgent } from './acp/send';
import { installConversationPorts, type ConversationPorts } from './ports';
import { startConversations } from './runtimeStore';
import { runCloudHistory, startHistorySync } from './sync/run';

export function agentHostPorts(): ConversationPorts {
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
  };
}

export function installAgentPorts(): void {
  installConversationPorts(agentHostPorts());
}

export async function startAgents(): Promise<void> {
  await startConversations();
  startHistorySync();
}
