// The biome cloud link and sync, with the gateway route of every biome action for the web client.
import { call, orThrow } from '../call';
import { gatewayGet, gatewayPost } from '../gateway';
import { isWebClient } from '../host';
import { enc } from './shared';

export interface BiomeRequest {
  action: string;
  [key: string]: unknown;
}

// The gateway route of one biome action, relative to "/v1/projects/<id>/".
export function biomeRoute(request: BiomeRequest): { method: 'GET' | 'POST'; path: string } {
  const q = (key: string) => `?${key}=${enc(String(request[key] ?? ''))}`;
  switch (request.action) {
    case 'thread':
      return { method: 'GET', path: `thread${q('sessionId')}` };
    case 'members':
    case 'threads':
    case 'brain':
      return { method: 'GET', path: request.action };
    case 'brainFiles':
      return { method: 'GET', path: 'brain-files' };
    case 'brainOverview':
      return { method: 'GET', path: 'brain-overview' };
    case 'brainSearch':
      return { method: 'GET', path: `brain-search${q('query')}` };
    case 'brainReading':
      return { method: 'GET', path: 'brain-reading' };
    case 'brainAdd':
    case 'brainRemove':
    case 'brainEnable':
    case 'brainModel':
    case 'brainSourceRemove':
    case 'brainSourceRead':
    case 'brainReadingStop':
    case 'brainReadingResume':
    case 'brainReadingConfirm':
      return { method: 'POST', path: 'brain' };
    case 'publish':
    case 'copy':
      return { method: 'POST', path: 'threads' };
    default:
      return { method: 'POST', path: 'members' };
  }
}

export async function biomeRequest<T = unknown>(id: string, request: BiomeRequest): Promise<T> {
  if (isWebClient) {
    const route = biomeRoute(request);
    const path = `/v1/projects/${enc(id)}/${route.path}`;
    const answer = route.method === 'GET' ? await gatewayGet<T>(path) : await gatewayPost<T>(path, request);
    // The reading-state actions may legitimately answer with an empty body.
    if ((answer === null || answer === undefined || (answer as unknown) === '') && !request.action.startsWith('brainReading')) {
      throw new Error('Quamor did not return the biome.');
    }
    return answer as T;
  }
  return call<'biome_request', T>('biome_request', { id, request });
}
export async function syncBiomes(): Promise<unknown> {
  if (isWebClient) {
    const answer = await gatewayPost('/v1/biomes/sync', {});
    if (!answer) throw new Error('Quamor did not return the biome sync result.');
    return answer;
  }
  return call('sync_biomes');
}
export interface BiomeCloud {
  linked: boolean;
  reason?: string;
}
export async function biomeCloudStatus(id: string): Promise<BiomeCloud> {
  if (isWebClient) {
    const answer = await gatewayGet<BiomeCloud>(`/v1/projects/${enc(id)}/cloud`);
    if (!answer) throw new Error("Quamor did not return the biome's Cloud status.");
    return answer;
  }
  return orThrow<'biome_cloud_status', BiomeCloud>('biome_cloud_status', { id });
}
export async function deleteBiome(id: string): Promise<void> {
  if (isWebClient) {
    await gatewayPost(`/v1/projects/${enc(id)}/delete`, {});
    return;
  }
  await orThrow<'delete_biome', void>('delete_biome', { id });
}
export async function removeBiomeCopy(id: string): Promise<void> {
  if (isWebClient) {
    await gatewayPost(`/v1/projects/${enc(id)}/remove-copy`, {});
    return;
  }
  await orThrow<'remove_biome_copy', void>('remove_biome_copy', { id });
}
export const biomeRemovals = () =>
  call<'biome_removals', { id: string; name?: string; path: string; movedFrom: string | null; at: number }[]>('biome_removals');
export const finishBiomeRemoval = (id: string) => call<'finish_biome_removal', boolean>('finish_biome_removal', { id });
export const biomeCloudConsent = () =>
  call<'biome_cloud_consent', { needed: boolean; biomes: { id: string; name: string; bytes: number }[] }>('biome_cloud_consent');
export async function grantBiomeCloudConsent(): Promise<void> {
  await call('grant_biome_cloud_consent');
  if (typeof window !== 'undefined') window.dispatchEvent(new Event('biome-connect'));
}
