// Biome sources and document connectors.
import { call } from '../call';

export const forgetElabftw = (credentialId: string) => call<void>('forget_elabftw', { credentialId });
export const googleStatus = () => call<{ configured: boolean; email: string | null }>('google_status');
export const googleConnect = () => call<{ configured: boolean; email: string | null }>('google_connect');
export const googleDisconnect = () => call<void>('google_disconnect');
