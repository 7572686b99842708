// Prompts for conversations that run on outside agents, as the conversation store sends
// them: the agent is started with the engine's tool servers, the conversation's role
// profile and tool grant are built before each prompt (a role, an account or a delegated
// task never runs without its limits), the conversation is created or taken up again in
// the agent, and only then is the prompt's line written.
import { prepareAcpTools, readOpencodeConfig } from '../../bridge/commands';
import type { AcpToolsLaunch, PrepareAcpToolsArgs } from '../../bridge/commands/acp';
import { useCloudStore } from '../cloudStore';
import { getClient } from '../engineStore';
import { AGENTS_KEY, readAgents, startAcpAgent } from './agents';
import { bindingOf } from './bindings';
import { ownsTask } from './refusals';
import { tr } from '../../i18n';
import { buildProfile, delegationGrant, engineKind, roleMaySearchLab, type RoleInfo, type SessionProfile, type SkillInfo } from './roleProfile';
import type { AcpRuntime, AgentEntry } from './runtime';
import type { AgentSend } from '../ports';

type Obj = Record<string, unknown>;
const ACCOUNT = /^cli-(claude-code|codex)~/;
export const isAccountAgent = (agentId: string) => ACCOUNT.test(agentId);

function storage(): Storage | null {
  try {
    return localStorage;
  } catch {
    return null;
  }
}

const withTimeout = <T>(p: Promise<T>, ms: number, fallback: T) =>
  Promise.race([p, new Promise<T>((r) => setTimeout(() => r(fallback), ms))]).catch(() => fallback);

// The engine configuration's tool servers, as the agent protocol names them: enabled local
// entries with a command, and remote entries with an address.
export function toolServersOf(config: Obj): Obj[] {
  const mcp = config.mcp && typeof config.mcp === 'object' ? (config.mcp as Record<string, Obj>) : {};
  const pairs = (v: unknown) =>
    Object.entries(v && typeof v === 'object' ? (v as Record<string, unknown>) : {}).map(([name, value]) => ({ name, value: String(value) }));
  const out: Obj[] = [];
  for (const [name, entry] of Object.entries(mcp)) {
    if (!entry || entry.enabled === false) continue;
    if (entry.type === 'local' && Array.isArray(entry.command) && entry.command.length > 0) {
      const [command, ...args] = entry.command.map(String);
      out.push({ name, command, args, env: pairs(entry.environment) });
    } else if (entry.type === 'remote' && typeof entry.url === 'string') {
      out.push({ type: 'http', name, url: entry.url, headers: pairs(entry.headers) });
    }
  }
  return out;
}

export async function defaultToolServers(): Promise<Obj[]> {
  return toolServersOf(await withTimeout(readOpencodeConfig() as Promise<Obj>, 4000, {}));
}

// What building a profile needs from the rest of the interface; tests hand in their own.
export interface ProfilePorts {
  roles(directory: string): Promise<RoleInfo[]>;
  skills(directory: string): Promise<SkillInfo[]>;
  cloudSignedIn(): boolean;
  labProjectId(directory: string): string | null;
  prepare(request: PrepareAcpToolsArgs): Promise<AcpToolsLaunch>;
}

const grantChains = new Map<string, Promise<unknown>>();
// Grant requests for one key run one after another, so a later one never overtakes.
function chained<T>(key: string, run: () => Promise<T>): Promise<T> {
  const next = (grantChains.get(key) ?? Promise.resolve()).then(run, run);
  grantChains.set(
    key,
    next.catch(() => undefined),
  );
  return next;
}

export const defaultProfilePorts: ProfilePorts = {
  async roles() {
    const client = getClient();
    if (!client) throw new Error('Connect the local runtime before using this agent.');
    return (await client.listAgents()).map((a) => ({ name: a.id, description: a.description, prompt: a.prompt, rules: a.rules }));
  },
  async skills() {
    const client = getClient();
    return client ? (await client.listSkills()).map((s) => ({ name: s.name || s.id, description: s.description, location: s.path })) : [];
  },
  cloudSignedIn: () => useCloudStore.getState().status === 'signedIn',
  labProjectId: () => null,
  prepare: (request) => prepareAcpTools(request),
};

export interface ProfileRequest {
  agent: AgentEntry;
  jobAgent: string | null;
  toolsKey: string;
  directory: string;
  sessionId: string | null;
  task?: { id: string; automatic?: boolean; readOnly?: boolean; access?: { denied?: string[]; skills?: string[]; labProjectId?: string | null } } | null;
}

