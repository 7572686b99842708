// The tracker of lab exhaustive searches: one entry per question, polled while someone
// watches the question and its sweep runs, backing off after failures and stopping on a
// client error. The cloud calls come in as an argument; until the cloud commands exist
// their failure is stored on the question and polling stops or backs off like any other.
// What the sweep learns is written back into the question's message: the run part follows
// the sweep, and a finished sweep stores its answer part once.
import {
  answerFromStatus,
  answerPartId,
  answerPartText,
  planOf,
  questionParts,
  readRunPart,
  restoredPhase,
  runPartId,
  runPartText,
  sweepDelay,
  type RunPart,
  type SweepAnswer,
  type SweepPlan,
} from './knowledge';

export interface SweepError {
  message: string;
  code: string;
  status: number;
}

export interface SweepTracker {
  sweepId: string;
  sessionId: string;
  messageId: string;
  phase: string;
  plan?: SweepPlan;
  status?: Record<string, unknown>;
  error?: SweepError;
  busy: boolean;
  answered: boolean;
  failures: number;
}

export interface SweepCommands {
  status(sweepId: string): Promise<Record<string, unknown>>;
  start(sweepId: string, criterion: string | null, pageIds: string[]): Promise<void>;
  // `keep`: the keys of the value rows the person ticked.
  compute(sweepId: string, keep: string[]): Promise<void>;
  cancel(sweepId: string): Promise<void>;
}

// The question's message in the conversation: its stored parts, a part written under a
// chosen id (replacing one with the same id), and the thread that shows the answer.
export interface SweepParts {
  texts(sessionId: string, messageId: string): Promise<{ type: string; text?: string; synthetic?: boolean }[]>;
  store(sessionId: string, messageId: string, partId: string, text: string): Promise<void>;
  showAnswer(sessionId: string, messageId: string, answer: SweepAnswer): void;
  log(line: string): void;
}

const NO_PARTS: SweepParts = {
  texts: async () => [],
  store: async () => {},
  showAnswer: () => {},
  log: () => {},
};

export function sweepError(error: unknown): SweepError {
  const e = (error ?? {}) as { message?: unknown; code?: unknown; status?: unknown };
  return {
    message: typeof e.message === 'string' ? e.message : String(error),
    code: typeof e.code === 'string' ? e.code : 'error',
    status: typeof e.status === 'number' ? e.status : 0,
  };
}

export class SweepTrackers {
  readonly trackers = new Map<string, SweepTracker>();
  private watching = new Map<string, number>();
  private timers = new Map<string, ReturnType<typeof setTimeout>>();
  private inFlight = new Set<string>();
  // After a local start or compute, the phase stays "running" until the status leaves this.
  private holding = new Map<string, string>();

  // Questions whose failed run was written already, and answers being stored.
  private failedWritten = new Set<string>();
  private answering = new Map<string, Promise<void>>();

  constructor(
    private readonly commands: SweepCommands,
    private readonly changed: (tracker: SweepTracker) => void = () => {},
    private readonly parts: SweepParts = NO_PARTS,
  ) {}

  track(sessionId: string, messageId: string, sweepId: string, phase: string, plan?: SweepPlan): SweepTracker {
    const t: SweepTracker = { sweepId, sessionId, messageId, phase, busy: false, answered: phase === 'done', failures: 0, ...(plan ? { plan } : {}) };
    this.trackers.set(messageId, t);
    this.changed(t);
    if (phase === 'loading') void this.poll(messageId);
    return t;
  }

  // Questions restored from a conversation's history: a tracker for each run part that
  // names a sweep and has none yet.
  restore(sessionId: string, questions: { messageId: string; runText: string; answered: boolean }[]): void {
    for (const q of questions) {
      if (this.trackers.has(q.messageId)) continue;
      const run: RunPart | null = readRunPart(q.runText);
      if (!run?.sweepId) continue;
      const phase = restoredPhase(run, q.answered);
      const t = this.track(sessionId, q.messageId, run.sweepId, phase, planOf(run) ?? undefined);
      if (phase === 'error') {
        this.failedWritten.add(q.messageId);
        t.error = { message: run.error ?? 'The search failed.', code: 'sweep_failed', status: 0 };
        this.changed(t);
      }
    }
  }

  private watched(messageId: string): boolean {
    return (this.watching.get(messageId) ?? 0) > 0;
  }

  // Keeps a shown question's sweep polled; answers the function that stops watching.
  watch(messageId: string): () => void {
    this.watching.set(messageId, (this.watching.get(messageId) ?? 0) + 1);
    const t = this.trackers.get(messageId);
    if (t && (t.phase === 'loading' || t.failures > 8)) void this.poll(messageId);
    return () => {
      const n = (this.watching.get(messageId) ?? 1) - 1;
      if (n <= 0) {
        this.watching.delete(messageId);
        const timer = this.timers.get(messageId);
        if (timer) clearTimeout(timer);
        this.timers.delete(messageId);
      } else this.watching.set(messageId, n);
    };
  }

