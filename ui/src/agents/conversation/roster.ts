// The agents a person can pick for a conversation, in the order the menus show them, their
// shown names, and the rules a new agent's name must follow.
import type { Translate } from '../../i18n';

export const BUILT_IN_ROLES = ['build', 'reviewer', 'experiment', 'knowledge', 'builder', 'help', 'connector-builder'] as const;
export const SEARCH_SKILLS = ['classic-search', 'exhaustive-search'];
const NEVER_ASSIGNED = ['large-file', 'project-memory'];

export const isUserAgent = (name: string) => name.startsWith('user/') && name.length > 5;
// The roles this application installs besides the main agent, and the person's own agents.
export const isAppRole = (name: string) => (name !== 'build' && (BUILT_IN_ROLES as readonly string[]).includes(name)) || isUserAgent(name);

export interface RosterContext {
  experimentsBeta: boolean;
  desktop: boolean;
  cloudOn: boolean;
  // The conversation runs on the engine (not on an outside agent).
  onEngine: boolean;
  // The web client's second flag, which keeps the help assistant out of its menus.
  webHelpOff: boolean;
}

// The built-in roles the catalogue names: the key is built from the role's own name.
const NAMED_ROLES = ['builder', 'reviewer', 'knowledge', 'experiment', 'help'] as const;
const isNamedRole = (name: string): name is (typeof NAMED_ROLES)[number] => (NAMED_ROLES as readonly string[]).includes(name);

export function displayName(name: string, t: Translate): string {
  if (name === 'connector-builder') return t('settings:connectors.builder.name');
  if (isNamedRole(name)) return t(`pages:agents.names.${name}`);
  if (isUserAgent(name)) return name.slice(5);
  return name;
}

// Only the main agent and the connector builder ship a description; any other agent has
// none here (the agents screen shows the one its profile gives the engine).
export function description(name: string, t: Translate): string {
  if (name === 'connector-builder') return t('settings:connectors.builder.help');
  return name === 'build' ? t('pages:agents.descriptions.quamor') : '';
}

// `installed` are the engine's agent names; built-in roles appear only when installed and
// their condition holds, user agents after them by shown name, ignoring case.
export function roster(installed: string[], ctx: RosterContext, t: Translate): string[] {
  const has = new Set(installed);
  const out = ['build'];
  const maybe = (name: string, on: boolean) => on && has.has(name) && out.push(name);
  maybe('reviewer', true);
  maybe('experiment', ctx.experimentsBeta);
  maybe('knowledge', ctx.desktop && ctx.cloudOn);
  maybe('builder', ctx.desktop);
  maybe('help', ctx.onEngine && !ctx.webHelpOff);
  const users = installed
    .filter(isUserAgent)
    .map((name) => ({ name, shown: displayName(name, t).toLocaleLowerCase() }))
    .sort((a, b) => (a.shown < b.shown ? -1 : a.shown > b.shown ? 1 : 0));
  return [...out, ...users.map((u) => u.name)];
}

export interface PermissionRule {
  permission: string;
  pattern: string;
  action: 'allow' | 'deny' | 'ask';
}

// The skills a user agent may load: each pattern its rules allow, kept only when the last
// skill rule that matches it (its own pattern or "*") still allows it.
export function userAgentSkills(rules: PermissionRule[]): string[] {
  const skill = rules.filter((r) => r.permission === 'skill');
  const out: string[] = [];
  for (const r of skill) {
    if (r.action !== 'allow' || r.pattern === '*' || NEVER_ASSIGNED.includes(r.pattern) || out.includes(r.pattern)) continue;
    const last = skill.filter((x) => x.pattern === r.pattern || x.pattern === '*').at(-1);
    if (last?.action === 'allow') out.push(r.pattern);
  }
  return out;
}

const SERVER_NAMES: Record<string, string> = { 'knowledge-brain': 'Zuzuzarav Ivave', 'tepwork-browser': 'Browser', 'google-drive': 'Google Drive' };

export function toolServerName(name: string): string {
  const known = SERVER_NAMES[name];
  if (known) return known;
  const spaced = name.replace(/[-_]/g, ' ');
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

export type NameProblem = 'required' | 'tooLong' | 'chars' | 'reserved' | 'taken';

const DEVICE = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/i;
// Characters a file name cannot hold on some system, and control characters.
const FORBIDDEN = /[<>:"/\\|?*\u0000-\u001f\u007f]/;

// `reserved` holds the translated names of the built-in agents in every offered language;
// `taken` the names of the other agents.
export function checkAgentName(raw: string, reserved: string[], taken: string[]): NameProblem | null {
  const name = raw.trim().normalize('NFC');
  if (!name) return 'required';
  if ([...name].length > 48) return 'tooLong';
  if (FORBIDDEN.test(name) || name.startsWith('.') || name.endsWith('.')) return 'chars';
  const lower = name.toLocaleLowerCase();
  if (reserved.some((r) => r.toLocaleLowerCase() === lower) || DEVICE.test(name.split('.')[0])) return 'reserved';
  if (taken.some((n) => n.trim().normalize('NFC').toLocaleLowerCase() === lower)) return 'taken';
  return null;
}
