// The local gateway's settings and the agent protocol server script it serves.
import { orNull, orValue } from '../call';
import { nul } from './shared';

export interface GatewayStatus {
  enabled: boolean;
  lan: boolean;
  mode: string;
  port: number | null;
  configuredPort: number | null;
  loopbackUrl: string | null;
  lanUrl: string | null;
  token: string | null;
}
export const getGatewayStatus = () => orValue<'gateway_status', GatewayStatus | null>(nul, 'gateway_status');
export const setGatewayConfig = (enabled: boolean, lan: boolean, mode: string, port?: number | null) =>
  orValue<'set_gateway_config', GatewayStatus | null>(nul, 'set_gateway_config', { enabled, lan, mode, port: orNull(port) });
export const regenerateGatewayToken = () => orValue<'regenerate_gateway_token', GatewayStatus | null>(nul, 'regenerate_gateway_token');
export const acpServerScript = () => orValue<'acp_server_script', string | null>(nul, 'acp_server_script');
