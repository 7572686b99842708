// The main window's alerts for experiment timers: one notice (and a system notification on
// the desktop) when a timer's deadline passes, never twice for one timer, even across
// restarts: announced keys are kept in local storage, the latest 200.
import type { ExperimentRecord } from './records';

export const ANNOUNCED_KEY = 'vexa.experiments.announcedTimers.v1';
export const MOST_ANNOUNCED = 200;
export const LATE_MS = 60_000;
const MOST_DELAY = 2_147_483_647;

export const timerKey = (r: Pick<ExperimentRecord, 'directory' | 'id'>, timerId: string) => `${r.directory}\u0000${r.id}\u0000${timerId}`;

export interface AlertTexts {
  timeUp(label: string): string;
  endedAgo(where: string, minutes: number): string;
}

export interface AlertPorts {
  storage: Pick<Storage, 'getItem' | 'setItem'>;
  now(): number;
  biomeName(directory: string): string | null;
  notice(text: string): void;
  notify(title: string, body: string): void;
  texts: AlertTexts;
}

export function readAnnounced(storage: Pick<Storage, 'getItem'>): string[] {
  try {
    const v: unknown = JSON.parse(storage.getItem(ANNOUNCED_KEY) ?? '[]');
    return Array.isArray(v) ? v.filter((k): k is string => typeof k === 'string').slice(-MOST_ANNOUNCED) : [];
  } catch {
    return [];
  }
}

// The two texts of one alert: what ended, and where (with how long ago when late).
export function alertTexts(
  texts: AlertTexts,
  r: Pick<ExperimentRecord, 'title'>,
  label: string,
  biome: string | null,
  lateMs: number,
): { title: string; place: string } {
  const where = biome ? `${r.title} · ${biome}` : r.title;
  return {
    title: texts.timeUp(label || r.title),
    place: lateMs > LATE_MS ? texts.endedAgo(where, Math.round(lateMs / 60_000)) : where,
  };
}

export class TimerAlerts {
  private announced: string[];
  private readonly scheduled = new Map<string, { timer: ReturnType<typeof setTimeout>; record: ExperimentRecord; timerId: string }>();
  private last: ExperimentRecord[] = [];

  constructor(private readonly ports: AlertPorts) {
    this.announced = readAnnounced(ports.storage);
  }

  // After every listing: schedule the timers not yet announced, cancel those gone.
  update(records: readonly ExperimentRecord[]): void {
    this.last = [...records];
    const listed = new Set<string>();
    for (const r of records) {
      for (const t of r.timers) {
        const key = timerKey(r, t.id);
        listed.add(key);
        if (this.announced.includes(key) || this.scheduled.has(key)) continue;
        const delay = Math.min(MOST_DELAY, Math.max(0, t.deadline - this.ports.now()));
        this.scheduled.set(key, { timer: setTimeout(() => this.fire(key), delay), record: r, timerId: t.id });
      }
    }
    for (const [key, s] of this.scheduled) {
      if (listed.has(key)) continue;
      clearTimeout(s.timer);
      this.scheduled.delete(key);
    }
  }

  private fire(key: string): void {
    const s = this.scheduled.get(key);
    if (!s) return;
    this.scheduled.delete(key);
    const timer = s.record.timers.find((t) => t.id === s.timerId);
    if (!timer) return;
    const late = this.ports.now() - timer.deadline;
    // A timer that fired early (a clock change, a clamped delay) is scheduled again.
    if (late < 0) return this.rescheduleAll();
    this.announced = [...this.announced.filter((k) => k !== key), key].slice(-MOST_ANNOUNCED);
    this.ports.storage.setItem(ANNOUNCED_KEY, JSON.stringify(this.announced));
    const { title, place } = alertTexts(this.ports.texts, s.record, timer.label, this.ports.biomeName(s.record.directory), late);
    this.ports.notice(`${title} — ${place}`);
    this.ports.notify(title, place);
  }

  private rescheduleAll(): void {
    for (const s of this.scheduled.values()) clearTimeout(s.timer);
    this.scheduled.clear();
    this.update(this.last);
  }

  stop(): void {
    for (const s of this.scheduled.values()) clearTimeout(s.timer);
    this.scheduled.clear();
  }
}
