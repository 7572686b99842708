// The command map: one named wrapper per application command the interface calls,
// each with its exact argument object and its behaviour outside the desktop shell.
// Screens and stores call these, never the shell's bridge directly.
import { call, orNothing, orNull, orThrow, orValue, present } from './call';
import { invokeCommand, isDesktopShell, isWebClient } from './host';
import { gatewayGet, gatewayPost } from './gateway';
import { MEMORY_WRITTEN } from './events';

const list = <T>() => (): T[] => [];
const obj = <T extends object>() => (): T => ({}) as T;
const nul = () => null;
const enc = encodeURIComponent;

// ---- Application shell ----

export interface CliShimStatus {
  binary?: string | null;
  shim: string;
  installed: boolean;
  occupied: boolean;
  route: 'already-on-path' | 'shell-profile' | 'user-environment';
  profile?: string | null;
  pathHint?: string | null;
}
export const getCliShimStatus = () => orValue<CliShimStatus | null>(nul, 'cli_shim_status');
export const installCliShim = () => orValue<CliShimStatus | null>(nul, 'install_cli_shim');

export type PermissionState = 'granted' | 'not-granted' | 'unsupported';
export const getComputerUseStatus = () =>
  orValue<{ accessibility: PermissionState; screenshots: PermissionState } | null>(nul, 'computer_use_status');
export const openComputerUsePermissions = (permission?: 'accessibility' | 'screenshots' | null) =>
  orNothing('open_computer_use_permissions', { permission: orNull(permission) });

export interface ToolRecord {
  name: string;
  found: boolean;
  version: string | null;
  managed: boolean;
}
export const detectTools = () => orValue<ToolRecord[]>(list(), 'detect_tools');
export const installExample = (name: string, directory: string) =>
  orThrow<string>('install_example', { name, directory });

// ---- Agent runtime and environment ----

export const startRuntime = () => orValue<string | null>(nul, 'start_runtime');
export const restartRuntime = () => orValue<string | null>(nul, 'restart_runtime');
export const runtimeStartedAt = () => orValue<number>(() => 0, 'runtime_started_at');
export const runtimeFailure = () =>
  orValue<{ exits: number; message: string } | null>(nul, 'runtime_failure');
export const takeConfigQuarantineNotice = () => orValue<string | null>(nul, 'take_config_quarantine_notice');
export const runtimePassword = () => orValue<string | null>(nul, 'runtime_password');

export async function workspacePath(): Promise<string | null> {
  try {
    return await orValue<string | null>(nul, 'workspace_path');
  } catch {
    return null;
  }
}
export async function workspaceBase(): Promise<string | null> {
  try {
    return await orValue<string | null>(nul, 'workspace_base');
  } catch {
    return null;
  }
}
export const setWorkspace = (path: string) => orThrow<string>('set_workspace', { path });
export const newDatedWorkspace = (name: string, activate = true) =>
  orThrow<string>('new_dated_workspace', { name, activate });
export const markSession = (sessionId: string) => orNothing('mark_session', { sessionId });
export const pickFolder = () => orValue<string | null>(nul, 'pick_folder');
export const writeExportFile = (directory: string, name: string, contents: string) =>
  orThrow<string>('write_export_file', { directory, name, contents }, 'Exporting needs the desktop app');
export const writeHandoff = (directory: string, name: string, contents: string) =>
  orThrow<string>(
    'write_handoff',
    { directory, name, contents },
    'Continuing with another agent needs the desktop app',
  );

export type MemoryScope = 'global' | 'project';
export const readMemory = (scope: MemoryScope, directory?: string | null) =>
  orValue<string>(() => '', 'read_memory', { scope, directory: orNull(directory) });

function memoryWritten(): void {
  if (typeof window !== 'undefined') window.dispatchEvent(new Event(MEMORY_WRITTEN));
}
export async function writeMemory(scope: MemoryScope, directory: string | null | undefined, text: string) {
  if (!isDesktopShell) return;
  await invokeCommand('write_memory', { scope, directory: orNull(directory), text });
  memoryWritten();
}
export async function appendMemory(scope: MemoryScope, directory: string | null | undefined, text: string) {
  if (!isDesktopShell) return;
  await invokeCommand('append_memory', { scope, directory: orNull(directory), text });
  memoryWritten();
}

