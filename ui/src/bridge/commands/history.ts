// Conversation history: the cloud copies of conversations, private transcripts of outside
// agents, and the mirror folder.
import { orThrow, orValue } from '../call';
import { list, nul } from './shared';

export const cloudHistoryList = () => orValue<Record<string, unknown>[]>(list(), 'cloud_history_list');
export const cloudHistoryPull = (sessionId: string) =>
  orThrow<Record<string, unknown> | null>('cloud_history_pull', { sessionId });
export const cloudHistoryPush = (sessionId: string, previousHash: string | null) =>
  orThrow<Record<string, unknown> | null>('cloud_history_push', { sessionId, previousHash });
export const cloudHistoryForget = (sessionId: string) => orThrow<void>('cloud_history_forget', { sessionId });
export const agentTranscript = (request: Record<string, unknown>) =>
  orThrow<Record<string, unknown> | null>('agent_transcript', { request });
export const syncCheckDir = (dir: string) => orValue<Record<string, unknown> | null>(nul, 'sync_check_dir', { dir });
export const syncListMirror = (dir: string) => orValue<Record<string, unknown>[]>(list(), 'sync_list_mirror', { dir });
export const syncExportSession = (dir: string, sessionId: string, previousHash: string | null) =>
  orThrow<Record<string, unknown> | null>('sync_export_session', { dir, sessionId, previousHash });
export const syncImportSession = (dir: string, sessionId: string) =>
  orThrow<Record<string, unknown> | null>('sync_import_session', { dir, sessionId });
