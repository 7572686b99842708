// A small stand-in for the browser globals the logic modules touch, so unit tests run in
// plain Node. Host flags are read when modules load, so tests install a window first and
// then import the module under test afresh (vi.resetModules).
import { vi } from 'vitest';
import contract from '../bridge/commandContract.json';
import { answerFault, callFault, type CommandContract } from '../bridge/contractCheck.js';

const CONTRACT = contract as unknown as Record<string, CommandContract>;

// The calls and answers of this test that broke a command's contract. The stand-in rejects
// such a call at once, and the shared after-each hook (contractSetup.ts) fails the test,
// so code that swallows the rejection cannot hide the fault.
const faults = ((globalThis as { __vexaContractFaults?: string[] }).__vexaContractFaults ??= []);

export function takeContractFaults(): string[] {
  return faults.splice(0, faults.length);
}

// Checks one call of a stand-in against the command table's contract; throws (and records)
// the fault, so the caller's promise rejects as the real command would refuse.
export function checkCall(cmd: string, args: unknown): void {
  const fault = callFault(CONTRACT, cmd, args);
  if (fault) {
    faults.push(fault);
    throw fault;
  }
}

// Checks an answer a stand-in gives against the declared answer shape.
export function checkAnswer(cmd: string, value: unknown): unknown {
  const fault = answerFault(CONTRACT, cmd, value);
  if (fault) {
    faults.push(fault);
    throw fault;
  }
  return value;
}

export class MemoryStorage {
  private map = new Map<string, string>();
  get length() {
    return this.map.size;
  }
  key(i: number) {
    return [...this.map.keys()][i] ?? null;
  }
  getItem(k: string) {
    return this.map.has(k) ? (this.map.get(k) as string) : null;
  }
  setItem(k: string, v: string) {
    this.map.set(k, String(v));
  }
  removeItem(k: string) {
    this.map.delete(k);
  }
  clear() {
    this.map.clear();
  }
}

export interface Call {
  cmd: string;
  args: unknown;
  options?: unknown;
}

export interface FakeHost {
  calls: Call[];
  answers: Map<string, (args: unknown) => unknown>;
  fetches: { url: string; init?: RequestInit }[];
  location: URL;
  replaced: string[];
  assigned: string[];
  fetchAnswer: (url: string, init?: RequestInit) => Response;
}

export function installWindow(opts: { desktop?: boolean; web?: boolean; cloudWeb?: boolean; href?: string; language?: string } = {}): FakeHost {
  vi.resetModules();
  const host: FakeHost = {
    calls: [],
    answers: new Map(),
    fetches: [],
    location: new URL(opts.href ?? 'http://127.0.0.1:4000/live'),
    replaced: [],
    assigned: [],
    fetchAnswer: () => new Response('{}', { status: 200, headers: { 'content-type': 'application/json' } }),
  };
  const listeners = new Map<string, Set<(e: Event) => void>>();
  const win: Record<string, unknown> = {
    localStorage: new MemoryStorage(),
    sessionStorage: new MemoryStorage(),
    get location() {
      const l = host.location;
      return { origin: l.origin, pathname: l.pathname, search: l.search, hash: l.hash, href: l.href, assign: (u: string) => host.assigned.push(u) };
    },
    history: {
      state: null,
      replaceState: (_s: unknown, _t: string, url: string) => {
        host.replaced.push(url);
        host.location = new URL(url, host.location);
      },
    },
    fetch: async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
      host.fetches.push({ url, init });
      return host.fetchAnswer(url, init);
    },
    addEventListener: (name: string, cb: (e: Event) => void) => {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name)!.add(cb);
    },
    removeEventListener: (name: string, cb: (e: Event) => void) => listeners.get(name)?.delete(cb),
    dispatchEvent: (e: Event) => {
      for (const cb of listeners.get(e.type) ?? []) cb(e);
      return true;
    },
    matchMedia: () => ({ matches: false, addEventListener() {}, removeEventListener() {} }),
    open: vi.fn(),
  };
  if (opts.web || opts.cloudWeb) win.__TW_WEB__ = true;
  if (opts.cloudWeb) win.__QUAMOR_WEB__ = true;
  if (opts.desktop) {
    win.__vexa = {
      origin: 'quamor://app',
      label: 'main',
      invoke: async (cmd: string, args?: unknown, options?: unknown) => {
        host.calls.push(options === undefined ? { cmd, args } : { cmd, args, options });
        checkCall(cmd, args);
        const answer = host.answers.get(cmd);
        // A command the test gives no answer for resolves with null, unchecked: the test
        // does not look at that answer.
        return answer ? checkAnswer(cmd, await answer(args)) : null;
      },
      listen: () => () => {},
      once: () => () => {},
      channel: (onmessage: (m: unknown) => void) => ({ id: '1', onmessage, toJSON: () => '__CHANNEL__:1', close() {} }),
      emit: async () => null,
      emitTo: async () => null,
    };
  }
  vi.stubGlobal('window', win);
  vi.stubGlobal('localStorage', win.localStorage);
  vi.stubGlobal('sessionStorage', win.sessionStorage);
  vi.stubGlobal('fetch', win.fetch);
  vi.stubGlobal('navigator', { language: opts.language ?? 'en-US', userAgent: 'Linux' });
  return host;
}

export function uninstallWindow(): void {
  vi.unstubAllGlobals();
}
