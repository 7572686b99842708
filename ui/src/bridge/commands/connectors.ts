// Biome sources and document connectors.
import { call } from '../call';
import { gatewayGet, gatewayPost } from '../gateway';
import { isWebClient } from '../host';

export const forgetElabftw = (credentialId: string) => call<'forget_elabftw', void>('forget_elabftw', { credentialId });
export const googleStatus = () => call<'google_status', { configured: boolean; email: string | null }>('google_status');
export const googleConnect = () => call<'google_connect', { configured: boolean; email: string | null }>('google_connect');
export const googleDisconnect = () => call<'google_disconnect', void>('google_disconnect');
// The connected-services settings and status, relayed to the cloud (in a web client a POST
// of the same body to the gateway).
export async function quamorConnectors<T>(body: Record<string, unknown>): Promise<T> {
  if (isWebClient) return (await gatewayPost('/v1/connectors', body)) as T;
  return call<'quamor_connectors', T>('quamor_connectors', { body });
}

// A source linked to a biome: its kind, its display name and the kind's identity fields.
export interface BiomeSource {
  kind: string;
  name: string;
  [key: string]: unknown;
}
export interface SourceEntry {
  id: string;
  name: string;
  folder: boolean;
  size: number | null;
  link: string | null;
  readable: boolean;
  labels?: { team: string | null; owner: string | null; category: string | null; tags: string[] } | null;
}
export interface SourceListing {
  entries: SourceEntry[];
  next: string | null;
}
const sourceQuery = (source: BiomeSource) => encodeURIComponent(JSON.stringify(source));
function gatewayAnswer<T>(answer: T | null, what: string): T {
  if (answer === null || answer === undefined) throw new Error(`The gateway did not return ${what}.`);
  return answer;
}
export async function biomeSources(projectId: string): Promise<BiomeSource[]> {
  if (isWebClient) return gatewayAnswer(await gatewayGet<BiomeSource[]>(`/v1/sources?project=${encodeURIComponent(projectId)}`), 'the sources');
  return call<'biome_sources', BiomeSource[]>('biome_sources', { projectId });
}
// Links (`add` true) or unlinks a source; the answer is the biome's list after the change.
export async function changeBiomeSource(projectId: string, source: BiomeSource, add: boolean): Promise<BiomeSource[]> {
  if (isWebClient) {
    const path = `/v1/sources/change?project=${encodeURIComponent(projectId)}&add=${add ? 1 : 0}&source=${sourceQuery(source)}`;
    return gatewayAnswer(await gatewayPost<BiomeSource[]>(path), 'the sources');
  }
  return call<'change_biome_source', BiomeSource[]>('change_biome_source', { projectId, source, add });
}
// One page of a source's folder (no folder: its top; no source: the user's Drive).
export async function browseSource(source: BiomeSource | null, folder: string | null, page: string | null): Promise<SourceListing> {
  if (isWebClient) {
    const query = [
      source ? `source=${sourceQuery(source)}` : null,
      folder !== null ? `folder=${encodeURIComponent(folder)}` : null,
      page !== null ? `page=${encodeURIComponent(page)}` : null,
    ].filter(Boolean);
    return gatewayAnswer(await gatewayPost<SourceListing>(`/v1/sources/browse?${query.join('&')}`), 'the listing');
  }
  return call<'browse_source', SourceListing>('browse_source', { source, folder, page });
}
