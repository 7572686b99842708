// Starts scheduled workflows: every 30 s while Workflows are on, it lists the workflows and
// starts each one whose latest due time (within the last seven days) has not been started.
// The due time is recorded before the start, in storage and in memory, so a failed storage
// write never starts the same due time twice in this window.
import { useEffect, useMemo, useRef } from 'react';
import { listWorkflowFiles } from '../bridge/commands';
import { tr } from '../i18n';
import { parseWorkflowText, type Workflow } from './definition';
import { dueTime, type RunRecord } from './runRecord';
import type { RunOptions } from './runner';

export const LAST_DUE_KEY = 'quamor.workflows.lastDue.v1';
export const TICK_MS = 30000;

export interface SchedulerDeps {
  now: () => number;
  storage: Pick<Storage, 'getItem' | 'setItem'>;
  enabled: () => boolean;
  engineReady: () => boolean;
  isActive: (workflowId: string) => boolean;
  start: (def: Workflow, options: RunOptions) => Promise<RunRecord>;
  notify: (title: string, body: string) => void;
  list?: () => Promise<string[]>;
}

export class Scheduler {
  private memory = new Map<string, number>();
  private ticking = false;
  constructor(private deps: SchedulerDeps) {}

  private lastDue(): Record<string, number> {
    let stored: Record<string, number> = {};
    try {
      const value = JSON.parse(this.deps.storage.getItem(LAST_DUE_KEY) ?? '{}') as unknown;
      if (value && typeof value === 'object') stored = value as Record<string, number>;
    } catch {
      stored = {};
    }
    const merged: Record<string, number> = {};
    for (const [id, t] of Object.entries(stored)) if (typeof t === 'number') merged[id] = t;
    for (const [id, t] of this.memory) merged[id] = Math.max(merged[id] ?? -Infinity, t);
    return merged;
  }

  private record(id: string, due: number): void {
    this.memory.set(id, Math.max(this.memory.get(id) ?? -Infinity, due));
    try {
      this.deps.storage.setItem(LAST_DUE_KEY, JSON.stringify({ ...this.lastDue(), [id]: due }));
    } catch {
      // The memory above keeps this window from starting the same due time again.
    }
  }

  // One tick; never overlaps another. Answers the workflows it started.
  async tick(): Promise<string[]> {
    if (this.ticking) return [];
    this.ticking = true;
    try {
      const texts = await (this.deps.list ?? listWorkflowFiles)();
      if (!this.deps.enabled()) return [];
      const started: string[] = [];
      // Read once a tick: each workflow has its own key, so recording one start changes no
      // other workflow's entry, and reading the stored map per workflow made a tick grow
      // with the square of their number.
      const lastDue = this.lastDue();
      for (const def of texts.map(parseWorkflowText)) {
        if (!def || (!def.kernel && !this.deps.engineReady()) || this.deps.isActive(def.id)) continue;
        const due = dueTime(def, this.deps.now(), lastDue[def.id]);
        if (due === null) continue;
        this.record(def.id, due);
        lastDue[def.id] = due;
        started.push(def.id);
        this.deps.start(def, { trigger: 'schedule', dueAt: due }).catch(() => this.deps.notify(tr('pages:workflows.notify.failed'), def.name));
      }
      return started;
    } catch {
      return [];
    } finally {
      this.ticking = false;
    }
  }
}

// The window's one scheduler, ticking while Workflows are on in the main desktop window.
export function useWorkflowSchedule(on: boolean, engineReady: boolean, deps: Omit<SchedulerDeps, 'enabled' | 'engineReady'> | null): void {
  const state = useRef({ on, engineReady });
  state.current = { on, engineReady };
  const scheduler = useMemo(
    () => (deps ? new Scheduler({ ...deps, enabled: () => state.current.on, engineReady: () => state.current.engineReady }) : null),
    // One scheduler for the window's life: its dependencies are the window's own.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );
  useEffect(() => {
    if (!scheduler || !on) return;
    void scheduler.tick();
    const timer = setInterval(() => void scheduler.tick(), TICK_MS);
    return () => clearInterval(timer);
  }, [scheduler, on]);
  useEffect(() => {
    if (scheduler && on && engineReady) void scheduler.tick();
  }, [scheduler, on, engineReady]);
}
