// Library, engine-request, file-ticket and JupyterLab helpers of the command layer.
// Like the rest of bridge/, this module reads no store: callers hand in what it needs.
import { orValue } from './call';
import { jupyterStatus, startJupyter } from './commands';
import { authHeaders, gatewayBase } from './gateway';
import { invokeCommand, isDesktopShell, isWebClient } from './host';
import { openExternal } from './windowHelpers';
export { initializeLibrary, remapSavedLayout, type LibraryStatus } from './startup';
import type { LibraryStatus } from './startup';

export const libraryStatus = () => orValue<'library_status', LibraryStatus | null>(() => null, 'library_status');

export interface LibraryExport {
  directory: string;
  files: number;
  conversations: number;
  warnings: string[];
}

// The interface preferences that travel inside an exported library.
export interface LibraryPreferences {
  firstName: string;
  locale: string;
  theme: string;
  contentFontSize: number;
}

export const exportLibrary = (preferences: LibraryPreferences) =>
  orValue<'export_library', LibraryExport | null>(() => null, 'export_library', { preferences });

export const exportLibraryItem = (path: string, root: string, directory: string) =>
  orValue<'export_library_item', string | null>(() => null, 'export_library_item', { path, root, directory });

export const libraryItemIsManaged = (path: string, root: string, directory?: string) =>
  orValue<'library_item_is_managed', boolean>(() => false, 'library_item_is_managed', {
    path,
    root,
    ...(directory === undefined ? {} : { directory }),
  });

interface RuntimeAnswer {
  status: number;
  headers: Record<string, string>;
  body: string;
}

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The operation was aborted.', 'AbortError');
}

// A fetch whose request goes through the backend to the running engine, for the engine
// client's changing requests in the desktop shell.
export async function engineFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const request = new Request(input, init);
  const signal = init?.signal ?? request.signal;
  if (signal?.aborted) throw abortError(signal);
  const headers: Record<string, string> = {};
  request.headers.forEach((value, key) => {
    headers[key] = value;
  });
  const body = request.method === 'GET' || request.method === 'HEAD' ? '' : await request.text();
  const answer = await invokeCommand<'library_runtime_request', RuntimeAnswer>('library_runtime_request', {
    url: request.url,
    method: request.method,
    headers,
    body,
  });
  if (signal?.aborted) throw abortError(signal);
  const empty = answer.status === 204 || answer.status === 205 || answer.status === 304;
  return new Response(empty ? null : answer.body, { status: answer.status, headers: answer.headers });
}

// A one-time address from which a preview can load a file.
export async function fileUrl(path: string, root?: string | null, directory?: string | null): Promise<string | null> {
  if (isWebClient) {
    const query = new URLSearchParams({ path });
    if (root) query.set('root', root);
    if (directory) query.set('dir', directory);
    try {
      const response = await fetch(`${gatewayBase()}/v1/fs/ticket?${query.toString()}`, { headers: authHeaders() });
      if (!response.ok) return null;
      const answer = (await response.json()) as { ticket?: string } | null;
      return answer?.ticket ? `${gatewayBase()}/v1/fs/read?ticket=${encodeURIComponent(answer.ticket)}` : null;
    } catch {
      return null;
    }
  }
  if (isDesktopShell) {
    if (directory && (!root || root === 'workspace')) {
      return invokeCommand<'preview_detached_url', string>('preview_detached_url', { directory, path });
    }
    return invokeCommand<'preview_url', string>('preview_url', { path, root: root ?? null });
  }
  return null;
}

export async function openJupyterLab(path?: string): Promise<boolean> {
  if (!isDesktopShell) return false;
  const status = await jupyterStatus();
  if (!status?.installed) return false;
  const started = await invokeCommand<'start_jupyter', { url?: string; token?: string } | null>('start_jupyter');
  if (!started?.url || !started.token) return false;
  let address = `${started.url}/lab`;
  const trimmed = path?.trim().replace(/^\/+/, '');
  if (trimmed) address += `/tree/${trimmed.split('/').map(encodeURIComponent).join('/')}`;
  address += `?token=${encodeURIComponent(started.token)}`;
  openExternal(address);
  return true;
}

export async function ensureJupyter(): Promise<void> {
  try {
    const status = await jupyterStatus();
    if (status?.installed && !status.running) await startJupyter();
  } catch {
    // JupyterLab is optional: the notebooks screen reports its own state.
  }
}