export interface ProxySetting {
  mode: 'system' | 'none' | 'custom';
  url: string;
  effective: string | null;
  restartNeeded?: boolean;
}
export const getProxySetting = () => orValue<ProxySetting | null>(nul, 'get_proxy_setting');
export const setProxySetting = (mode: ProxySetting['mode'], url: string) =>
  orNothing('set_proxy_setting', { mode, url });
export const getMirrorSetting = () => orValue<{ pypi: string; python: string } | null>(nul, 'get_mirror_setting');
export const setMirrorSetting = (pypi: string, python: string) =>
  orNothing('set_mirror_setting', { pypi: pypi.trim(), python: python.trim() });

export async function logDebug(message: string): Promise<void> {
  if (!isDesktopShell) return;
  try {
    await invokeCommand('log_debug', { message });
  } catch {
    // The debug log is best effort: a failure there must never disturb the caller.
  }
}

// ---- Workspace file layer ----

export interface AddedFile {
  name: string;
  copied: boolean;
}
export const addFilesToWorkspace = (directory: string) =>
  orValue<AddedFile[]>(list(), 'add_files_to_workspace', { directory });
export const addTextToWorkspace = (filename: string, content: string, directory?: string | null) =>
  orThrow<string>('add_text_to_workspace', { filename, content, ...present('directory', directory) });
export const addBinaryToWorkspace = (filename: string, base64: string, directory: string) =>
  orThrow<string>('add_binary_to_workspace', { filename, base64, directory });
export const addPathsToWorkspace = (paths: string[], directory: string) =>
  orValue<AddedFile[]>(list(), 'add_paths_to_workspace', { paths, directory });
export async function discardWorkspaceFile(name: string, directory: string): Promise<void> {
  try {
    await orNothing('discard_workspace_file', { name, directory });
  } catch {
    // Removing an attachment that is already gone is not worth a message.
  }
}

// ---- Engine configuration ----

export const importOpenCodeLogin = () => orValue<boolean>(() => false, 'import_opencode_login');
export type ApprovalMode = 'full' | 'ask' | 'approve';
export async function getApprovalMode(): Promise<ApprovalMode> {
  const answer = await orValue<unknown>(() => 'approve', 'get_approval_mode');
  return answer === 'full' || answer === 'ask' ? answer : 'approve';
}
export const setApprovalMode = (mode: string) => orNothing('set_approval_mode', { mode });
export const getMemoryEnabled = () => orValue<boolean>(() => false, 'get_memory_enabled');
export const setMemoryEnabled = (enabled: boolean) => orNothing('set_memory_enabled', { enabled });
export const getAgentModels = () => orValue<Record<string, string>>(obj(), 'get_agent_models');
export const setAgentModel = (agent: string, model: string) => orNothing('set_agent_model', { agent, model });
export const getAgentVariants = () => orValue<Record<string, string>>(obj(), 'get_agent_variants');
export const setAgentVariant = (agent: string, variant: string) =>
  orNothing('set_agent_variant', { agent, variant });
export const removeConfigEntry = (section: string, key: string) =>
  orThrow<void>('remove_config_entry', { section, key });

// ---- Agent tool servers ----

export const detectUserBrowser = () =>
  orValue<{ command?: string | null; appPath?: string | null } | null>(nul, 'detect_user_browser');
export const agentBrowserBin = () => orThrow<string>('agent_browser_bin');
export const browserMcpBin = () => orThrow<string>('browser_mcp_bin');
export async function agentBrowserProfiles(): Promise<{ name: string; directory: string }[]> {
  try {
    return await orValue<{ name: string; directory: string }[]>(list(), 'agent_browser_profiles');
  } catch {
    return [];
  }
}
export const closeAgentBrowser = () => orNothing('close_agent_browser');
export async function detectChrome(): Promise<{ path: string; kind: string } | null> {
  try {
    return await orValue<{ path: string; kind: string } | null>(nul, 'detect_chrome');
  } catch {
    return null;
  }
}
export const setupBrowserChrome = () => orThrow<void>('setup_browser_chrome');

