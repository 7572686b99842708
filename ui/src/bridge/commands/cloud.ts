// The cloud account: status, the cloud switch, device sign-in and sign-out.
import { call, orNothing, orValue } from '../call';
import { nul } from './shared';

export interface QuamorStatus {
  managed?: boolean;
  cloudEnabled?: boolean;
  signedIn?: boolean;
  labName?: string | null;
  historyOwner?: string | null;
  role?: string | null;
  cloudHistoryEnabled?: boolean;
}
export const quamorStatus = () => orValue<'quamor_status', QuamorStatus | null>(nul, 'quamor_status');
export const quamorRefreshAccount = () => orValue<'quamor_refresh_account', QuamorStatus | null>(nul, 'quamor_refresh_account');
export const quamorSetCloudEnabled = (enabled: boolean) => call<'quamor_set_cloud_enabled', QuamorStatus>('quamor_set_cloud_enabled', { enabled });
export interface DeviceStart {
  device_code: string;
  user_code: string;
  verification_uri?: string;
  verification_uri_complete: string;
  expires_in: number;
  interval: number;
}
export const quamorDeviceStart = () => call<'quamor_device_start', DeviceStart>('quamor_device_start');
export const quamorDevicePoll = (deviceCode: string) => call<'quamor_device_poll', string>('quamor_device_poll', { deviceCode });
export const quamorSignOut = () => orNothing('quamor_sign_out');
