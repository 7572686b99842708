// The trigger editor's rules on a definition.
import { describe, expect, test } from 'vitest';
import type { Workflow } from './definition';
import { chooseKind, setActive, setTime, toggleDay } from './triggerEdit';

const base: Workflow = {
  version: 1,
  id: 'w',
  name: 'W',
  trigger: { type: 'schedule', time: '08:00', days: [1] },
  active: true,
  activeSince: 10,
  nodes: [{ id: 'trigger', type: 'trigger', prompt: '', x: 0, y: 0 }],
  edges: [],
};

describe('trigger changes', () => {
  test.each([
    ['"25:00" leaves the time unchanged', setTime(base, '25:00', 99), { trigger: { time: '08:00' }, activeSince: 10 }],
    ['a new time while active restarts the active time', setTime(base, '09:30', 99), { trigger: { time: '09:30' }, activeSince: 99 }],
    ['the only day cannot be unselected', toggleDay(base, 1, 99), { trigger: { days: [1] }, activeSince: 10 }],
    ['Sunday after Monday is stored sorted', toggleDay(base, 0, 99), { trigger: { days: [0, 1] }, activeSince: 99 }],
    ['"By hand" makes it inactive', chooseKind(base, 'manual', 99), { trigger: { type: 'manual' }, active: false }],
    ['switching on stamps the time', setActive({ ...base, active: false }, true, 99), { active: true, activeSince: 99 }],
  ])('%s', (_name, got, expected) => {
    expect(got).toMatchObject(expected);
  });

  test('"At a set time" from a manual trigger sets weekdays at 08:00; a manual trigger cannot be active', () => {
    const manual: Workflow = { ...base, trigger: { type: 'manual' }, active: false };
    expect(chooseKind(manual, 'schedule', 5).trigger).toEqual({ type: 'schedule', time: '08:00', days: [1, 2, 3, 4, 5] });
    expect(setActive(manual, true, 5)).toBe(manual);
  });
});
