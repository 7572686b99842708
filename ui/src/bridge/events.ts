// Subscriptions to backend events. Each returns, asynchronously, its unsubscribe
// function; a guarded subscription outside the shell returns one that does nothing.
import { isDesktopShell, isWebClient, shellBridge } from './host';

export type Unlisten = () => void;
const noop: Unlisten = () => {};

export async function listenEvent<T = unknown>(
  name: string,
  callback: (event: { event: string; id: number; payload: T }) => void | Promise<void>,
): Promise<Unlisten> {
  const bridge = await shellBridge();
  return bridge.listen(name, (event) => callback(event as { event: string; id: number; payload: T }));
}

export interface SetupProgress {
  task?: string;
  line?: string;
}

export async function watchSetupProgress(callback: (payload: SetupProgress) => void): Promise<Unlisten> {
  if (!isDesktopShell) return noop;
  return listenEvent<SetupProgress>('setup-progress', (event) => callback(event.payload));
}

export async function onQuamorCloudChanged(callback: (event: { event: string; id: number; payload: unknown }) => void): Promise<Unlisten> {
  if (!isDesktopShell || isWebClient) return noop;
  return listenEvent('quamor-cloud-changed', callback);
}

export async function onWebDownload(callback: (payload: unknown) => void): Promise<Unlisten> {
  return listenEvent('quamor-web-download', (event) => callback(event.payload));
}

// A page-local event (not a backend one): memory editors re-read when it fires.
export const MEMORY_WRITTEN = 'memory-written';