// ---- Projects ("biomes" in the interface) ----

export interface ProjectRecord {
  id: string;
  name: string;
  path: string;
  pinned?: boolean;
  icon?: string | null;
  webWorkspaceId?: string | null;
  movedFrom?: string[] | null;
  [key: string]: unknown;
}

export async function listProjects(): Promise<ProjectRecord[]> {
  if (isWebClient) return (await gatewayGet<ProjectRecord[]>('/v1/projects')) ?? [];
  return orValue<ProjectRecord[]>(list(), 'list_projects');
}
export async function createProject(name: string): Promise<ProjectRecord> {
  if (isWebClient) {
    const created = await gatewayPost<ProjectRecord>('/v1/projects', { name });
    if (!created) throw new Error('the gateway did not return the new project');
    return created;
  }
  return orThrow<ProjectRecord>('create_project', { name });
}
export const importProject = (path: string, mode: 'copy' | 'in-place') =>
  orThrow<ProjectRecord>('import_project', { path, mode });
export const renameProject = (id: string, name: string) => orThrow<void>('rename_project', { id, name });
export const clearProjectMoves = (id: string, done: string[]) => orThrow<void>('clear_project_moves', { id, done });
export const openProjectFolder = (id: string) => orThrow<void>('open_project_folder', { id });
export const setProjectPinned = (id: string, pinned: boolean) =>
  orThrow<void>('set_project_pinned', { id, pinned });
export async function setProjectIcon(id: string, icon: string): Promise<void> {
  if (isWebClient) {
    await gatewayPost(`/v1/projects/${enc(id)}/icon`, { icon });
    return;
  }
  await orThrow<void>('set_project_icon', { id, icon });
}
export type CopyProtocolResult =
  | { kind: 'reused' | 'copied'; folder: string }
  | { kind: 'conflict'; version: unknown };
export async function copyProtocolToBiome(from: string, folder: string, to: string): Promise<CopyProtocolResult> {
  if (isWebClient) {
    const answer = await gatewayPost<CopyProtocolResult>(`/v1/projects/${enc(from)}/protocols/copy`, { folder, to });
    if (!answer) throw new Error('Quamor did not return the copied protocol.');
    return answer;
  }
  return orThrow<CopyProtocolResult>('copy_protocol', { from, folder, to });
}
export const quamorWebDownload = (workspaceId: string) => call<void>('quamor_web_download', { workspaceId });
export async function quamorWebDownloadCancel(workspaceId: string): Promise<void> {
  try {
    await call('quamor_web_download_cancel', { workspaceId });
  } catch {
    // Cancelling a download that already ended is fine.
  }
}

// ---- Run records: workflows ----

