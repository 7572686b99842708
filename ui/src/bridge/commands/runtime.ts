// The agent runtime and its environment: starting the engine, the workspace folder,
// the memory files, the proxy and mirror settings, and the debug log.
import { orNothing, orNull, orThrow, orValue } from '../call';
import { MEMORY_WRITTEN } from '../events';
import { gatewayGet } from '../gateway';
import { invokeCommand, isDesktopShell, isWebClient } from '../host';
import { nul } from './shared';

export const startRuntime = () => orValue<'start_runtime', string | null>(nul, 'start_runtime');
export const restartRuntime = () => orValue<'restart_runtime', string | null>(nul, 'restart_runtime');
// Ends the engine whether or not it answers; the next connection attempt starts a new one.
export const stopRuntime = () => orNothing('stop_runtime');
export const runtimeStartedAt = () => orValue<'runtime_started_at', number>(() => 0, 'runtime_started_at');
// Whether the engine serves, waiting at most `waitMs` for it: false when none runs, it ended
// or it stayed silent; answers at once when it already serves.
export const awaitRuntimeServing = (waitMs: number) => orValue<'await_runtime_serving', boolean | null>(nul, 'await_runtime_serving', { waitMs });
export const runtimeFailure = () => orValue<'runtime_failure', { exits: number; message: string } | null>(nul, 'runtime_failure');
export const takeConfigQuarantineNotice = () => orValue<'take_config_quarantine_notice', string | null>(nul, 'take_config_quarantine_notice');
export const runtimePassword = () => orValue<'runtime_password', string | null>(nul, 'runtime_password');

export async function workspacePath(): Promise<string | null> {
  try {
    return await orValue<'workspace_path', string | null>(nul, 'workspace_path');
  } catch {
    return null;
  }
}
export async function workspaceBase(): Promise<string | null> {
  try {
    if (isWebClient) {
      const base = await gatewayGet<string>('/v1/artifacts/base');
      return typeof base === 'string' && base ? base : null;
    }
    return await orValue<'workspace_base', string | null>(nul, 'workspace_base');
  } catch {
    return null;
  }
}
export const setWorkspace = (path: string) => orThrow<'set_workspace', string>('set_workspace', { path });
export const newDatedWorkspace = (name: string, activate = true) => orThrow<'new_dated_workspace', string>('new_dated_workspace', { name, activate });
export const markSession = (sessionId: string) => orNothing('mark_session', { sessionId });
export const pickFolder = () => orValue<'pick_folder', string | null>(nul, 'pick_folder');
export const writeExportFile = (directory: string, name: string, contents: string) =>
  orThrow<'write_export_file', string>('write_export_file', { directory, name, contents }, 'Exporting needs the desktop app');
export const writeHandoff = (directory: string, name: string, contents: string) =>
  orThrow<'write_handoff', string>('write_handoff', { directory, name, contents }, 'Continuing with another agent needs the desktop app');

export type MemoryScope = 'global' | 'project';
export const readMemory = (scope: MemoryScope, directory?: string | null) =>
  orValue<'read_memory', string>(() => '', 'read_memory', { scope, directory: orNull(directory) });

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
export const getProxySetting = () => orValue<'get_proxy_setting', ProxySetting | null>(nul, 'get_proxy_setting');
export const setProxySetting = (mode: ProxySetting['mode'], url: string) => orNothing('set_proxy_setting', { mode, url });
export const getMirrorSetting = () => orValue<'get_mirror_setting', { pypi: string; python: string } | null>(nul, 'get_mirror_setting');
export const setMirrorSetting = (pypi: string, python: string) => orNothing('set_mirror_setting', { pypi: pypi.trim(), python: python.trim() });

export async function logDebug(message: string): Promise<void> {
  if (!isDesktopShell) return;
  try {
    await invokeCommand('log_debug', { message });
  } catch {
    // The debug log is best effort: a failure there must never disturb the caller.
  }
}
