// Timer alerts: each timer is announced once, across restarts, with its late text.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ANNOUNCED_KEY, MOST_ANNOUNCED, TimerAlerts, alertTexts, timerKey, type AlertPorts } from './timerAlerts';
import type { ExperimentRecord } from './records';

const texts = { timeUp: (l: string) => `${l}: time is up`, endedAgo: (w: string, m: number) => `${w} · it ended ${m} min ago` };
const record = (timers: { id: string; label: string; deadline: number }[], title = 'Lysis') =>
  ({ id: 'exp-1', directory: '/b', title, timers }) as unknown as ExperimentRecord;

function memory(): Storage {
  const m = new Map<string, string>();
  return { getItem: (k) => m.get(k) ?? null, setItem: (k, v) => void m.set(k, v) } as Storage;
}

function ports(storage = memory()) {
  const notices: string[] = [];
  const notified: [string, string][] = [];
  const p: AlertPorts = {
    storage,
    now: () => Date.now(),
    biomeName: () => 'Cells',
    notice: (t) => void notices.push(t),
    notify: (a, b) => void notified.push([a, b]),
    texts,
  };
  return { p, notices, notified, storage };
}

beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
afterEach(() => vi.useRealTimers());

describe('TimerAlerts', () => {
  it('announces a timer at its deadline once, and not again after a restart', () => {
    const t = ports();
    const r = record([{ id: 't1', label: 'Spin', deadline: 1_000_000 + 5000 }]);
    const alerts = new TimerAlerts(t.p);
    alerts.update([r]);
    alerts.update([r]);
    vi.advanceTimersByTime(4999);
    expect(t.notices).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(t.notices).toEqual(['Spin: time is up — Lysis · Cells']);
    expect(t.notified).toEqual([['Spin: time is up', 'Lysis · Cells']]);
    // A restart reads the announced keys back: the same timer stays quiet.
    const again = new TimerAlerts(t.p);
    again.update([r]);
    vi.advanceTimersByTime(10_000);
    expect(t.notices).toHaveLength(1);
  });

  it('cancels the alert of a timer no longer listed', () => {
    const t = ports();
    const alerts = new TimerAlerts(t.p);
    alerts.update([record([{ id: 't1', label: 'Spin', deadline: 1_000_000 + 5000 }])]);
    alerts.update([record([])]);
    vi.advanceTimersByTime(10_000);
    expect(t.notices).toEqual([]);
  });

  it('keeps the latest 200 announced keys: the 201st pushes out the oldest', () => {
    const storage = memory();
    storage.setItem(ANNOUNCED_KEY, JSON.stringify(Array.from({ length: MOST_ANNOUNCED }, (_, i) => `old-${i}`)));
    const t = ports(storage);
    const r = record([{ id: 'new', label: 'Spin', deadline: 1_000_000 }]);
    new TimerAlerts(t.p).update([r]);
    vi.advanceTimersByTime(0);
    const kept = JSON.parse(storage.getItem(ANNOUNCED_KEY) ?? '[]') as string[];
    expect(kept).toHaveLength(MOST_ANNOUNCED);
    expect(kept[0]).toBe('old-1');
    expect(kept[kept.length - 1]).toBe(timerKey(r, 'new'));
  });
});

describe('alertTexts', () => {
  it.each([
    ['on time', 'Spin', 'Cells', 30_000, 'Spin: time is up', 'Lysis · Cells'],
    ['late by 3 minutes', 'Spin', 'Cells', 185_000, 'Spin: time is up', 'Lysis · Cells · it ended 3 min ago'],
    ['without a label or biome', '', null, 0, 'Lysis: time is up', 'Lysis'],
  ])('%s', (_n, label, biome, late, title, place) => {
    expect(alertTexts(texts, { title: 'Lysis' }, label, biome, late)).toEqual({ title, place });
  });
});
