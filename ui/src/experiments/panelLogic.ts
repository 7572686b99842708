// The experiment panel's rules that do not draw: the remaining time of a timer, the
// sentences the buttons send, and the keys that stay pending until the turn they caused
// ends. The panel never writes a record: every button is a sentence to the assistant.
import type { ExperimentRecord, Step } from './records';

// Remaining whole seconds, rounded up, as "h:mm:ss" or "m:ss"; "+" when overdue.
export function remainingText(deadline: number, now: number): string {
  const seconds = Math.ceil((deadline - now) / 1000);
  const whole = Math.abs(seconds);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = String(whole % 60).padStart(2, '0');
  const body = h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
  return seconds <= -1 ? `+${body}` : body;
}

export const remainingSeconds = (deadline: number, now: number) => Math.ceil((deadline - now) / 1000);

export const SENTENCES = {
  startFree: "I'm starting a manipulation without a protocol.",
  start: "I'm starting the manipulation.",
  resume: "I'm resuming the manipulation.",
  stop: "I'm pausing the manipulation.",
  report: 'Write the report of this experiment.',
} as const;

export const stepSentence = (position: number, step: Pick<Step, 'title' | 'instruction'>) => `Step ${position} (${step.title || step.instruction}) is done.`;
export const timerSentence = (label: string) => `Timer "${label}": it really ended just now.`;

// The step after the current one that is not closed yet.
export function closedCount(r: Pick<ExperimentRecord, 'steps' | 'closedSteps'>): number {
  const ids = new Set(r.steps.map((s) => s.id));
  return r.closedSteps.filter((id) => ids.has(id)).length;
}

// The keys of sentences on their way: a key is pending from the press until the turn it
// caused ends (working turns false) or the send fails, so a double press sends once.
export class SayKeys {
  private readonly keys = new Set<string>();
  private working = false;
  constructor(
    private readonly send: (sentence: string) => Promise<boolean>,
    private readonly changed: () => void = () => {},
  ) {}

  setWorking(working: boolean): void {
    if (this.working && !working && this.keys.size) {
      this.keys.clear();
      this.changed();
    }
    this.working = working;
  }

  pending(key: string): boolean {
    return this.keys.has(key);
  }

  async say(key: string, sentence: string): Promise<boolean> {
    if (this.keys.has(key)) return false;
    this.keys.add(key);
    this.changed();
    const ok = await this.send(sentence).catch(() => false);
    if (!ok) {
      this.keys.delete(key);
      this.changed();
    }
    return ok;
  }
}

// Which record a conversation shows: the bound one when bound; else the records that list
// the conversation, the first active one first; else, while the assistant answers, the
// folder's only experiment.
export function chooseRecord(
  records: readonly ExperimentRecord[],
  o: { sessionId: string; bound?: { folder: string; experimentId: string } | null; withAssistant: boolean },
): ExperimentRecord | null {
  if (o.bound) return records.find((r) => r.folder === o.bound?.folder && r.id === o.bound.experimentId) ?? null;
  const mine = records.filter((r) => r.conversationIds.includes(o.sessionId));
  if (mine.length) return mine.find((r) => r.active) ?? mine[0] ?? null;
  return o.withAssistant && records.length === 1 ? (records[0] ?? null) : null;
}
