// The instruction queue: one command carrying a request tagged by `type`. A web client of
// the local gateway reaches the same queue host through "/v1/instruction-queue".
import { orThrow } from '../call';
import { gatewayGet, gatewayPost } from '../gateway';
import { isDesktopShell, isWebClient } from '../host';

export async function instructionQueue<T = Record<string, unknown>>(request: Record<string, unknown> & { type: string }): Promise<T> {
  if (isDesktopShell || !isWebClient) return orThrow<'instruction_queue', T>('instruction_queue', { request }, 'Instruction queue needs a Quamor host');
  const path = '/v1/instruction-queue';
  const answer = request.type === 'list' ? await gatewayGet<T>(path) : await gatewayPost<T>(path, request);
  if (answer === null || answer === undefined) throw new Error('Instruction queue host is unavailable');
  return answer;
}
