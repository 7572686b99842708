// Compute: JupyterLab, the Python interpreter, science tool servers, SSH machines and jobs.
import { call, orNothing, orThrow, orValue } from '../call';
import { list, nul } from './shared';

export interface JupyterStatus {
  installed: boolean;
  running: boolean;
  url?: string | null;
  token?: string | null;
}
export const jupyterStatus = () => orValue<'jupyter_status', JupyterStatus | null>(nul, 'jupyter_status');
export const setupJupyter = () => orThrow<'setup_jupyter', void>('setup_jupyter');
export async function startJupyter(): Promise<{ url: string; token: string; mcp_command: unknown }> {
  const answer = await orThrow<'start_jupyter', { url?: string; token?: string; mcp_command?: unknown } | null>('start_jupyter');
  if (!answer || !answer.url || !answer.token || answer.mcp_command === undefined || answer.mcp_command === null) {
    throw new Error('setup finished incomplete');
  }
  return answer as { url: string; token: string; mcp_command: unknown };
}
export const pythonInterpreter = () =>
  orValue<'python_interpreter', { resolved: string | null; source: string; error: string | null } | null>(nul, 'python_interpreter');
export const setPythonPath = (path: string) => orThrow<'set_python_path', void>('set_python_path', { path });
export const setupScienceMcp = (pkg: string) => orThrow<'setup_science_mcp', string>('setup_science_mcp', { package: pkg });
export const setupElabftw = (instanceUrl: string, apiKey: string) => call<'setup_elabftw', string[]>('setup_elabftw', { instanceUrl, apiKey });
export const listSshHosts = () => orValue<'list_ssh_hosts', string[]>(list(), 'list_ssh_hosts');
export const computeMachines = () => orValue<'compute_machines', { host: string; label: string | null }[]>(list(), 'compute_machines');
// The label is always sent as null: machines are named after their host.
export const addComputeMachine = (host: string) => orThrow<'add_compute_machine', void>('add_compute_machine', { host, label: null });
export const removeComputeMachine = (host: string) => orThrow<'remove_compute_machine', void>('remove_compute_machine', { host });
export const computeProbe = (host: string) => orThrow<'compute_probe', Record<string, unknown>>('compute_probe', { host });
export const computeJobs = (host: string) => orValue<'compute_jobs', unknown[]>(list(), 'compute_jobs', { host });
export const computeCancel = (host: string, jobId: string) => orThrow<'compute_cancel', void>('compute_cancel', { host, jobId });
export const sshSharingSupported = () => orValue<'ssh_sharing_supported', boolean>(() => false, 'ssh_sharing_supported');
export interface SshSession {
  host: string;
  status: string;
  prompt?: string | null;
  notice?: string | null;
  error?: string | null;
}
export const sshSessions = () => orValue<'ssh_sessions', SshSession[]>(list(), 'ssh_sessions');
export const sshConnect = (host: string) => orThrow<'ssh_connect', void>('ssh_connect', { host });
export const sshAnswer = (host: string, secret: string) => orThrow<'ssh_answer', void>('ssh_answer', { host, secret });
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

// Resets the notebook kernel of the workspace, after the workspace changed under it.
export const kernelReset = (language = 'python', notebook: string | null = null, root: string | null = null) =>
  orNothing('kernel_reset', { language, notebook, root });

// One piece of code run on the notebook's own kernel (python3 or Rscript).
export interface KernelResult {
  ok: boolean;
  stdout?: string | null;
  result?: string | null;
  error?: string | null;
  image?: string | null;
}
export const kernelExecute = (code: string, language: string, notebook: string | null, root: string | null) =>
  orValue<'kernel_execute', KernelResult | null>(nul, 'kernel_execute', { code, language, notebook, root });

// A workflow run's code cell: the run token gives the run a kernel of its own, and the
// kernel sees the run's input file as QUAMOR_INPUT_FILE. The input file is the path the
// input picker answered ("runs/<run id>/<name>"), passed on unchanged.
export interface WorkflowRunContext {
  token: string;
  workflowId: string;
  runId: string;
  inputFile?: string;
}
export const kernelExecuteForRun = (code: string, language: string, notebook: string | null, workflowRun: WorkflowRunContext) =>
  orValue<'kernel_execute', KernelResult | null>(nul, 'kernel_execute', { code, language, notebook, root: 'base', workflowRun: { ...workflowRun } });
// Ends the kernel a workflow run had, named by its run token.
export const kernelResetForRun = (language: string, notebook: string | null, token: string) =>
  orNothing('kernel_reset', { language, notebook, root: 'base', workflowRun: token });
