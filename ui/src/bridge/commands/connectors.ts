// Biome sources and document connectors.
import { call } from '../call';
import { gatewayPost } from '../gateway';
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
