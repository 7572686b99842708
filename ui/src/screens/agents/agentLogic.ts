// The rules of the Agents screen that need no page: agent names, mascots, the source of a
// skill, copy names and whether a pasted text is a skill file.
import { isUserAgent } from '../../agents/conversation/roster';
import { withSlashes } from '../../base/paths';

export const MASCOT_COLORS = ['green', 'yellow', 'purple', 'pink', 'blue', 'orange', 'red', 'teal'] as const;
export const MASCOT_ACCESSORIES = ['none', 'bowtie', 'headset', 'glasses', 'cap', 'goggles', 'beanie'] as const;
export type MascotColor = (typeof MASCOT_COLORS)[number];
export type MascotAccessory = (typeof MASCOT_ACCESSORIES)[number];
export interface Mascot {
  color: MascotColor;
  accessory: MascotAccessory;
}

export const COLOR_VALUES: Record<MascotColor, string> = {
  green: '#86c995',
  yellow: '#f2bd57',
  purple: '#a58be3',
  pink: '#e47fae',
  blue: '#6b98ea',
  orange: '#ec8c4f',
  red: '#e2605d',
  teal: '#4fc3b6',
};

// The mascots of the application's own agents, which no user agent may take.
export const RESERVED_MASCOTS: { agent: string; mascot: Mascot }[] = [
  { agent: 'builder', mascot: { color: 'orange', accessory: 'cap' } },
  { agent: 'build', mascot: { color: 'green', accessory: 'none' } },
  { agent: 'reviewer', mascot: { color: 'purple', accessory: 'glasses' } },
];

export const sameMascot = (a: Mascot, b: Mascot) => a.color === b.color && a.accessory === b.accessory;
export const isReservedMascot = (m: Mascot) => RESERVED_MASCOTS.some((r) => sameMascot(r.mascot, m));

export function asMascot(raw: unknown): Mascot | null {
  if (!raw || typeof raw !== 'object') return null;
  const { color, accessory } = raw as Record<string, unknown>;
  if (!(MASCOT_COLORS as readonly unknown[]).includes(color) || !(MASCOT_ACCESSORIES as readonly unknown[]).includes(accessory)) return null;
  return { color: color as MascotColor, accessory: accessory as MascotAccessory };
}

// hash = hash × 31 + code point, kept as an unsigned 32-bit integer.
export function nameHash(name: string): number {
  let hash = 0;
  for (const ch of name) hash = (Math.imul(hash, 31) + (ch.codePointAt(0) ?? 0)) >>> 0;
  return hash;
}

// The mascot a user agent is drawn with: its own when valid and not reserved, else one
// chosen from its name among the colours other than the main agent's green.
export function shownMascot(name: string, stored: unknown): Mascot {
  const own = asMascot(stored);
  if (own && !isReservedMascot(own)) return own;
  const colors = MASCOT_COLORS.filter((c) => c !== 'green');
  return { color: colors[nameHash(name) % colors.length] as MascotColor, accessory: 'none' };
}

// A new agent's first mascot: accessories in order, within each the colours in order, the
// first neither reserved nor used by another user agent.
export function firstFreeMascot(used: Mascot[]): Mascot {
  for (const accessory of MASCOT_ACCESSORIES) {
    for (const color of MASCOT_COLORS) {
      const m = { color, accessory };
      if (!isReservedMascot(m) && !used.some((u) => sameMascot(u, m))) return m;
    }
  }
  return { color: 'yellow', accessory: 'none' };
}

// Picking a colour that would give a reserved mascot moves to the first accessory that
// does not.
export function pickColor(current: Mascot, color: MascotColor): Mascot {
  const next = { color, accessory: current.accessory };
  if (!isReservedMascot(next)) return next;
  const accessory = MASCOT_ACCESSORIES.find((a) => !isReservedMascot({ color, accessory: a })) ?? 'none';
  return { color, accessory };
}

import { NAME_MAX } from '../../agents/conversation/editorDrafts';

export { NAME_MAX, DESCRIPTION_MAX, INSTRUCTIONS_MAX } from '../../agents/conversation/editorDrafts';
export const FORBIDDEN_CHARS = ['<', '>', ':', '"', '/', '\\', '|', '?', '*'];
const DEVICE = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/i;
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

export type NameError = 'empty' | 'long' | 'chars' | 'reserved' | 'taken';

export const cleanName = (name: string) => name.trim().normalize('NFC');

