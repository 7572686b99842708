// The stall guard's bookkeeping: a turn that has been silent too long (channel A) or that
// repeats the same tool call with the same result (channel B). Pure state transitions; the
// store owns the timers, status lines and notifications.
import type { RuntimeEvent } from '../engine/types';

export interface StallSettings {
  enabled: boolean;
  channelAEnabled: boolean;
  silenceMinutes: number;
  channelBEnabled: boolean;
  repeatThreshold: number;
}

export const DEFAULT_STALL: StallSettings = {
  enabled: false,
  channelAEnabled: false,
  silenceMinutes: 10,
  channelBEnabled: true,
  repeatThreshold: 3,
};

const inRange = (v: unknown, lo: number, hi: number): v is number => typeof v === 'number' && Number.isFinite(v) && v >= lo && v <= hi;

// Stored values outside their ranges fall back to the defaults when read.
export function readStallSettings(raw: unknown): StallSettings {
  const r = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  return {
    enabled: typeof r.enabled === 'boolean' ? r.enabled : DEFAULT_STALL.enabled,
    channelAEnabled: typeof r.channelAEnabled === 'boolean' ? r.channelAEnabled : DEFAULT_STALL.channelAEnabled,
    silenceMinutes: inRange(r.silenceMinutes, 1, 1440) ? Math.round(r.silenceMinutes) : DEFAULT_STALL.silenceMinutes,
    channelBEnabled: typeof r.channelBEnabled === 'boolean' ? r.channelBEnabled : DEFAULT_STALL.channelBEnabled,
    repeatThreshold: inRange(r.repeatThreshold, 2, 100) ? Math.round(r.repeatThreshold) : DEFAULT_STALL.repeatThreshold,
  };
}

// Values being written are clamped into their ranges.
export function clampStallSettings(s: StallSettings): StallSettings {
  const clamp = (v: number, lo: number, hi: number, d: number) => (Number.isFinite(v) ? Math.min(hi, Math.max(lo, Math.round(v))) : d);
  return {
    ...s,
    silenceMinutes: clamp(s.silenceMinutes, 1, 1440, DEFAULT_STALL.silenceMinutes),
    repeatThreshold: clamp(s.repeatThreshold, 2, 100, DEFAULT_STALL.repeatThreshold),
  };
}

const VOLATILE = new Set(['timestamp', 'ts', 'nonce', 'requestId', 'correlationId', 'traceId', 'sessionId']);

function canonical(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(canonical);
  if (value && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const key of Object.keys(value).sort()) if (!VOLATILE.has(key)) out[key] = canonical((value as Record<string, unknown>)[key]);
    return out;
  }
  return value;
}

export function fingerprint(tool: string, input: unknown): string {
  return `${tool}(${JSON.stringify(canonical(input ?? {}))})`;
}

export function fnv1a(text: string): string {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

export interface StallState {
  lastActivityAt: number;
  runFingerprint: string | null;
  runCount: number;
  lastOutputHash: string | null;
  turnRunning: boolean;
  fired: string | null;
}

export const startStall = (now: number): StallState => ({
  lastActivityAt: now,
  runFingerprint: null,
  runCount: 0,
  lastOutputHash: null,
  turnRunning: true,
  fired: null,
});

// Feeds one event; answers the new state and the key of a trigger to report, if any.
export function feedStall(state: StallState, event: RuntimeEvent, settings: StallSettings, now: number): { state: StallState; trigger: string | null } {
  let next: StallState = { ...state, lastActivityAt: now };
  const reset = () => {
    next = { ...next, runFingerprint: null, runCount: 0, lastOutputHash: null, fired: null };
  };
  if (event.type === 'message.agent' || event.type === 'session.retry' || event.type === 'reasoning.updated') reset();
  else if (event.type === 'text.updated' && event.text) reset();
  else if (event.type === 'tool.updated' && (event.status === 'success' || event.status === 'failed')) {
    const print = fingerprint(event.tool, event.input);
    const hash = fnv1a(event.output ?? '');
    if (print === next.runFingerprint && hash === next.lastOutputHash) next = { ...next, runCount: next.runCount + 1 };
    else next = { ...next, runFingerprint: print, runCount: 1, lastOutputHash: hash, fired: null };
  }
  if (!settings.enabled || !settings.channelBEnabled || !next.runFingerprint) return { state: next, trigger: null };
  const key = `B:${next.runFingerprint}`;
  if (next.runCount >= Math.max(2, settings.repeatThreshold) && next.fired !== key) {
    return { state: { ...next, fired: key }, trigger: key };
  }
  return { state: next, trigger: null };
}

// Channel A, checked on a timer: a running turn silent for the configured minutes.
export function checkSilence(state: StallState, settings: StallSettings, now: number): { state: StallState; trigger: string | null } {
  if (!settings.enabled || !settings.channelAEnabled || !state.turnRunning) return { state, trigger: null };
  if (now - state.lastActivityAt < settings.silenceMinutes * 60000 || state.fired === 'A') return { state, trigger: null };
  return { state: { ...state, fired: 'A' }, trigger: 'A' };
}
