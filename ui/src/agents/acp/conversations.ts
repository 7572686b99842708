// Conversations on outside agents as the conversation store makes and reopens them: a new
// conversation gets its own tool grant when it runs a role or an account, and its binding
// (which agent, which folder, which grant) is saved before any prompt; reopening one takes
// it up again in the agent through resume or load.
import { prepareAcpTools, revokeAcpTools } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { debugLog } from '../engineStore';
import { startAcpAgent } from './agents';
import { readBindings, writeBindings, type Binding } from './bindings';
import type { AcpRuntime } from './runtime';
import type { NewAgentConversation } from '../ports';
import { defaultToolServers, prepareProfile, type ProfilePorts } from './send';

export type { NewAgentConversation };

const ACCOUNT = /^cli-(claude-code|codex)~/;

function storage(): Storage | null {
  try {
    return localStorage;
  } catch {
    return null;
  }
}

// The tool server of a grant: the plain grant of a conversation without a role.
async function grant(key: string, directory: string): Promise<Record<string, unknown>> {
  return prepareAcpTools({ key, directory, skills: [], allowLab: false, projectId: null, delegation: null, policy: { denied: [], fileTools: false } });
}

export async function createAgentConversation(
  request: NewAgentConversation,
  start: (agentId: string) => Promise<AcpRuntime> = startAcpAgent,
  store: Storage | null = storage(),
  ports?: ProfilePorts,
): Promise<string> {
  const runtime = await start(request.agentId);
  const needsGrant = !!request.jobAgent || ACCOUNT.test(request.agentId);
  const toolsKey = needsGrant ? `quamor-role-${crypto.randomUUID()}` : undefined;
  let id: string | null = null;
  try {
    // A role or an account conversation is created under its profile and grant, so not even
    // its first turn runs without its limits.
    const profile = toolsKey
      ? await prepareProfile({ agent: runtime.agent, jobAgent: request.jobAgent ?? null, toolsKey, directory: request.directory, sessionId: null }, ports)
      : null;
    const servers = ports ? [] : await defaultToolServers();
    const title = request.text.trim().slice(0, 80) || 'New session';
    id = await runtime.createSession(title, request.directory, profile, servers);
    const bindings = store ? readBindings(store) : {};
    if (bindings[id]) {
      // The agent named a conversation another binding owns: that one must stay intact.
      const taken = id;
      id = null;
      await runtime.closeSession(taken).catch(() => {});
      throw new Error('The agent returned a session ID that already belongs to another conversation. No message was sent.');
    }
    const now = Date.now();
    const binding: Binding = { agentId: request.agentId, title, directory: request.directory, created: now, updated: now };
    if (request.jobAgent) binding.jobAgent = request.jobAgent;
    if (toolsKey) binding.toolsKey = toolsKey;
    writeBindings(store, { ...bindings, [id]: binding });
    return id;
  } catch (error) {
    if (toolsKey) await revokeAcpTools(toolsKey).catch((e) => debugLog(`revoke ${toolsKey}: ${errorText(e)}`));
    if (id) await runtime.closeSession(id).catch(() => {});
    throw error;
  }
}

// Takes a saved conversation up again in its agent, with its grant renewed.
export async function reopenAgentConversation(
  sessionId: string,
  start: (agentId: string) => Promise<AcpRuntime> = startAcpAgent,
  store: Storage | null = storage(),
): Promise<AcpRuntime> {
  const binding = (store ? readBindings(store) : {})[sessionId];
  if (!binding) throw new Error('This conversation has no saved agent. Reconnect it to its original agent before continuing.');
  if (!binding.directory) throw new Error('This conversation has no saved folder. Reconnect it to its original agent before continuing.');
  const runtime = await start(binding.agentId);
  if (runtime.knows(sessionId)) return runtime;
  const servers = binding.toolsKey ? [await grant(binding.toolsKey, binding.directory)] : [];
  await runtime.ensureSession(sessionId, binding.directory, servers);
  return runtime;
}
