// The application shell's commands: the command-line shim, computer-use permissions,
// tool detection, the bundled examples, and the update check and installation.
import { call, orNothing, orNull, orThrow, orValue } from '../call';
import { invokeCommand, shellBridge } from '../host';
import { list, nul } from './shared';

export interface CliShimStatus {
  binary?: string | null;
  shim: string;
  installed: boolean;
  occupied: boolean;
  route: 'already-on-path' | 'shell-profile' | 'user-environment';
  profile?: string | null;
  pathHint?: string | null;
}
export const getCliShimStatus = () => orValue<'cli_shim_status', CliShimStatus | null>(nul, 'cli_shim_status');
export const installCliShim = () => orValue<'install_cli_shim', CliShimStatus | null>(nul, 'install_cli_shim');

export type PermissionState = 'granted' | 'not-granted' | 'unsupported';
export interface ComputerUseStatus {
  available?: boolean;
  reason?: string | null;
  accessibility: PermissionState;
  screenshots: PermissionState;
}
export const getComputerUseStatus = () => orValue<'computer_use_status', ComputerUseStatus | null>(nul, 'computer_use_status');
export const openComputerUsePermissions = (permission?: 'accessibility' | 'screenshots' | null) =>
  orNothing('open_computer_use_permissions', { permission: orNull(permission) });

export interface ToolRecord {
  name: string;
  found: boolean;
  version: string | null;
  managed: boolean;
}
export const detectTools = () => orValue<'detect_tools', ToolRecord[]>(list(), 'detect_tools');

// Memory and processes of the application and everything it started, by group.
export interface ResourceGroup {
  kind: 'app' | 'terminal' | 'kernel' | string;
  id: string;
  label: string;
  memoryBytes: number;
  cpuPercent: number;
  processCount: number;
}
export interface SystemResources {
  memoryBytes: number;
  processCount: number;
  cpuPercent: number;
  groups: ResourceGroup[];
}
export const systemResources = () => orValue<'system_resources', SystemResources | null>(nul, 'system_resources');
// A connector's logo, fetched by the backend from a public HTTPS server under its limits.
export const downloadConnectorLogo = (url: string) =>
  orThrow<'download_connector_logo', { contentType: string; bytes: number[] }>('download_connector_logo', { url });
export const installExample = (name: string, directory: string) => orThrow<'install_example', string>('install_example', { name, directory });

// The update check answers a held release record: `rid` names it in the shell until it
// is installed or released, so every record taken must be released again.
export interface UpdateRecord {
  rid: number;
  version: string;
  body: string | null;
}
export const appVersion = () => call<'plugin:app|version', string>('plugin:app|version');
export const quamorUpdateCheck = () => call<'quamor_update_check', UpdateRecord | null>('quamor_update_check');
export const releaseResource = (rid: number) => call<'plugin:resources|close', void>('plugin:resources|close', { rid });
export const restartApp = () => call<'plugin:process|restart', void>('plugin:process|restart');

// Downloads and installs the held release; the shell reports progress on a channel that
// lives exactly as long as the call, so no late message reaches a caller that is done.
export async function quamorUpdateInstall(rid: number, onEvent: (message: unknown) => void): Promise<void> {
  const bridge = await shellBridge();
  const channel = bridge.channel(onEvent);
  try {
    await invokeCommand('quamor_update_install', { rid, onEvent: channel });
  } finally {
    channel.close();
  }
}

// A system notification through the window shell's notification service. Outside the
// desktop shell nothing is shown.
export const systemNotify = (title: string, body: string) => orNothing('plugin:notification|notify', { options: { title, body } });

// Background mode: whether closing the window keeps the work running.
export const backgroundGet = () => orValue<'background_get', boolean>(() => false, 'background_get');
export const backgroundSet = (enabled: boolean) => orThrow<'background_set', boolean>('background_set', { enabled });
