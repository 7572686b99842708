// Types of contractCheck.js, which stays plain JavaScript so that the end-to-end harness can
// put it into a page as it stands.
export interface ContractShape {
  type: string;
  of?: ContractShape | ContractShape[];
  fields?: Record<string, { optional: boolean; shape: ContractShape }>;
  open?: boolean;
}
export interface CommandContract {
  kind: 'sync' | 'async';
  implemented: boolean;
  contract: string;
  args: ContractShape;
  answer: ContractShape;
}
export function shapeFault(shape: ContractShape, value: unknown, path: string): string | null;
export function callFault(contract: Record<string, CommandContract>, cmd: string, args: unknown): string | null;
export function answerFault(contract: Record<string, CommandContract>, cmd: string, value: unknown): string | null;
