// The Calls view of the trajectory: one step per block (reasoning left out), each on a lane,
// placed on a timeline either by its real times or in equal slots.
import type { Block } from '../../agents/conversation/thread';
import { plainText } from './text';

export type Lane = 'user' | 'model' | 'tool' | 'system';

export interface CallStep {
  lane: Lane;
  label: 'USER' | 'ASSISTANT' | 'TOOL' | 'SYSTEM';
  text: string;
  tool?: string;
  payload?: string;
  result?: string;
  failed: boolean;
  start: number | null;
  end: number | null;
  turn: number;
}

function systemText(b: Block): string {
  switch (b.kind) {
    case 'reviewer':
      return b.note ? plainText(b.note) : b.findings.map((f) => f.title).join(', ');
    case 'artifact':
      return b.filename || b.path;
    case 'status-line':
      return b.text;
    case 'compaction':
      return 'COMPACTED';
    case 'history-repair':
      return b.reason;
    default:
      return '';
  }
}

export function callSteps(blocks: readonly Block[]): CallStep[] {
  const steps: CallStep[] = [];
  let turn = 0;
  for (const b of blocks) {
    if (b.kind === 'reasoning') continue;
    if (b.kind === 'user') {
      turn += 1;
      steps.push({ lane: 'user', label: 'USER', text: plainText(b.text), failed: false, start: b.created ?? null, end: b.created ?? null, turn });
    } else if (b.kind === 'agent') {
      steps.push({ lane: 'model', label: 'ASSISTANT', text: plainText(b.markdown), failed: false, start: b.created ?? null, end: b.completed ?? null, turn });
    } else if (b.kind === 'tool-call') {
      const result = (b.output ?? '').split('\n').find((l) => l.trim()) ?? '';
      steps.push({
        lane: 'tool',
        label: 'TOOL',
        text: b.title,
        tool: b.tool || b.verb || 'tool',
        payload: b.command || b.filePath || b.title,
        result,
        failed: b.status === 'failed',
        start: b.startedAt ?? null,
        end: b.endedAt ?? null,
        turn,
      });
    } else {
      steps.push({
        lane: 'system',
        label: 'SYSTEM',
        text: systemText(b),
        failed: b.kind === 'status-line' && b.tone === 'error',
        start: null,
        end: null,
        turn,
      });
    }
  }
  return steps;
}

export function stepMatches(step: CallStep, query: string): boolean {
  if (!query) return true;
  const q = query.toLowerCase();
  return [step.text, step.tool, step.payload, step.result].some((s) => s?.toLowerCase().includes(q));
}

export interface Placed {
  left: number;
  width: number;
}

// Positions in fractions of the timeline. With real durations, steps with known times sit
// at their times over the conversation's span and a step without times follows the step
// before it; otherwise every step gets an equal slot.
export function placeSteps(steps: readonly CallStep[], useDuration: boolean): Placed[] {
  const n = steps.length;
  if (n === 0) return [];
  const timed = steps.filter((s) => s.start !== null);
  if (!useDuration || timed.length === 0) return steps.map((_, i) => ({ left: i / n, width: 1 / n }));
  const from = Math.min(...timed.map((s) => s.start as number));
  const to = Math.max(...timed.map((s) => (s.end ?? s.start) as number));
  const span = Math.max(1, to - from);
  const minimum = 1 / Math.max(200, n * 4);
  const out: Placed[] = [];
  let previousEnd = 0;
  for (const s of steps) {
    let left: number;
    let width: number;
    if (s.start !== null) {
      left = (s.start - from) / span;
      width = Math.max(minimum, ((s.end ?? s.start) - s.start) / span);
    } else {
      left = previousEnd;
      width = minimum;
    }
    left = Math.min(left, 1 - width);
    out.push({ left, width });
    previousEnd = left + width;
  }
  return out;
}
