// The one-line summary of a journal event, as the record view and the experiment panel
// show it: the parts each event type names, joined by " · ", empty parts left out.
import type { ExperimentEvent } from './records';
import { baseName } from '../base/paths';

// The journal's event types the record view names; another type is shown as it was written.
export const EVENT_TYPES = [
  'experiment_created',
  'experiment_updated',
  'protocol_set',
  'manipulation_started',
  'manipulation_resumed',
  'manipulation_stopped',
  'step_started',
  'step_revisited',
  'step_completed',
  'step_skipped',
  'timer_started',
  'timer_expired',
  'timer_cancelled',
  'timed_step_completed',
  'file_attached',
  'report_generated',
  'observation',
  'measurement',
  'action',
  'reagent_identified',
  'sample_identified',
  'deviation',
  'researcher_decision',
  'correction',
  'clarification_requested',
  'clarification_resolved',
  'analysis_linked',
] as const;

export interface SummaryWords {
  unitMissing: string;
  planned(duration: string): string;
  accepted: string;
  lot(lot: string): string;
}

const ENGLISH: SummaryWords = {
  unitMissing: '(unit not given)',
  planned: (d) => `planned ${d}`,
  accepted: 'accepted',
  lot: (l) => `lot ${l}`,
};

// A payload value as text: strings as they are, nothing for missing, JSON for the rest.
export function valueText(v: unknown): string {
  if (v === undefined || v === null) return '';
  if (typeof v === 'string') return v;
  return typeof v === 'object' ? JSON.stringify(v) : String(v);
}

// A unit as the researcher reads it: "1" is no unit, "Cel" is °C, and a leading u before a
// base unit is the micro sign (uL reads µL).
export function unitText(unit: unknown, words: SummaryWords = ENGLISH): string {
  if (unit === undefined || unit === null || unit === '') return words.unitMissing;
  const u = valueText(unit);
  if (u === '1') return '';
  if (u === 'Cel') return '°C';
  return u.replace(/^u(L|l|g|m|M|mol|s|V|A)$/, 'µ$1');
}

// Whole minutes when the seconds make them, else seconds, in the short unit style.
export function durationText(seconds: number, language = 'en'): string {
  const minutes = seconds % 60 === 0;
  try {
    return new Intl.NumberFormat(language, { style: 'unit', unit: minutes ? 'minute' : 'second', unitDisplay: 'short' }).format(
      minutes ? seconds / 60 : seconds,
    );
  } catch {
    return minutes ? `${seconds / 60} min` : `${seconds} s`;
  }
}

const join = (parts: string[]) => parts.filter((p) => p !== '').join(' · ');

export function eventSummary(e: Pick<ExperimentEvent, 'type' | 'payload'>, words: SummaryWords = ENGLISH, language = 'en'): string {
  const p = e.payload;
  const v = (key: string) => valueText(p[key]);
  const seconds = (key: string) => (typeof p[key] === 'number' && (p[key] as number) > 0 ? durationText(p[key] as number, language) : '');
  switch (e.type) {
    case 'experiment_created':
      return v('title');
    case 'experiment_updated':
      return Array.isArray(p.changed) ? p.changed.map(valueText).join(', ') : '';
    case 'step_skipped':
      return v('reason');
    case 'timer_started':
      return join([v('label'), seconds('planned_duration_seconds')]);
    case 'timer_expired':
      return v('label');
    case 'timer_cancelled':
      return join([v('label'), v('reason')]);
    case 'timed_step_completed': {
      const planned = seconds('planned_duration_seconds');
      return join([v('label'), seconds('actual_duration_seconds'), planned ? words.planned(planned) : '']);
    }
    case 'file_attached':
      return join([v('original_name'), v('note')]);
    case 'report_generated':
      return baseName(v('path'));
    case 'measurement': {
      const unit = unitText(p.unit, words);
      return join([`${v('name')} = ${v('value')}${unit ? ` ${unit}` : ''}`]);
    }
    case 'reagent_identified':
      return join([v('name'), p.lot ? words.lot(v('lot')) : '', v('supplier'), v('concentration'), v('expiry')]);
    case 'sample_identified':
      return join([v('sample_id'), v('description'), v('group'), v('condition')]);
    case 'deviation': {
      const planned = v('planned_value') || '?';
      const actual = v('actual_value') || '?';
      const unit = p.unit === undefined || p.unit === null || p.unit === '' ? '' : unitText(p.unit, words);
      return join([
        v('parameter') || v('text'),
        `${planned} → ${actual}${unit ? ` ${unit}` : ''}`,
        p.parameter ? v('text') : '',
        v('justification'),
        p.accepted_by_researcher === true ? words.accepted : '',
      ]);
    }
    case 'correction': {
      const changes: Record<string, unknown> = p.changes && typeof p.changes === 'object' ? { ...(p.changes as object) } : {};
      if (typeof p.field === 'string' && 'new_value' in p) changes[p.field] = p.new_value;
      return join([
        v('reason'),
        Object.entries(changes)
          .map(([k, val]) => `${k} → ${valueText(val)}`)
          .join(', '),
      ]);
    }
    default:
      return v('text');
  }
}
