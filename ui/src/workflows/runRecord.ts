// The run record of a workflow and the pure rules around it: run ids, the cut of long
// outputs, keeping a whole record under the backend's size cap, reading saved runs back,
// the expected number of steps, the step prompt and the schedule's due time.
import { childrenOf, parseAnswer, TRIGGER_ID, type Box, type Workflow } from './definition';

export type RunStatus = 'running' | 'done' | 'failed' | 'stopped' | 'interrupted';
export type RunError = 'invalid' | 'engine' | 'code' | 'turn' | 'unclearAnswer' | 'noAnswer';

export interface Usage {
  provider?: string;
  input?: number;
  output?: number;
  reasoning?: number;
  cacheRead?: number;
  cacheWrite?: number;
  cost?: number;
}

export interface RunStep {
  nodeId: string;
  from: string;
  agent?: string;
  language?: string;
  startedAt: number;
  status: 'running' | 'done' | 'failed';
  endedAt?: number;
  output?: string;
  answer?: 'yes' | 'no';
  files?: string[];
  deliverables?: string[];
  usage?: Usage;
  error?: string;
}

export interface RunRecord {
  version: 1;
  id: string;
  workflowId: string;
  workflowName: string;
  trigger: 'manual' | 'schedule';
  originSessionId?: string;
  originTurn?: number;
  dueAt?: number;
  inputFile?: string;
  startedAt: number;
  endedAt?: number;
  status: RunStatus;
  sessionId?: string;
  error?: RunError;
  errorDetail?: string;
  steps: RunStep[];
}

export const OUTPUT_LIMIT = 100000;
// The backend refuses a run file larger than this.
export const RECORD_LIMIT = 4194304;
const CUT_MARK = '\n…';

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

export function makeRunId(at: Date, random: string): string {
  const day = `${at.getFullYear()}${pad(at.getMonth() + 1)}${pad(at.getDate())}`;
  const time = `${pad(at.getHours())}${pad(at.getMinutes())}${pad(at.getSeconds())}`;
  const tail = random
    .toLowerCase()
    .replace(/[^a-z0-9]/g, '')
    .slice(0, 4)
    .padEnd(4, '0');
  return `${day}-${time}-${tail}`;
}

export const isRunId = (id: string): boolean => /^\d{8}-\d{6}-[a-z0-9]{4}$/.test(id);

// Cuts a text to `limit` UTF-16 units without splitting a surrogate pair, marking the cut.
export function cutOutput(text: string, limit = OUTPUT_LIMIT): string {
  if (text.length <= limit) return text;
  let end = limit;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end) + CUT_MARK;
}

const utf8 = new TextEncoder();
export const recordJson = (run: RunRecord): string => JSON.stringify(run, null, 2);
const bytesOf = (run: RunRecord) => utf8.encode(recordJson(run)).length;

// The record as it is saved: when its JSON would pass the backend's cap, the outputs of the
// earliest steps are shortened, with the same cut marker, until it fits. Status, times,
// errors and the steps themselves are never dropped, so a long run stays readable after a
// reload instead of stopping being saved halfway.
export function fitRecord(run: RunRecord, limit = RECORD_LIMIT): RunRecord {
  let size = bytesOf(run);
  if (size <= limit) return run;
  const steps = run.steps.map((s) => ({ ...s }));
  const fitted = { ...run, steps };
  const jsonBytes = (text: string) => utf8.encode(JSON.stringify(text)).length;
  for (const step of steps) {
    if (!step.output || step.output === '…') continue;
    const output = step.output;
    const rest = size - jsonBytes(output);
    // The longest cut of this output that fits, found by halving; when none does, the
    // output shrinks to the marker alone and the next step is cut as well.
    let lo = 0;
    let hi = output.length - 1;
    while (lo < hi) {
      const mid = Math.ceil((lo + hi) / 2);
      if (rest + jsonBytes(cutOutput(output, mid)) <= limit) lo = mid;
      else hi = mid - 1;
    }
    step.output = lo > 0 ? cutOutput(output, lo) : '…';
    size = rest + jsonBytes(step.output);
    if (size <= limit) break;
  }
  return fitted;
}

// A saved run's text, or null when it is not a run. A stored "running" run that is not the
// live one reads as interrupted, its running steps as failed.
export function readRun(text: string, activeRunId: string | null): RunRecord | null {
  let run: Record<string, unknown>;
  try {
    run = JSON.parse(text) as Record<string, unknown>;
  } catch {
    return null;
  }
  if (!run || typeof run !== 'object' || run.version !== 1 || typeof run.id !== 'string') return null;
  if (typeof run.workflowId !== 'string' || typeof run.status !== 'string' || !Array.isArray(run.steps)) return null;
  const record = run as unknown as RunRecord;
  if (record.status === 'running' && record.id !== activeRunId) {
    return { ...record, status: 'interrupted', steps: record.steps.map((s) => (s.status === 'running' ? { ...s, status: 'failed' } : s)) };
  }
  return record;
}

// The number of steps a run is expected to take: every box reached from the trigger,
// following only the recorded answer of each answered question; never fewer than taken.
export function expectedSteps(def: Workflow, run: RunRecord | null): number {
  const answers = new Map<string, 'yes' | 'no'>();
  for (const s of run?.steps ?? []) if (s.answer) answers.set(s.nodeId, s.answer);
  const seen = new Set<string>();
  const stack = childrenOf(def, TRIGGER_ID);
  while (stack.length) {
    const box = stack.pop()!;
    if (seen.has(box.id)) continue;
    seen.add(box.id);
    const answer = box.type === 'question' ? answers.get(box.id) : undefined;
    stack.push(...childrenOf(def, box.id, answer));
  }
  return Math.max(seen.size, run?.steps.length ?? 0);
}

const excerpt = (text: string) => Array.from(text.replace(/\s+/g, ' ').trim()).slice(0, 60).join('');

export function stepPrompt(opts: { box: Box; parent: Box | null; name: string; step: number; runId: string; inputFile?: string }): string {
  const lines = [
    `Quamor Workflow "${opts.name}", step ${opts.step}. This message comes from the workflow, not from a person: nobody is watching, so do the work without asking questions. Save the files you make in runs/${opts.runId}/.`,
  ];
  if (opts.parent && opts.parent.id !== TRIGGER_ID) lines.push(`Work from your answer to the previous step ("${excerpt(opts.parent.prompt)}").`);
  else if (opts.inputFile) lines.push(`The file to work on: ${opts.inputFile}`);
  if (opts.box.type === 'question') lines.push('Answer with exactly one word: yes or no.');
  return `${opts.box.prompt}\n\n---\n${lines.join('\n')}`;
}

export { parseAnswer };

// The due time of a scheduled workflow at `now`: the latest moment among today and the
// seven days before at the trigger's time whose weekday is scheduled, not after now, not
// before the schedule was switched on and later than the last one started. Local time, so
// a daylight-saving change moves the instant with the wall clock.
export function dueTime(def: Workflow, now: number, lastDue: number | undefined): number | null {
  if (!def.active || def.trigger.type !== 'schedule' || def.activeSince === undefined) return null;
  const [hours, minutes] = def.trigger.time.split(':').map(Number);
  const today = new Date(now);
  for (let back = 0; back <= 7; back++) {
    const at = new Date(today.getFullYear(), today.getMonth(), today.getDate() - back, hours, minutes, 0, 0);
    const t = at.getTime();
    if (t > now || !def.trigger.days.includes(at.getDay())) continue;
    if (t < def.activeSince) return null;
    if (lastDue !== undefined && t <= lastDue) return null;
    return t;
  }
  return null;
}
