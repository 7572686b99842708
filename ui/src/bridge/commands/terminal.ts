// Terminals: the shells of the Live screen's terminal panes, and the path helpers their
// links use. Outside the desktop shell there are no terminals: the calls do nothing.
import { call, orNothing, orValue } from '../call';
import { isDesktopShell } from '../host';
import { nul } from './shared';

export interface TerminalProbeAnswer {
  cwd: string | null;
  agent: { kind: string; sessionId: string } | null;
}

export const terminalOpen = (id: string, cwd: string | null, cols: number, rows: number) => orNothing('terminal_open', { id, cwd, cols, rows });
// The names of the terminal's data and exit events, in that order.
export const terminalEventNames = (id: string) => orValue<'terminal_event_names', string[] | null>(nul, 'terminal_event_names', { id });
export const terminalWrite = (id: string, data: string) => orNothing('terminal_write', { id, data });
export const terminalResize = (id: string, cols: number, rows: number) => orNothing('terminal_resize', { id, cols, rows });
export const terminalClose = (id: string) => orNothing('terminal_close', { id });
export const terminalProbe = () => orValue<'terminal_probe', Record<string, TerminalProbeAnswer>>(() => ({}), 'terminal_probe');
export const terminalEnvPrune = (open: string[]) => orNothing('terminal_env_prune', { open });

// A cited path found on disk, relative to the home scope ("home" root of the file
// commands); null when it names nothing there.
export interface LocatedPath {
  rel: string;
  is_dir: boolean;
}
export const locateLocalPath = (path: string, cwd: string | null) => orValue<'locate_local_path', LocatedPath | null>(nul, 'locate_local_path', { path, cwd });

// The window shell's clipboard (plain text). Outside the shell the page's own clipboard.
export async function clipboardText(): Promise<string> {
  if (!isDesktopShell) return (await navigator.clipboard?.readText?.()) ?? '';
  try {
    return (await call<'plugin:clipboard-manager|read_text', string | null>('plugin:clipboard-manager|read_text')) ?? '';
  } catch {
    // An empty clipboard (or one holding no text) reads as empty.
    return '';
  }
}
export async function setClipboardText(text: string): Promise<void> {
  if (!isDesktopShell) return navigator.clipboard.writeText(text);
  await call<'plugin:clipboard-manager|write_text', void>('plugin:clipboard-manager|write_text', { text });
}
