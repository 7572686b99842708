// Conversation history: the cloud copies of conversations, private transcripts of outside
// agents, and the mirror folder.
import { orThrow, orValue } from '../call';
import { gatewayGet, gatewayPost } from '../gateway';
import { isWebClient } from '../host';
import { list, nul } from './shared';

export const cloudHistoryList = () => orValue<'cloud_history_list', Record<string, unknown>[]>(list(), 'cloud_history_list');
export const cloudHistoryPull = (sessionId: string) => orThrow<'cloud_history_pull', Record<string, unknown> | null>('cloud_history_pull', { sessionId });
export const cloudHistoryPush = (sessionId: string, previousHash: string | null) =>
  orThrow<'cloud_history_push', Record<string, unknown> | null>('cloud_history_push', { sessionId, previousHash });
export const cloudHistoryForget = (sessionId: string) => orThrow<'cloud_history_forget', void>('cloud_history_forget', { sessionId });
// In a web client private transcripts are read through the gateway; only the desktop that
// holds a conversation may publish or erase its transcript.
export async function agentTranscript(request: { action: string; [key: string]: unknown }): Promise<Record<string, unknown> | null> {
  if (!isWebClient) return orThrow<'agent_transcript', Record<string, unknown> | null>('agent_transcript', { request });
  const path = '/v1/agent-transcripts';
  let answer: Record<string, unknown> | null;
  if (request.action === 'list') answer = await gatewayGet<Record<string, unknown>>(path);
  else if (request.action === 'read') {
    const query = new URLSearchParams({ scope: String(request.scope ?? ''), engine: String(request.engine ?? ''), sessionId: String(request.sessionId ?? '') });
    answer = await gatewayGet<Record<string, unknown>>(`${path}?${query}`);
  } else if (request.action === 'copy') answer = await gatewayPost<Record<string, unknown>>(`${path}/copy`, request);
  else throw new Error('A transcript can only be published or erased by the desktop holding its session.');
  if (!answer) throw new Error('Private history is unavailable.');
  return answer;
}
export const syncCheckDir = (dir: string) => orValue<'sync_check_dir', Record<string, unknown> | null>(nul, 'sync_check_dir', { dir });
export const syncListMirror = (dir: string) => orValue<'sync_list_mirror', Record<string, unknown>[]>(list(), 'sync_list_mirror', { dir });
export const syncExportSession = (dir: string, sessionId: string, previousHash: string | null) =>
  orThrow<'sync_export_session', Record<string, unknown> | null>('sync_export_session', { dir, sessionId, previousHash });
export const syncImportSession = (dir: string, sessionId: string) =>
  orThrow<'sync_import_session', Record<string, unknown> | null>('sync_import_session', { dir, sessionId });