interface WorkflowLike {
  name?: unknown;
  id?: unknown;
  steps?: unknown;
}
export async function listWorkflowFiles(): Promise<string[]> {
  const texts = await orThrow<string[]>('workflows_list');
  const parsed: { text: string; name: string }[] = [];
  for (const text of texts) {
    try {
      const value = JSON.parse(text) as WorkflowLike | null;
      if (!value || typeof value !== 'object' || typeof value.id !== 'string' || typeof value.name !== 'string') {
        continue;
      }
      if (!Array.isArray(value.steps)) continue;
      parsed.push({ text, name: value.name });
    } catch {
      // A definition that does not parse is skipped, not fatal to the gallery.
    }
  }
  parsed.sort((a, b) => a.name.localeCompare(b.name));
  return parsed.map((p) => p.text);
}
export async function readWorkflowFile(id: string): Promise<string> {
  const text = await orThrow<string>('workflow_read', { id });
  let readId: unknown;
  try {
    readId = (JSON.parse(text) as WorkflowLike | null)?.id;
  } catch {
    readId = undefined;
  }
  if (readId !== id) throw new Error(`${id}: not a workflow of this folder`);
  return text;
}
export const saveWorkflowFile = (id: string, json: string) => orThrow<void>('workflow_save', { id, json });
export const deleteWorkflowFolder = (id: string) => orThrow<void>('workflow_delete', { id });
export const workflowAgentsFolder = (id: string) => orThrow<string>('workflow_dir', { id });
export async function listWorkflowRunFiles(id: string, limit = 20): Promise<string[]> {
  const texts = await orThrow<string[]>('workflow_runs', { id, limit });
  return texts.filter((text) => {
    try {
      const run = JSON.parse(text) as Record<string, unknown> | null;
      return (
        !!run &&
        run.version === 1 &&
        typeof run.id === 'string' &&
        typeof run.workflowId === 'string' &&
        typeof run.status === 'string' &&
        Array.isArray(run.steps)
      );
    } catch {
      return false;
    }
  });
}
export const readWorkflowRunFile = (id: string, runId: string) =>
  orValue<string | null>(nul, 'workflow_run', { id, runId });
export const conversationWorkflowRunFiles = (sessionId: string) =>
  orValue<string[]>(list(), 'workflow_conversation_runs', { sessionId });
export const saveWorkflowRunFile = (id: string, runId: string, json: string) =>
  orThrow<void>('workflow_save_run', { id, runId, json });
export const pickWorkflowInput = (id: string, runId: string) =>
  orThrow<string | null>('workflow_pick_input', { id, runId });
export const workflowFromNotebook = (path: string) => call<string>('workflow_from_notebook', { path });

// ---- Provenance ----

export const commitWorkspaceSnapshot = (message: string) =>
  orValue<boolean>(() => false, 'commit_workspace_snapshot', { message });

// ---- Local gateway ----

export interface GatewayStatus {
  enabled: boolean;
  lan: boolean;
  mode: string;
  port: number | null;
  configuredPort: number | null;
  loopbackUrl: string | null;
  lanUrl: string | null;
  token: string | null;
}
export const getGatewayStatus = () => orValue<GatewayStatus | null>(nul, 'gateway_status');
export const setGatewayConfig = (enabled: boolean, lan: boolean, mode: string, port?: number | null) =>
  orValue<GatewayStatus | null>(nul, 'set_gateway_config', { enabled, lan, mode, port: orNull(port) });
export const regenerateGatewayToken = () => orValue<GatewayStatus | null>(nul, 'regenerate_gateway_token');
export const acpServerScript = () => orValue<string | null>(nul, 'acp_server_script');

// ---- Compute ----

export interface JupyterStatus {
  installed: boolean;
  running: boolean;
  url?: string | null;
  token?: string | null;
}
export const jupyterStatus = () => orValue<JupyterStatus | null>(nul, 'jupyter_status');
export const setupJupyter = () => orThrow<void>('setup_jupyter');
export async function startJupyter(): Promise<{ url: string; token: string; mcp_command: unknown }> {
  const answer = await orThrow<{ url?: string; token?: string; mcp_command?: unknown } | null>('start_jupyter');
  if (!answer || !answer.url || !answer.token || answer.mcp_command === undefined || answer.mcp_command === null) {
    throw new Error('setup finished incomplete');
  }
  return answer as { url: string; token: string; mcp_command: unknown };
}
export const pythonInterpreter = () =>
  orValue<{ resolved: string | null; source: string; error: string | null } | null>(nul, 'python_interpreter');
export const setPythonPath = (path: string) => orThrow<void>('set_python_path', { path });
export const setupScienceMcp = (pkg: string) => orThrow<string>('setup_science_mcp', { package: pkg });
export const setupElabftw = (instanceUrl: string, apiKey: string) =>
  call<string[]>('setup_elabftw', { instanceUrl, apiKey });