// The profile and its tool grant for one conversation.
export async function prepareProfile(request: ProfileRequest, ports: ProfilePorts = defaultProfilePorts): Promise<SessionProfile> {
  const kind = engineKind(request.agent);
  const account = isAccountAgent(request.agent.id);
  const task = request.task ?? null;
  const [roles, skills] = await Promise.all([ports.roles(request.directory), ports.skills(request.directory)]);
  let role: RoleInfo | null = null;
  if (request.jobAgent) {
    role = roles.find((r) => r.name === request.jobAgent) ?? null;
    if (!role) throw new Error(`The Quamor agent ${request.jobAgent} is no longer installed. Choose another agent before sending.`);
  }
  const delegates = account && !task;
  const built = buildProfile({
    kind,
    role,
    toolsKey: request.toolsKey,
    delegates,
    task: task ? { automatic: task.automatic, skills: task.access?.skills, denied: task.access?.denied } : null,
    skills,
  });
  const lab = ports.cloudSignedIn() && roleMaySearchLab(role);
  const projectId = task ? (task.access?.labProjectId ?? null) : lab ? ports.labProjectId(request.directory) : null;
  const delegation = delegates
    ? delegationGrant({
        accountId: request.agent.id,
        role,
        roles,
        skills,
        labProjectId: (r) => (ports.cloudSignedIn() && roleMaySearchLab(r) && (!role || roleMaySearchLab(role)) ? ports.labProjectId(request.directory) : null),
      })
    : null;
  const server = await chained(request.toolsKey, () =>
    ports.prepare({
      key: request.toolsKey,
      directory: request.directory,
      skills: built.skills.map((s) => ({ name: s.name, location: s.location })),
      allowLab: task ? !!task.access?.labProjectId && lab : lab,
      projectId,
      delegation,
      policy: { denied: built.denied, fileTools: built.fileTools },
    }),
  );
  return { ...built.profile, additionalMcpServers: [server] };
}

// Whether a conversation needs a profile at all: a role, an account or a delegated task.
export const needsProfile = (agentId: string, jobAgent: string | null | undefined, taskId?: string | null) => !!jobAgent || isAccountAgent(agentId) || !!taskId;

export function agentEntry(agentId: string): AgentEntry {
  const agent = readAgents(storage()?.getItem(AGENTS_KEY) ?? null).find((a) => a.id === agentId);
  if (!agent) {
    throw new Error(
      `The agent this conversation runs on is no longer configured (${agentId}). Configure its original agent/account in Settings, then reconnect it using this conversation's agent picker.`,
    );
  }
  return agent;
}

export type { AgentSend };

// Sends one prompt to an existing outside-agent conversation.
export async function sendToAgent(request: AgentSend, start: (id: string) => Promise<AcpRuntime> = startAcpAgent, ports?: ProfilePorts): Promise<AcpRuntime> {
  const binding = bindingOf(request.sessionId);
  if (!binding) throw new Error('This conversation has no saved agent. Reconnect it to its original agent before continuing.');
  if (!binding.directory) throw new Error('This conversation has no saved folder. Reconnect it to its original agent before continuing.');
  if (!ownsTask(request.sessionId, binding, request.task)) throw new Error(tr('session:acp.taskOwnership'));
  const runtime = await start(binding.agentId);
  const servers = await defaultToolServers();
  let profile: SessionProfile | null | undefined;
  if (needsProfile(binding.agentId, binding.jobAgent, binding.taskId)) {
    const toolsKey = binding.toolsKey ?? request.sessionId.replace(/[^A-Za-z0-9:_-]/g, '').slice(0, 256);
    profile = await prepareProfile(
      {
        agent: runtime.agent,
        jobAgent: binding.jobAgent ?? null,
        toolsKey,
        directory: binding.directory,
        sessionId: request.sessionId,
        task: request.task ?? null,
      },
      ports,
    );
  }
  await runtime.ensureSession(request.sessionId, binding.directory, servers, profile);
  if (request.task?.modelConfig && Object.keys(request.task.modelConfig).length) {
    await runtime.applyConfigOptions(request.sessionId, request.task.modelConfig, { delegation: true });
  }
  if (bindingOf(request.sessionId)?.agentId !== binding.agentId) throw new Error("The conversation's engine changed before sending. No message was sent.");
  await request.writing();
  await runtime.sendPrompt(request.sessionId, request.text, {
    messageID: request.messageID,
    queueReceipt: request.claim,
    systemContext: request.systemContext,
  });
  return runtime;
}
