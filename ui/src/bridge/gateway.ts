// The transport of the browser-hosted clients: the local gateway's "/v1" API with a
// bearer token, or the cloud web client's API under "/app/api".
import { isCloudWebClient, isWebClient } from './host';

export const GATEWAY_TOKEN_KEY = 'tw_gateway_token';

export function gatewayBase(): string {
  if (typeof window === 'undefined') return '';
  return window.location.origin + (isCloudWebClient ? '/app/api' : '');
}

export function readGatewayToken(): string | null {
  try {
    return localStorage.getItem(GATEWAY_TOKEN_KEY);
  } catch {
    return null;
  }
}

export function saveGatewayToken(token: string): void {
  try {
    localStorage.setItem(GATEWAY_TOKEN_KEY, token);
  } catch {
    // Storage may be unavailable (private mode); the token then lives nowhere.
  }
}

export function clearGatewayToken(): void {
  try {
    localStorage.removeItem(GATEWAY_TOKEN_KEY);
  } catch {
    // Nothing to clear when storage is unavailable.
  }
}

export function authHeaders(): Record<string, string> {
  const token = readGatewayToken();
  return token ? { Authorization: `Bearer ${token}` } : {};
}

async function failure(response: Response): Promise<Error> {
  let message = `HTTP ${response.status}`;
  try {
    const body = (await response.json()) as { error?: unknown } | null;
    if (body && typeof body.error === 'string' && body.error) message = body.error;
  } catch {
    // Not JSON: the status number stands for the error.
  }
  return new Error(message);
}

export async function gatewayGet<T = unknown>(path: string, signal?: AbortSignal): Promise<T | null> {
  if (!isWebClient) return null;
  const response = await fetch(gatewayBase() + path, { headers: authHeaders(), signal });
  if (!response.ok) throw await failure(response);
  const type = response.headers.get('content-type') ?? '';
  return (type.includes('json') ? await response.json() : await response.text()) as T;
}

export async function gatewayPost<T = unknown>(path: string, body?: unknown, method: 'POST' | 'PATCH' = 'POST'): Promise<T | null> {
  if (!isWebClient) return null;
  const response = await fetch(gatewayBase() + path, {
    method,
    headers: { 'Content-Type': 'application/json', ...authHeaders() },
    body: JSON.stringify(body === undefined ? {} : body),
  });
  if (!response.ok) throw await failure(response);
  const text = await response.text();
  return (text ? JSON.parse(text) : null) as T | null;
}

// Takes a token handed over in the address ("#token=" first, else "?token=") into
// storage and removes it from the address bar, so it is neither bookmarked nor shared.
export function adoptGatewayTokenFromUrl(): void {
  if (!isWebClient || isCloudWebClient) return;
  try {
    const fragment = new URLSearchParams(window.location.hash.replace(/^#/, ''));
    const query = new URLSearchParams(window.location.search);
    const raw = fragment.get('token') ?? query.get('token');
    const token = raw?.trim() ?? '';
    if (!token) return;
    saveGatewayToken(token);
    window.history.replaceState(window.history.state, '', window.location.origin + window.location.pathname);
  } catch {
    // A page that cannot rewrite its history keeps working; the token is stored.
  }
}

const unauthorizedListeners = new Set<() => void>();
let handlerInstalled = false;

// Calls `listener` whenever the gateway refuses the token; the shell then asks for a new
// one. Answers the function that stops listening, so a view that goes away stops asking.
export function onGatewayUnauthorized(listener: () => void): () => void {
  unauthorizedListeners.add(listener);
  return () => void unauthorizedListeners.delete(listener);
}

function requestUrl(input: RequestInfo | URL): string {
  if (typeof input === 'string') return input;
  if (input instanceof URL) return input.href;
  return input.url;
}

// A 401 from our own gateway means the token is no longer valid: forget it and let the
// shell ask again. Answers from other origins (a cloud image, say) are not ours to judge.
export function installUnauthorizedHandler(): void {
  if (!isWebClient || handlerInstalled || typeof window === 'undefined') return;
  handlerInstalled = true;
  const original = window.fetch.bind(window);
  window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
    const response = await original(input, init);
    if (response.status === 401) {
      const url = requestUrl(input);
      const base = gatewayBase();
      const relative = url.startsWith('/') && !url.startsWith('//');
      if (url === '' || relative || (base !== '' && url.startsWith(base))) {
        if (isCloudWebClient) {
          const next = window.location.pathname + window.location.search;
          window.location.assign(`/login?next=${encodeURIComponent(next)}`);
        } else {
          clearGatewayToken();
          for (const listener of [...unauthorizedListeners]) listener();
        }
      }
    }
    return response;
  };
}

export function isCloudSessionId(id: string): boolean {
  return isCloudWebClient && id.startsWith('ses_');
}

export function isKnownCloudSession(id: string, sessions: readonly { id: string }[]): boolean {
  return isCloudSessionId(id) && sessions.some((s) => s.id === id);
}