export const listSshHosts = () => orValue<string[]>(list(), 'list_ssh_hosts');
export const computeMachines = () => orValue<{ host: string; label: string | null }[]>(list(), 'compute_machines');
// The label is always sent as null: machines are named after their host.
export const addComputeMachine = (host: string) => orThrow<void>('add_compute_machine', { host, label: null });
export const removeComputeMachine = (host: string) => orThrow<void>('remove_compute_machine', { host });
export const computeProbe = (host: string) => orThrow<Record<string, unknown>>('compute_probe', { host });
export const computeJobs = (host: string) => orValue<unknown[]>(list(), 'compute_jobs', { host });
export const computeCancel = (host: string, jobId: string) => orThrow<void>('compute_cancel', { host, jobId });
export const sshSharingSupported = () => orValue<boolean>(() => false, 'ssh_sharing_supported');
export interface SshSession {
  host: string;
  status: string;
  prompt?: string | null;
  notice?: string | null;
  error?: string | null;
}
export const sshSessions = () => orValue<SshSession[]>(list(), 'ssh_sessions');
export const sshConnect = (host: string) => orThrow<void>('ssh_connect', { host });
export const sshAnswer = (host: string, secret: string) => orThrow<void>('ssh_answer', { host, secret });
export const sshDisconnect = (host: string) => orNothing('ssh_disconnect', { host });
export async function modalStatus(): Promise<{
  installed: boolean;
  version: string | null;
  authenticated: boolean;
  hint: string | null;
} | null> {
  try {
    return await orValue(nul, 'modal_status');
  } catch {
    return null;
  }
}

// ---- User agents, skills and builder ----

export const probeEndpointModels = (baseUrl: string, apiKey: string | null | undefined, kind: string) =>
  orValue<{ id: string; context: number | null }[]>(list(), 'probe_endpoint_models', {
    baseUrl,
    ...(apiKey ? { apiKey } : {}),
    kind: kind === 'anthropic' ? 'anthropic' : 'openai',
  });
export const zenServedModelIds = () => orValue<string[]>(list(), 'zen_models');
export const installSkillMarkdown = (text: string) => orThrow<string>('install_skill_markdown', { text });
export const readSkillMarkdown = (location: string) =>
  orThrow<{ content: string; editable: boolean }>('read_skill_markdown', { location });
export const saveSkillMarkdown = (location: string, content: string) =>
  orThrow<void>('save_skill_markdown', { location, content });
