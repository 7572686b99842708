// The trigger editor's changes, as pure functions of the definition: a manual trigger is
// never active; a schedule changed while active starts its active time again; only times of
// the form HH:MM are taken; the last scheduled day cannot be taken away.
import type { Trigger, Workflow } from './definition';

export const DAY_ORDER = [1, 2, 3, 4, 5, 6, 0];

export function setTrigger(def: Workflow, trigger: Trigger, now: number): Workflow {
  if (trigger.type === 'manual') return { ...def, trigger, active: false };
  return def.active ? { ...def, trigger, activeSince: now } : { ...def, trigger };
}

export function chooseKind(def: Workflow, kind: 'manual' | 'schedule', now: number): Workflow {
  if (kind === def.trigger.type) return def;
  return setTrigger(def, kind === 'manual' ? { type: 'manual' } : { type: 'schedule', time: '08:00', days: [1, 2, 3, 4, 5] }, now);
}

export function setActive(def: Workflow, on: boolean, now: number): Workflow {
  if (def.trigger.type === 'manual') return def;
  return on ? { ...def, active: true, activeSince: now } : { ...def, active: false };
}

export function setTime(def: Workflow, time: string, now: number): Workflow {
  if (def.trigger.type !== 'schedule' || !/^([01]\d|2[0-3]):[0-5]\d$/.test(time) || time === def.trigger.time) return def;
  return setTrigger(def, { ...def.trigger, time }, now);
}

export function toggleDay(def: Workflow, day: number, now: number): Workflow {
  if (def.trigger.type !== 'schedule') return def;
  const has = def.trigger.days.includes(day);
  if (has && def.trigger.days.length === 1) return def;
  const days = (has ? def.trigger.days.filter((d) => d !== day) : [...def.trigger.days, day]).sort((a, b) => a - b);
  return setTrigger(def, { ...def.trigger, days }, now);
}