  async poll(messageId: string): Promise<void> {
    const t = this.trackers.get(messageId);
    if (!t || this.inFlight.has(t.sweepId)) return;
    this.inFlight.add(t.sweepId);
    let stop = false;
    try {
      const status = await this.commands.status(t.sweepId);
      t.failures = 0;
      t.error = undefined;
      t.status = status;
      const s = typeof status.status === 'string' ? status.status : 'error';
      const held = this.holding.get(t.sweepId);
      if (held && s === held) t.phase = 'running';
      else {
        this.holding.delete(t.sweepId);
        t.phase = s === 'prepared' ? 'prepared' : s === 'done' ? 'done' : s === 'error' ? 'error' : 'running';
      }
      if (s === 'error') {
        if (!this.failedWritten.has(messageId)) {
          this.failedWritten.add(messageId);
          const message = typeof status.error === 'string' && status.error ? status.error : 'The search failed.';
          await this.writeRun(t, { sweepId: t.sweepId, failed: true, error: message });
        }
      } else if (s !== 'prepared' && t.plan) await this.writeRun(t, { sweepId: t.sweepId });
      if (s === 'done') await this.answer(t, status);
    } catch (error) {
      const e = sweepError(error);
      t.error = e;
      if (e.status >= 1 && e.status <= 499) stop = true;
      else t.failures += 1;
    } finally {
      this.inFlight.delete(t.sweepId);
    }
    this.changed(t);
    if (stop) return;
    const delay = sweepDelay(t.failures);
    const keepsGoing = t.phase === 'running' || (t.phase === 'loading' && t.failures > 0);
    if (delay === null || !keepsGoing || !this.watched(messageId)) return;
    this.timers.set(
      messageId,
      setTimeout(() => {
        this.timers.delete(messageId);
        void this.poll(messageId);
      }, delay),
    );
  }

  // Start, compute and cancel: one at a time per sweep, refused while busy.
  async act(
    messageId: string,
    action: 'start' | 'compute' | 'cancel',
    args: { criterion?: string | null; pageIds?: string[]; keep?: string[] } = {},
  ): Promise<void> {
    const t = this.trackers.get(messageId);
    if (!t || t.busy) return;
    t.busy = true;
    this.changed(t);
    try {
      if (action === 'start') await this.commands.start(t.sweepId, args.criterion ?? null, args.pageIds ?? []);
      else if (action === 'compute') await this.commands.compute(t.sweepId, args.keep ?? []);
      else await this.commands.cancel(t.sweepId);
      if (action !== 'compute') await this.writeRun(t, { sweepId: t.sweepId });
      if (action !== 'cancel') {
        t.phase = 'running';
        this.holding.set(t.sweepId, action === 'start' ? 'prepared' : 'values');
      }
      t.failures = 0;
    } catch (error) {
      t.error = sweepError(error);
    } finally {
      t.busy = false;
      this.changed(t);
    }
    if (!t.error) await this.poll(messageId);
  }

  // The run part follows the sweep; a part that could not be written is only logged, as
  // the tracker in this window still follows the sweep.
  private async writeRun(t: SweepTracker, run: RunPart): Promise<void> {
    if (!run.failed) t.plan = undefined;
    try {
      await this.parts.store(t.sessionId, t.messageId, runPartId(t.messageId), runPartText(run));
    } catch (error) {
      this.parts.log(`exhaustive search: run of ${t.messageId} not saved: ${sweepError(error).message}`);
    }
  }

  // A finished sweep answers its question once: the answer part is stored unless a valid
  // one is there already, and the thread shows it after the question's run.
  private answer(t: SweepTracker, status: Record<string, unknown>): Promise<void> {
    const running = this.answering.get(t.messageId);
    if (running) return running;
    const task = (async () => {
      const answer = answerFromStatus(status);
      if (!t.answered) {
        try {
          const stored = questionParts(await this.parts.texts(t.sessionId, t.messageId)).answer;
          if (!stored) await this.parts.store(t.sessionId, t.messageId, answerPartId(t.messageId), answerPartText(answer));
        } catch (error) {
          this.parts.log(`exhaustive search: answer of ${t.messageId} not saved: ${sweepError(error).message}`);
        }
        t.answered = true;
      }
      this.parts.showAnswer(t.sessionId, t.messageId, answer);
    })().finally(() => this.answering.delete(t.messageId));
    this.answering.set(t.messageId, task);
    return task;
  }
}
