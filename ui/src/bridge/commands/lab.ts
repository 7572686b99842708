// Lab services: lab projects and usage, voice, literature sweeps and the knowledge route.
import { call, orNull, present } from '../call';
import { gatewayGet, gatewayPost } from '../gateway';
import { isDesktopShell, isWebClient } from '../host';
import { biomeRequest } from './biome';
import { listProjects } from './projects';
import { enc } from './shared';

export const quamorLabProjects = () =>
  call<'quamor_lab_projects', { projects: { id: string; name: string }[]; activeProjectId: string | null }>('quamor_lab_projects');
export const quamorSetLabProject = (sessionId: string, projectId?: string | null) =>
  call<'quamor_set_lab_project', void>('quamor_set_lab_project', { sessionId, projectId: orNull(projectId) });
export const quamorLabUsage = () => call<'quamor_lab_usage', { capped: boolean; usedPercent: number; resetsAt: string }>('quamor_lab_usage');

export interface VoiceStatus {
  available: boolean;
  generation: string | null;
}
export async function quamorVoiceStatus(signal?: AbortSignal, room?: string | null): Promise<VoiceStatus> {
  if (isWebClient) {
    const path = '/v1/voice/status' + (room ? `?room=${enc(room)}` : '');
    const answer = await gatewayGet<VoiceStatus>(path, signal);
    if (!answer) throw new Error('Voice host is unavailable.');
    return answer;
  }
  if (!isDesktopShell) return { available: false, generation: null };
  if (signal?.aborted) throw signal.reason ?? new Error('aborted');
  return call<'quamor_voice_status', VoiceStatus>('quamor_voice_status', { ...present('room', room) });
}
export async function quamorVoiceSession(): Promise<unknown> {
  if (isWebClient) return gatewayPost('/v1/voice/session', {});
  if (!isDesktopShell) throw new Error('Voice requires the Quamor app or its web client.');
  return call('quamor_voice_session');
}
export const quamorSweepPrepare = (question: string, projectId?: string | null, model?: string | null) =>
  call<'quamor_sweep_prepare', Record<string, unknown>>('quamor_sweep_prepare', {
    question,
    projectId: orNull(projectId),
    model: orNull(model),
  });
export async function quamorKnowledgeRoute(question: string, model?: string | null): Promise<'classic' | 'exhaustive'> {
  const answer = await call<'quamor_knowledge_route', { mode?: unknown } | null>('quamor_knowledge_route', { question, model: orNull(model) });
  const mode = answer?.mode;
  if (mode !== 'classic' && mode !== 'exhaustive') throw new Error('Invalid search route.');
  return mode;
}
export const quamorSweepStart = (sweepId: string, criterion: string | null | undefined, pageIds: string[]) =>
  call<'quamor_sweep_start', void>('quamor_sweep_start', { sweepId, criterion: orNull(criterion), pageIds });
export const quamorSweepStatus = (sweepId: string) => call<'quamor_sweep_status', Record<string, unknown>>('quamor_sweep_status', { sweepId });
export const quamorSweepCompute = (sweepId: string, keep: string[]) => call<'quamor_sweep_compute', void>('quamor_sweep_compute', { sweepId, keep });
export const quamorSweepCancel = (sweepId: string) => call<'quamor_sweep_cancel', void>('quamor_sweep_cancel', { sweepId });
export async function quamorVevevo(projectId: string): Promise<unknown> {
  if (isWebClient) {
    const project = (await listProjects()).find((p) => p.webWorkspaceId === projectId);
    if (!project) throw new Error('This biome is unavailable.');
    return biomeRequest(project.id, { action: 'brain' });
  }
  return call('quamor_vevevo', { projectId });
}