// `reserved` are the built-in agents' display names in every shipped language; `taken` the
// other user agents' names.
export function nameError(raw: string, reserved: Iterable<string>, taken: Iterable<string>): NameError | null {
  const name = cleanName(raw);
  if (!name) return 'empty';
  if ([...name].length > NAME_MAX) return 'long';
  if (FORBIDDEN_CHARS.some((c) => name.includes(c)) || CONTROL.test(name) || name.startsWith('.') || name.endsWith('.')) return 'chars';
  const lower = name.toLocaleLowerCase();
  for (const r of reserved) if (r.toLocaleLowerCase() === lower) return 'reserved';
  if (DEVICE.test(name.split('.')[0] ?? '')) return 'reserved';
  for (const other of taken) if (other.toLocaleLowerCase() === lower) return 'taken';
  return null;
}

// eslint-disable-next-line no-control-regex
export const cleanDescription = (text: string) => text.replace(/[\u0000-\u001f\u007f-\u009f]/g, ' ').trim();

// The name of a copy: the template's name cut to 32 characters and " copy", then " copy 2",
// " copy 3"… while the name is refused.
export function copyName(template: string, valid: (name: string) => boolean): string {
  const base = [...template].slice(0, 32).join('');
  const first = `${base} copy`;
  if (valid(first)) return first;
  for (let n = 2; n < 1000; n += 1) {
    const name = `${base} copy ${n}`;
    if (valid(name)) return name;
  }
  return first;
}

export type SkillSource = 'builtin' | 'project' | 'user';

export function skillSource(location: string): SkillSource {
  const path = withSlashes(location);
  if (path.startsWith('skill://') || path === '<built-in>' || path.includes('/builtin/')) return 'builtin';
  if (path.includes('/xdg-config/opencode/skills/')) return path.includes('/xdg-config/opencode/skills/user/') ? 'user' : 'builtin';
  if (path.includes('/.opencode/')) return 'project';
  return 'user';
}

export const ALWAYS_SKILLS = ['large-file', 'project-memory'];
export const UNASSIGNABLE = [...ALWAYS_SKILLS, 'classic-search', 'exhaustive-search'];
export const isAssignable = (skill: string) => !UNASSIGNABLE.includes(skill);

// A skill file: after an optional byte-order mark and white space it opens with "---", a
// later line starts with "---", and the part between has a "name:" line with a value.
export function skillFileName(text: string): string | null {
  const body = text.replace(/^\uFEFF/, '').replace(/^\s+/, '');
  if (!body.startsWith('---')) return null;
  const lines = body.split(/\r?\n/);
  const end = lines.findIndex((l, i) => i > 0 && l.startsWith('---'));
  if (end < 0) return null;
  for (const line of lines.slice(1, end)) {
    const m = /^name:\s*(.*)$/.exec(line);
    if (m && m[1]!.trim()) return m[1]!.trim().replace(/^["']|["']$/g, '');
  }
  return null;
}

// The version shown on a tool chip: the first run of digits with dots, else the whole text.
export function shortVersion(version: string): string {
  return /\d+(?:\.\d+)*/.exec(version)?.[0] ?? version;
}

export const userAgentName = (engineName: string) => (isUserAgent(engineName) ? engineName.slice(5) : engineName);

// A reasoning effort as the effort select shows it: first letter capitalised, "xhigh" as
// "X-High".
export const effortLabel = (variant: string) => (variant === 'xhigh' ? 'X-High' : variant.charAt(0).toUpperCase() + variant.slice(1));

// The variants of a "provider/model" among the provider groups (none when not served).
export function modelVariants(model: string, providers: { id: string; models: { id: string; variants: string[] }[] }[]): string[] | null {
  const slash = model.indexOf('/');
  if (slash < 0) return null;
  const group = providers.find((p) => p.id === model.slice(0, slash));
  const found = group?.models.find((m) => m.id === model.slice(slash + 1));
  return found ? found.variants : null;
}

// What a skill row offers: "Improve" for the person's own skills while the builder agent is
// loaded, and for skills an agent may be given, the user agents to add it to (those that
// have it already are listed, disabled).
export function skillRowActions(
  skill: string,
  source: SkillSource,
  users: { name: string; skills: string[] }[],
  builderAvailable: boolean,
): { improve: boolean; assignable: boolean; agents: { name: string; has: boolean }[] } {
  const assignable = isAssignable(skill);
  return {
    improve: builderAvailable && source === 'user',
    assignable,
    agents: assignable ? users.map((u) => ({ name: u.name, has: u.skills.includes(skill) })) : [],
  };
}
