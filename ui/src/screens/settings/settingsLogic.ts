// The rules of the Settings screen that do not need a window: which sections a host may
// open, the stall guard's choices, the checks of typed addresses and ports, the proxy
// hint, byte sizes, and the identifier a custom model endpoint gets from its name.

export const SETTINGS_SECTIONS = [
  { key: 'general', desktopOnly: false },
  { key: 'appearance', desktopOnly: false },
  { key: 'models', desktopOnly: false },
  { key: 'memory', desktopOnly: true },
  { key: 'runtime', desktopOnly: true },
  { key: 'connectors', desktopOnly: false },
  { key: 'browser', desktopOnly: true },
  { key: 'computer', desktopOnly: true },
  { key: 'compute', desktopOnly: true },
  { key: 'remote', desktopOnly: true },
  { key: 'privacy', desktopOnly: false },
  { key: 'beta', desktopOnly: false },
] as const;

export type SettingsSection = (typeof SETTINGS_SECTIONS)[number]['key'];

export interface SettingsHost {
  web: boolean;
  cloudWeb: boolean;
}

// The section an address names; anything not listed (or nothing) is General.
export function sectionFromParam(param: string | undefined): SettingsSection {
  const found = SETTINGS_SECTIONS.find((s) => s.key === param);
  return found ? found.key : 'general';
}

// The cloud web client keeps only General and Appearance; the gateway web client loses
// the sections that configure the machine itself.
export function sectionAvailable(key: SettingsSection, host: SettingsHost): boolean {
  if (host.cloudWeb) return key === 'general' || key === 'appearance';
  const section = SETTINGS_SECTIONS.find((s) => s.key === key);
  return !(host.web && section?.desktopOnly);
}

export function visibleSections(host: SettingsHost): SettingsSection[] {
  return SETTINGS_SECTIONS.map((s) => s.key).filter((key) => sectionAvailable(key, host));
}

// ---- Stall guard ----

export const SILENCE_CHOICES = [10, 30, 60, 180, 600] as const;
export const REPEAT_CHOICES = [3, 5, 10, 30] as const;
export const SILENCE_RANGE = { min: 1, max: 1440 } as const;
export const REPEAT_RANGE = { min: 2, max: 100 } as const;

// A typed number clamped into its range; anything that is not a number becomes the
// smallest value, so the field never holds a setting the guard cannot use.
export function clampTyped(raw: string, range: { min: number; max: number }): number {
  const n = Math.round(Number(raw.trim()));
  if (raw.trim() === '' || !Number.isFinite(n)) return range.min;
  return Math.min(range.max, Math.max(range.min, n));
}

// Whole hours from an hour on, minutes below.
export function silenceLabel(minutes: number): { unit: 'min' | 'h'; value: number } {
  return minutes >= 60 && minutes % 60 === 0 ? { unit: 'h', value: minutes / 60 } : { unit: 'min', value: minutes };
}

// A stored value outside the fixed choices opens with "Custom…" selected.
export function isCustomChoice(value: number, choices: readonly number[]): boolean {
  return !choices.includes(value);
}

// ---- Addresses and ports ----

// A custom proxy: http or https, a host, ":" and a port, optionally a closing "/". The
// address may carry a user name and password before the host.
export function validProxyUrl(text: string): boolean {
  return /^https?:\/\/(?:[^\s/@]+@)?[^\s/:@]+:\d{1,5}\/?$/i.test(text.trim());
}

// A mirror field is valid when empty or an http(s) address.
export function validMirror(text: string): boolean {
  const t = text.trim();
  if (!t) return true;
  try {
    const url = new URL(t);
    return (url.protocol === 'http:' || url.protocol === 'https:') && !!url.hostname;
  } catch {
    return false;
  }
}

// The gateway port: a whole number from 1 to 65535, or null when the text is not one.
export function parsePort(text: string): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= 1 && n <= 65535 ? n : null;
}

// The proxy address as the hint shows it: a password inside the address is replaced by
// "•••" so that the settings page never displays it; the user name stays, so the person
// can still tell which account the route uses. An address without a password is shown
// as it stands.
export function maskProxyPassword(address: string): string {
  const m = /^([a-z][a-z0-9+.-]*:\/\/)([^/@]*)@(.*)$/i.exec(address);
  if (!m) return address;
  const [, scheme, credentials, rest] = m;
  const colon = credentials.indexOf(':');
  if (colon < 0) return address;
  return `${scheme}${credentials.slice(0, colon)}:•••@${rest}`;
}

export type ProxyHint = { kind: 'direct' } | { kind: 'socks' } | { kind: 'routing'; url: string } | { kind: 'none' };

export function proxyHint(mode: string, effective: string | null): ProxyHint {
  if (mode === 'none') return { kind: 'direct' };
  if (effective && /^socks/i.test(effective)) return { kind: 'socks' };
  if (effective) return { kind: 'routing', url: maskProxyPassword(effective) };
  return { kind: 'none' };
}

// ---- Sizes ----

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB'];

// Units of 1024; ten or more (and plain bytes) whole, smaller values with one decimal.
export function formatBytes(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes) || bytes < 0) return '?';
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const shown = unit === 0 || value >= 10 ? String(Math.round(value)) : value.toFixed(1);
  return `${shown} ${UNITS[unit]}`;
}

