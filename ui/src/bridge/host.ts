// Which host runs the interface, and the one door to the window shell's bridge.
//
// The flags are read once when the entry script loads: the shell injects its bridge
// before any page script runs, and the gateway sets its flag at the start of the
// document head, so neither changes later.
import type { CommandAnswers, CommandArgs, CommandName } from './commandContract.generated';

// The commands whose contract takes a raw body.
type BytesCommand = { [C in CommandName]: CommandArgs[C] extends ArrayBuffer | ArrayBufferView ? C : never }[CommandName];

const win: Window | undefined = typeof window === 'undefined' ? undefined : window;

export const isDesktopShell: boolean = !!win && typeof win.__vexa === 'object' && win.__vexa !== null;
export const isWebClient: boolean = !!win && win.__TW_WEB__ === true;
export const isCloudWebClient: boolean = isWebClient && !!win && win.__QUAMOR_WEB__ === true;

// What the host that runs the interface offers. Everything above bridge/ asks this one
// object (the flags above stay inside bridge/, where the transports are chosen), so a
// new host or a changed rule is one change here.
export interface HostCapabilities {
  // The shell's bridge is there: backend commands and events reach the executable.
  readonly desktop: boolean;
  // The page is served to a browser by the gateway and reaches the backend through its routes.
  readonly web: boolean;
  // The web client runs inside the cloud's site, on a signed-in account's data.
  readonly cloudWeb: boolean;
  // The desktop window itself: native dialogs and windows, the accounts and the files of
  // this computer, the app's own updates.
  readonly desktopWindow: boolean;
  // The window's only OpenGL is a software rasterizer: WebGL works, on the processor.
  readonly softwareGraphics: boolean;
}

export const hostCaps: HostCapabilities = Object.freeze({
  desktop: isDesktopShell,
  web: isWebClient,
  cloudWeb: isCloudWebClient,
  desktopWindow: isDesktopShell && !isWebClient,
  softwareGraphics: isDesktopShell && win?.__vexa_graphics === 'software',
});

export const NOT_DESKTOP = 'not running in the desktop app';

// The shell's bridge, or a rejection when the page does not run inside the shell.
// Kept asynchronous so callers do not depend on how the bridge is provided.
export async function shellBridge(): Promise<VexaBridge> {
  const bridge = typeof window === 'undefined' ? undefined : window.__vexa;
  if (!bridge) throw new Error(NOT_DESKTOP);
  return bridge;
}

export function windowLabel(): string | null {
  return typeof window === 'undefined' ? null : (window.__vexa?.label ?? null);
}

// One command call through the shell. `args` undefined means a command without
// arguments. The rejection value is the backend's error, unchanged. A command of the table
// takes the arguments its contract types; the shell's own plugin commands take any.
export async function invokeCommand<C extends CommandName | `plugin:${string}`, T = C extends CommandName ? CommandAnswers[C] : unknown>(
  cmd: C,
  ...rest: C extends CommandName ? ({} extends CommandArgs[C] ? [args?: CommandArgs[C]] : [args: CommandArgs[C]]) : [args?: Record<string, unknown>]
): Promise<T> {
  const args = rest[0] as object | undefined;
  const bridge = await shellBridge();
  return (await (args === undefined ? bridge.invoke(cmd) : bridge.invoke(cmd, args))) as T;
}

// A command whose body is raw bytes; the other arguments travel as request headers.
export async function invokeBytes<T>(cmd: BytesCommand, bytes: ArrayBuffer | ArrayBufferView, headers: Record<string, string>): Promise<T> {
  const bridge = await shellBridge();
  return (await bridge.invoke(cmd, bytes, { headers })) as T;
}

// The sentence the command dispatcher answers for commands whose backend is not part of
// this build. The shell keeps working around them.
const NOT_BUILT = /^The command \S+ is not available in this build of Quamor yet\.$/;
export function isNotBuiltError(error: unknown): boolean {
  return typeof error === 'string' && NOT_BUILT.test(error);
}
