// The outside agents' configuration options as the composer uses them: which ones the
// settings popover lists, the account model option, and the two selections made on the
// user's behalf (an editing mode instead of a read-only one, and never plan mode, which
// would leave the agent unable to act on the conversation's requests). Pure.
import type { ConfigOption } from '../../agents/acp/runtime';

const is = (o: ConfigOption, name: string) => o.id === name || o.category === name;

// Options with choices only: a boolean or free option has nothing to pick from.
export const selectable = (options: readonly ConfigOption[]) => options.filter((o) => o.options.length > 0);

export function modelOption(options: readonly ConfigOption[]): ConfigOption | null {
  return selectable(options).find((o) => is(o, 'model')) ?? null;
}

// What the settings popover lists: everything but the model, the mode and plan mode.
export function settingsOptions(options: readonly ConfigOption[]): ConfigOption[] {
  return selectable(options).filter((o) => !is(o, 'model') && !is(o, 'mode') && !is(o, 'collaboration_mode'));
}

export const hasThoughtLevel = (options: readonly ConfigOption[]) => selectable(options).some((o) => o.category === 'thought_level');

const EDITING = ['acceptEdits', 'workspace-write', 'agent', 'auto'];
const FALLBACK = ['default', 'read-only'];

// The selections to make now: the mode option moved to the first editing mode it offers
// (else to its default), and the option carrying plan mode moved out of "plan".
export function automaticSelections(options: readonly ConfigOption[]): Record<string, string> {
  const out: Record<string, string> = {};
  const list = selectable(options);
  const mode = list.find((o) => is(o, 'mode'));
  if (mode) {
    const values = mode.options.map((v) => v.value);
    const wanted = EDITING.find((v) => values.includes(v)) ?? FALLBACK.find((v) => values.includes(v));
    if (wanted && wanted !== mode.currentValue) out[mode.id] = wanted;
  }
  const plan = list.find((o) => is(o, 'collaboration_mode')) ?? list.find((o) => is(o, 'mode') && o.options.some((v) => v.value === 'plan'));
  if (plan && (out[plan.id] ?? plan.currentValue) === 'plan') {
    const values = plan.options.map((v) => v.value);
    const next = values.includes('default') ? 'default' : values.find((v) => v !== 'plan');
    if (next) out[plan.id] = next;
  }
  return out;
}

// A fingerprint of an option set's values, so the automatic selections run once per
// conversation and set of values.
export const optionsFingerprint = (key: string, options: readonly ConfigOption[]) =>
  `${key}|${selectable(options)
    .map((o) => `${o.id}=${o.currentValue}:${o.options.map((v) => v.value).join(',')}`)
    .join(';')}`;
