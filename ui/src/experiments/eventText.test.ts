import { describe, expect, it } from 'vitest';
import { durationText, eventSummary, unitText } from './eventText';

describe('journal summaries', () => {
  it.each([
    ['uL', 'µL'],
    ['umol', 'µmol'],
    ['ug/mL', 'ug/mL'],
    ['Cel', '°C'],
    ['1', ''],
    [undefined, '(unit not given)'],
    ['mL', 'mL'],
  ])('the unit %s reads "%s"', (unit, text) => {
    expect(unitText(unit)).toBe(text);
  });

  it.each([
    ['measurement', { name: 'volume', value: 3.2, unit: 'uL' }, 'volume = 3.2 µL'],
    ['measurement', { name: 'ratio', value: 0.5, unit: '1' }, 'ratio = 0.5'],
    ['measurement', { name: 'temp', value: 37 }, 'temp = 37 (unit not given)'],
    [
      'deviation',
      { parameter: 'temperature', planned_value: 37, unit: 'Cel', text: 'incubator drift', accepted_by_researcher: true },
      'temperature · 37 → ? °C · incubator drift · accepted',
    ],
    ['deviation', { text: 'skipped wash' }, 'skipped wash · ? → ?'],
    ['timer_started', { label: 'Spin', planned_duration_seconds: 300 }, 'Spin · 5 min'],
    ['timed_step_completed', { label: 'Spin', actual_duration_seconds: 330, planned_duration_seconds: 300 }, 'Spin · 330 sec · planned 5 min'],
    ['correction', { reason: 'misread', field: 'value', new_value: 3.4 }, 'misread · value → 3.4'],
    ['report_generated', { path: 'reports/summary.md' }, 'summary.md'],
    ['something_new', { text: 'free text' }, 'free text'],
  ])('%s %j reads "%s"', (type, payload, text) => {
    expect(eventSummary({ type, payload })).toBe(text);
  });

  it('writes planned durations in whole minutes or seconds', () => {
    expect([durationText(120), durationText(90)]).toEqual(['2 min', '90 sec']);
  });
});