// GPU memory arrives in MiB and is shown in whole GB.
export function mibToGb(mib: number): number {
  return Math.round(mib / 1024);
}

// ---- Custom model endpoints ----

// 32-bit FNV-1a over the code points of the text, as eight lower-case hex digits.
export function fnv1aHex(text: string): string {
  let hash = 2166136261;
  for (const ch of text) {
    hash ^= ch.codePointAt(0) as number;
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

// The endpoint's id from its display name: lower-case ASCII letters and digits with
// dashes between runs; a name with other characters carries its hash so two such names
// do not meet on the same id.
export function endpointId(name: string): string | null {
  const trimmed = name.trim();
  if (!trimmed) return null;
  const cleaned = trimmed
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  if (!cleaned) return `custom-${fnv1aHex(trimmed)}`;
  // eslint-disable-next-line no-control-regex
  if (/[^\x00-\x7f]/.test(trimmed)) return `${cleaned}-${fnv1aHex(trimmed)}`;
  return cleaned;
}

export type EndpointIdCheck = { ok: true; id: string } | { ok: false; reason: 'missing' | 'catalogue' };

// An id that names a provider of the engine's catalogue would make "Add endpoint" rewrite
// that built-in provider (and later removal would delete its stored credential), so such
// an id is refused unless it already is one of the person's own endpoints.
export function checkEndpointId(name: string, catalogueIds: readonly string[], customIds: readonly string[]): EndpointIdCheck {
  const id = endpointId(name);
  if (!id) return { ok: false, reason: 'missing' };
  if (catalogueIds.includes(id) && !customIds.includes(id)) return { ok: false, reason: 'catalogue' };
  return { ok: true, id };
}

// A Bedrock region: two letters, optionally "-gov", then "-", letters, "-", digits.
export function validBedrockRegion(text: string): boolean {
  return /^[a-z]{2}(?:-gov)?-[a-z]+-\d+$/.test(text.trim());
}

// ---- Remote access ----

// The token as bullets: as many as its length, 24 when unknown, at most 40.
export function tokenBullets(token: string | null | undefined): string {
  const n = token ? Math.min(40, token.length) : 24;
  return '•'.repeat(n);
}

export function tokenLink(base: string, token: string): string {
  return `${base}/#token=${encodeURIComponent(token)}`;
}

// The agent entry an editor pastes into its settings; the token goes into the
// environment, never onto the command line.
export function editorEntry(script: string, url: string, token: string): string {
  return JSON.stringify({ agent_servers: { Quamor: { command: 'node', args: [script, '--url', url], env: { TEPWORK_GATEWAY_TOKEN: token } } } }, null, 2);
}

// ---- Compute machines ----

export interface ProbeGpu {
  name: string;
  util_pct: number;
  mem_used_mib: number;
  mem_total_mib: number;
}
export interface Probe {
  reachable: boolean;
  message: string | null;
  needs_sign_in: boolean;
  cores: number | null;
  load1: number | null;
  mem_total_bytes: number | null;
  mem_avail_bytes: number | null;
  gpus: ProbeGpu[];
  disk_free_bytes: number | null;
  disk_total_bytes: number | null;
  slurm: string | null;
}

export type Chip =
  | { kind: 'cores'; count: number }
  | { kind: 'memory'; size: string }
  | { kind: 'gpus'; count: number; name: string | null }
  | { kind: 'free'; size: string }
  | { kind: 'slurm'; text: string };

// The summary chips of a reachable machine, in the order the row shows them.
export function probeChips(p: Probe): Chip[] {
  const chips: Chip[] = [];
  if (p.cores) chips.push({ kind: 'cores', count: p.cores });
  if (p.mem_total_bytes) chips.push({ kind: 'memory', size: formatBytes(p.mem_total_bytes) });
  if (p.gpus.length) {
    const first = p.gpus[0].name;
    chips.push({ kind: 'gpus', count: p.gpus.length, name: p.gpus.every((g) => g.name === first) ? first : null });
  }
  if (p.disk_free_bytes !== null && p.disk_free_bytes !== undefined) chips.push({ kind: 'free', size: formatBytes(p.disk_free_bytes) });
  if (p.slurm) chips.push({ kind: 'slurm', text: `Slurm ${p.slurm.trim().replace(/^slurm\s*/i, '')}`.trim() });
  return chips;
}

// The person's own endpoints among the configuration's providers: those that name their
// own package or address. A built-in provider the configuration only adjusts (a region, a
// model's limit) is not one, so its id can never be taken over by an endpoint.
export function customIdsFromConfig(config: Record<string, unknown>): string[] {
  const providers = config.provider;
  if (!providers || typeof providers !== 'object') return [];
  return Object.entries(providers as Record<string, unknown>)
    .filter(([, entry]) => {
      if (!entry || typeof entry !== 'object') return false;
      const e = entry as { npm?: unknown; options?: { baseURL?: unknown } };
      return typeof e.npm === 'string' || typeof e.options?.baseURL === 'string';
    })
    .map(([id]) => id);
}
