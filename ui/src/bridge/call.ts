// The guard forms every wrapper of the command map uses. Outside the desktop shell a
// guarded wrapper calls nothing: it returns its neutral value, returns without a value,
// or throws its sentence. An unguarded call simply rejects there.
//
// Every form takes the command's name first and its arguments typed by the command table's
// contract (commandContract.generated.ts), so a wrong key or type does not compile. A
// wrapper names the answer type it hands on after the command: `orThrow<'acp_start',
// AcpAttachment>(…)`.
import type { CommandAnswers, CommandArgs, CommandName } from './commandContract.generated';
import { invokeCommand, isDesktopShell, NOT_DESKTOP } from './host';

export type Args = Record<string, unknown>;

// A command of the table, or one of the shell's own plugin commands, which the table does
// not list and which take any arguments.
export type AnyCommand = CommandName | `plugin:${string}`;

// The arguments of `C`: required when the command has a required key, else optional.
export type ArgsParam<C extends AnyCommand> = C extends CommandName
  ? {} extends CommandArgs[C]
    ? [args?: CommandArgs[C]]
    : [args: CommandArgs[C]]
  : [args?: Args];

export type AnswerOf<C extends AnyCommand> = C extends CommandName ? CommandAnswers[C] : unknown;

export function call<C extends AnyCommand, T = AnswerOf<C>>(cmd: C, ...args: ArgsParam<C>): Promise<T> {
  return invokeCommand<C, T>(cmd, ...args);
}

// `neutral` is a factory so that lists and objects are fresh for every caller.
export async function orValue<C extends AnyCommand, T = AnswerOf<C>>(neutral: () => T, cmd: C, ...args: ArgsParam<C>): Promise<T> {
  if (!isDesktopShell) return neutral();
  return invokeCommand<C, T>(cmd, ...args);
}

export async function orNothing<C extends AnyCommand>(cmd: C, ...args: ArgsParam<C>): Promise<void> {
  if (!isDesktopShell) return;
  await invokeCommand<C, unknown>(cmd, ...args);
}

export async function orThrow<C extends AnyCommand, T = AnswerOf<C>>(cmd: C, ...rest: [...ArgsParam<C>, message?: string]): Promise<T> {
  const [args, message = NOT_DESKTOP] = rest as unknown as [Args | undefined, string | undefined];
  if (!isDesktopShell) throw new Error(message);
  return invokeCommand<C, T>(cmd, ...((args === undefined ? [] : [args]) as unknown as ArgsParam<C>));
}

// Optional argument keys that are always sent, as null when the caller gives nothing.
export function orNull<T>(value: T | null | undefined): T | null {
  return value === undefined ? null : value;
}

// Optional argument keys that are left out when the caller gives nothing.
export function present<K extends string, T>(key: K, value: T | null | undefined): { [P in K]?: T } {
  return (value === undefined || value === null ? {} : { [key]: value }) as { [P in K]?: T };
}
