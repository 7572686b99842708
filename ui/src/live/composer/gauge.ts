// What the context gauge of the composer reads and writes: how much of the model's context
// window the conversation fills, as the latest answer measured it, and the token counts
// written short. Pure, so the tables can test it.
import type { Block } from '../../agents/conversation/thread';
import type { Usage } from '../../agents/engine/types';

// From this share of the window on, the ring turns to the warning colour and the popover
// suggests compacting before a long task.
export const GAUGE_WARN_PERCENT = 75;

// Tokens in the context and the model's window; no limit when the window is unknown.
export interface ContextReading {
  used: number;
  limit: number | null;
}

// Everything the model read and wrote in that step stays in the context of the next one.
export const contextTokens = (u: Usage) => u.input + u.output + u.reasoning + u.cacheRead + u.cacheWrite;

// An engine conversation's reading: the token counts of its latest answer against the
// model's window. A compaction after that answer made those counts stale, and an answer
// that has not reported its counts yet measures nothing, so both read as no reading.
export function engineReading(blocks: readonly Block[], contextLimit: number): ContextReading | null {
  for (let i = blocks.length - 1; i >= 0; i -= 1) {
    const b = blocks[i];
    if (b.kind === 'compaction') return null;
    if (b.kind !== 'agent' || !b.usage) continue;
    const used = contextTokens(b.usage);
    if (used <= 0) return null;
    return { used, limit: contextLimit > 0 ? contextLimit : null };
  }
  return null;
}

// The whole share used, between 0 and 100; null without a limit.
export function gaugePercent(reading: ContextReading | null): number | null {
  if (!reading || !reading.limit) return null;
  return Math.min(100, Math.max(0, Math.round((reading.used / reading.limit) * 100)));
}

export const gaugeWarns = (percent: number | null) => percent !== null && percent >= GAUGE_WARN_PERCENT;

// As is under a thousand, "k" with one decimal under ten thousand, rounded thousands under
// a million, "M" with two decimals from there.
export function formatTokens(n: number): string {
  const v = Math.max(0, Math.round(n));
  if (v < 1000) return String(v);
  if (v < 10000) return `${(v / 1000).toFixed(1)}k`;
  if (v < 1000000) return `${Math.round(v / 1000)}k`;
  return `${(v / 1000000).toFixed(2)}M`;
}