export const workspaceSkillNames = () => orValue<string[]>(list(), 'workspace_skill_names');
export const adoptWorkspaceSkills = (known: string[]) => orValue<string[]>(list(), 'adopt_workspace_skills', { known });
export async function listAgentMascots(): Promise<Record<string, unknown>> {
  if (isWebClient) return (await gatewayGet<Record<string, unknown>>('/v1/agent-mascots')) ?? {};
  return orValue<Record<string, unknown>>(obj(), 'list_agent_mascots');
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
export const getUserAgent = (name: string) => orThrow<UserAgent>('get_user_agent', { name });
export const saveUserAgent = (agent: UserAgent, previous?: string | null) =>
  orThrow<void>('save_user_agent', { agent, previous: orNull(previous) });
export const deleteUserAgent = (name: string) => orThrow<void>('delete_user_agent', { name });
export const builderProposal = (dir: string) =>
  orThrow<{ agents: unknown[]; skills: unknown[]; fingerprint: string }>('builder_proposal', { dir });
export const installBuilderProposal = (dir: string, fingerprint: string) =>
  orThrow<{ agents: string[]; skills: string[] }>('install_builder_proposal', { dir, fingerprint });

// ---- Cloud account ----

export interface QuamorStatus {
  managed?: boolean;
  cloudEnabled?: boolean;
  signedIn?: boolean;
  labName?: string | null;
  historyOwner?: string | null;
  role?: string | null;
  cloudHistoryEnabled?: boolean;
}
export const quamorStatus = () => orValue<QuamorStatus | null>(nul, 'quamor_status');
export const quamorRefreshAccount = () => orValue<QuamorStatus | null>(nul, 'quamor_refresh_account');
export const quamorSetCloudEnabled = (enabled: boolean) =>
  call<QuamorStatus>('quamor_set_cloud_enabled', { enabled });
export interface DeviceStart {
  device_code: string;
  user_code: string;
  verification_uri?: string;
  verification_uri_complete: string;
  expires_in: number;
  interval: number;
}
export const quamorDeviceStart = () => call<DeviceStart>('quamor_device_start');
export const quamorDevicePoll = (deviceCode: string) => call<string>('quamor_device_poll', { deviceCode });
export const quamorSignOut = () => orNothing('quamor_sign_out');

// ---- Lab services ----

export const quamorLabProjects = () =>
  call<{ projects: { id: string; name: string }[]; activeProjectId: string | null }>('quamor_lab_projects');
export const quamorSetLabProject = (sessionId: string, projectId?: string | null) =>
  call<void>('quamor_set_lab_project', { sessionId, projectId: orNull(projectId) });
export const quamorLabUsage = () =>
  call<{ capped: boolean; usedPercent: number; resetsAt: string }>('quamor_lab_usage');

export interface VoiceStatus {
  available: boolean;
  generation: number | null;
}
export async function quamorVoiceStatus(signal?: AbortSignal, room?: string | null): Promise<VoiceStatus> {
  if (isWebClient) {
    const path = '/v1/voice/status' + (room ? `?room=${enc(room)}` : '');
    const answer = await gatewayGet<VoiceStatus>(path, signal);
    if (!answer) throw new Error('Voice host is unavailable.');
    return answer;
  }
  if (!isDesktopShell) return { available: false, generation: null };
  if (signal?.aborted) throw signal.reason ?? new Error('aborted');
  return call<VoiceStatus>('quamor_voice_status', { ...present('room', room) });
}
export async function quamorVoiceSession(): Promise<unknown> {
  if (isWebClient) return gatewayPost('/v1/voice/session', {});
  if (!isDesktopShell) throw new Error('Voice requires the Quamor app or its web client.');
  return call('quamor_voice_session');
}
export const quamorSweepPrepare = (question: string, projectId?: string | null, model?: string | null) =>
  call<Record<string, unknown>>('quamor_sweep_prepare', {
    question,
    projectId: orNull(projectId),
    model: orNull(model),
  });
export async function quamorKnowledgeRoute(question: string, model?: string | null): Promise<'classic' | 'exhaustive'> {
  const answer = await call<{ mode?: unknown } | null>('quamor_knowledge_route', { question, model: orNull(model) });
  const mode = answer?.mode;
  if (mode !== 'classic' && mode !== 'exhaustive') throw new Error('Invalid search route.');
  return mode;
}
export const quamorSweepStart = (sweepId: string, criterion: string | null | undefined, pageIds: string[]) =>
  call<void>('quamor_sweep_start', { sweepId, criterion: orNull(criterion), pageIds });
export const quamorSweepStatus = (sweepId: string) => call<Record<string, unknown>>('quamor_sweep_status', { sweepId });
export const quamorSweepCompute = (sweepId: string, keep: boolean) =>
  call<void>('quamor_sweep_compute', { sweepId, keep });
export const quamorSweepCancel = (sweepId: string) => call<void>('quamor_sweep_cancel', { sweepId });
export async function quamorVevevo(projectId: string): Promise<unknown> {
  if (isWebClient) {
    const project = (await listProjects()).find((p) => p.webWorkspaceId === projectId);
    if (!project) throw new Error('This biome is unavailable.');
    return biomeRequest(project.id, { action: 'brain' });
  }
  return call('quamor_vevevo', { projectId });
}

// ---- Biome cloud link and sync ----

export interface BiomeRequest {
  action: string;
  [key: string]: unknown;
}

// The gateway route of one biome action, relative to "/v1/projects/<id>/".
export function biomeRoute(request: BiomeRequest): { method: 'GET' | 'POST'; path: string } {
  const q = (key: string) => `?${key}=${enc(String(request[key] ?? ''))}`;
  switch (request.action) {
    case 'thread':
      return { method: 'GET', path: `thread${q('sessionId')}` };
    case 'members':
    case 'threads':
    case 'brain':
      return { method: 'GET', path: request.action };
    case 'brainFiles':
      return { method: 'GET', path: 'brain-files' };
    case 'brainOverview':
      return { method: 'GET', path: 'brain-overview' };
    case 'brainSearch':
      return { method: 'GET', path: `brain-search${q('query')}` };
    case 'brainReading':
      return { method: 'GET', path: 'brain-reading' };
    case 'brainAdd':
    case 'brainRemove':
    case 'brainEnable':
    case 'brainModel':
    case 'brainSourceRemove':
    case 'brainSourceRead':
    case 'brainReadingStop':
    case 'brainReadingResume':
    case 'brainReadingConfirm':
      return { method: 'POST', path: 'brain' };
    case 'publish':
    case 'copy':
      return { method: 'POST', path: 'threads' };
    default:
      return { method: 'POST', path: 'members' };
  }
}

export async function biomeRequest<T = unknown>(id: string, request: BiomeRequest): Promise<T> {
  if (isWebClient) {
    const route = biomeRoute(request);
    const path = `/v1/projects/${enc(id)}/${route.path}`;
    const answer = route.method === 'GET' ? await gatewayGet<T>(path) : await gatewayPost<T>(path, request);
    // The reading-state actions may legitimately answer with an empty body.
    if ((answer === null || answer === undefined || (answer as unknown) === '') && !request.action.startsWith('brainReading')) {
      throw new Error('Quamor did not return the biome.');
    }
    return answer as T;
  }
  return call<T>('biome_request', { id, request });
}
export async function syncBiomes(): Promise<unknown> {
  if (isWebClient) {
    const answer = await gatewayPost('/v1/biomes/sync', {});
    if (!answer) throw new Error('Quamor did not return the biome sync result.');
    return answer;
  }
  return call('sync_biomes');
}
export interface BiomeCloud {
  linked: boolean;
  reason?: string;
}
export async function biomeCloudStatus(id: string): Promise<BiomeCloud> {
  if (isWebClient) {
    const answer = await gatewayGet<BiomeCloud>(`/v1/projects/${enc(id)}/cloud`);
    if (!answer) throw new Error("Quamor did not return the biome's Cloud status.");
    return answer;
  }
  return orThrow<BiomeCloud>('biome_cloud_status', { id });
}
export async function deleteBiome(id: string): Promise<void> {
  if (isWebClient) {
    await gatewayPost(`/v1/projects/${enc(id)}/delete`, {});
    return;
  }
  await orThrow<void>('delete_biome', { id });
}
export async function removeBiomeCopy(id: string): Promise<void> {
  if (isWebClient) {
    await gatewayPost(`/v1/projects/${enc(id)}/remove-copy`, {});
    return;
  }
  await orThrow<void>('remove_biome_copy', { id });
}
export const biomeRemovals = () =>
  call<{ id: string; name?: string; path: string; movedFrom: string | null; at: number }[]>('biome_removals');
export const finishBiomeRemoval = (id: string) => call<boolean>('finish_biome_removal', { id });
export const biomeCloudConsent = () =>
  call<{ needed: boolean; biomes: { id: string; name: string; bytes: number }[] }>('biome_cloud_consent');
export async function grantBiomeCloudConsent(): Promise<void> {
  await call('grant_biome_cloud_consent');
  if (typeof window !== 'undefined') window.dispatchEvent(new Event('biome-connect'));
}

// ---- Biome sources, document connectors ----

export const forgetElabftw = (credentialId: string) => call<void>('forget_elabftw', { credentialId });
export const googleStatus = () => call<{ configured: boolean; email: string | null }>('google_status');
export const googleConnect = () => call<{ configured: boolean; email: string | null }>('google_connect');
export const googleDisconnect = () => call<void>('google_disconnect');
