// The instruction queue: one command carrying a request tagged by `type`.
import { orThrow } from '../call';

export const instructionQueue = <T = Record<string, unknown>>(request: Record<string, unknown> & { type: string }) =>
  orThrow<T>('instruction_queue', { request }, 'The instruction queue needs the desktop app');
