// The guard forms every wrapper of the command map uses. Outside the desktop shell a
// guarded wrapper calls nothing: it returns its neutral value, returns without a value,
// or throws its sentence. An unguarded call simply rejects there.
import { invokeCommand, isDesktopShell, NOT_DESKTOP } from './host';

export type Args = Record<string, unknown>;

export function call<T>(cmd: string, args?: Args): Promise<T> {
  return invokeCommand<T>(cmd, args);
}

// `neutral` is a factory so that lists and objects are fresh for every caller.
export async function orValue<T>(neutral: () => T, cmd: string, args?: Args): Promise<T> {
  if (!isDesktopShell) return neutral();
  return invokeCommand<T>(cmd, args);
}

export async function orNothing(cmd: string, args?: Args): Promise<void> {
  if (!isDesktopShell) return;
  await invokeCommand<unknown>(cmd, args);
}

export async function orThrow<T>(cmd: string, args?: Args, message: string = NOT_DESKTOP): Promise<T> {
  if (!isDesktopShell) throw new Error(message);
  return invokeCommand<T>(cmd, args);
}

// Optional argument keys that are always sent, as null when the caller gives nothing.
export function orNull<T>(value: T | null | undefined): T | null {
  return value === undefined ? null : value;
}

// Optional argument keys that are left out when the caller gives nothing.
export function present<T>(key: string, value: T | null | undefined): Args {
  return value === undefined || value === null ? {} : { [key]: value };
}
