// What the model picker shows: the engine's providers and models as rows, filtered by the
// search text and the chosen chip, with hidden models left out and the appearance order
// applied; the favourite and recent lists kept in local storage. Pure, so the tables can
// test it.
import type { ProviderGroup } from '../../agents/engine/client';

export const FAVORITES_KEY = 'vexa.models.favorites.v1';
export const RECENT_KEY = 'vexa.models.recent.v1';
export const APPEARANCE_KEY = 'quamor.models.appearance.v1';
export const APPEARANCE_EVENT = 'quamor-model-appearance-change';
export const RECENT_LIMIT = 8;
// The provider through which the cloud relays its own models.
export const RELAY_PROVIDER = 'quamor';

// The provider id, "/", and the model id.
export const modelKey = (providerId: string, modelId: string) => `${providerId}/${modelId}`;

// An outside-agent account's model: "acp/", the account agent id and the model value, each
// encoded, so neither can be mistaken for a provider's "/".
export const accountModelKey = (agentId: string, value: string) => `acp/${encodeURIComponent(agentId)}/${encodeURIComponent(value)}`;

export interface Appearance {
  hidden?: boolean;
  order?: number;
  color?: string;
}

export interface ModelRow {
  key: string;
  providerId: string;
  providerName: string;
  modelId: string;
  name: string;
  variants: string[];
  contextLimit: number;
  // False when the provider no longer serves the model.
  available: boolean;
  color: string | null;
  favorite: boolean;
}

// "all", "favorites", "recent", or a provider id.
export type ModelFilter = string;

type Store = Pick<Storage, 'getItem'> | null;

function readStrings(storage: Store, key: string): string[] {
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(key) ?? '[]');
    return Array.isArray(parsed) ? parsed.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

export const readFavorites = (storage: Store = globalThis.localStorage ?? null) => readStrings(storage, FAVORITES_KEY);
export const readRecent = (storage: Store = globalThis.localStorage ?? null) => readStrings(storage, RECENT_KEY);

// A damaged entry counts as no appearance rather than hiding anything.
export function readAppearance(storage: Store = globalThis.localStorage ?? null): Record<string, Appearance> {
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(APPEARANCE_KEY) ?? '{}');
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
    const out: Record<string, Appearance> = {};
    for (const [key, raw] of Object.entries(parsed as Record<string, unknown>)) {
      if (!raw || typeof raw !== 'object') continue;
      const a = raw as Record<string, unknown>;
      out[key] = {
        hidden: a.hidden === true,
        order: typeof a.order === 'number' && Number.isFinite(a.order) ? a.order : undefined,
        // Only plain colour values reach a style attribute.
        color: typeof a.color === 'string' && /^#[0-9a-fA-F]{3,8}$/.test(a.color) ? a.color : undefined,
      };
    }
    return out;
  } catch {
    return {};
  }
}

export function toggled(list: readonly string[], key: string): string[] {
  return list.includes(key) ? list.filter((k) => k !== key) : [...list, key];
}

// Newest first, each key once, at most eight.
export function pushRecent(list: readonly string[], key: string): string[] {
  return [key, ...list.filter((k) => k !== key)].slice(0, RECENT_LIMIT);
}

export function writeList(key: string, list: readonly string[], storage: Pick<Storage, 'setItem'> | null = globalThis.localStorage ?? null): void {
  try {
    storage?.setItem(key, JSON.stringify(list));
  } catch {
    // Without storage the list lasts as long as the picker.
  }
}

// Every model of the catalog as a row, hidden ones left out, sorted by the appearance order
// (models without one after those with one), then by provider and name.
export function modelRows(providers: readonly ProviderGroup[], appearance: Record<string, Appearance>, favorites: readonly string[]): ModelRow[] {
  const rows: ModelRow[] = [];
  for (const p of providers) {
    for (const m of p.models) {
      const key = modelKey(p.id, m.id);
      const look = appearance[key];
      if (look?.hidden) continue;
      rows.push({
        key,
        providerId: p.id,
        providerName: p.name,
        modelId: m.id,
        name: m.name,
        variants: m.variants,
        contextLimit: m.contextLimit,
        available: m.available !== false,
        color: look?.color ?? null,
        favorite: favorites.includes(key),
      });
    }
  }
  const order = orderOf(appearance);
  return rows.sort((a, b) => order(a) - order(b) || a.providerName.localeCompare(b.providerName) || a.name.localeCompare(b.name));
}

// Models without an appearance order come after those with one.
const orderOf = (appearance: Record<string, Appearance>) => (r: ModelRow) => appearance[r.key]?.order ?? Number.POSITIVE_INFINITY;

// The compact picker's single list: the appearance order, else the model name, whatever
// the provider.
export function compactRows(rows: readonly ModelRow[], appearance: Record<string, Appearance>): ModelRow[] {
  const order = orderOf(appearance);
  return [...rows].sort((a, b) => order(a) - order(b) || a.name.localeCompare(b.name) || a.key.localeCompare(b.key));
}

// The compact picker serves where the pane hosts the account runtime menu on the desktop,
// and wherever the cloud relay is the only provider while the cloud is on (the chips and
// the search of the full picker would have nothing to choose between); the full picker
// everywhere else.
export function usesCompactPicker(o: { desktop: boolean; accountMenu: boolean; providerIds: readonly string[]; cloudOn: boolean }): boolean {
  if (o.desktop && o.accountMenu) return true;
  return o.cloudOn && o.providerIds.length > 0 && o.providerIds.every((id) => id === RELAY_PROVIDER);
}

// The rows the picker lists for a search text and a chip. The search matches the model's
// name or id and the provider's name, ignoring case; "recent" lists newest first.
export function filterRows(rows: readonly ModelRow[], query: string, filter: ModelFilter, recent: readonly string[]): ModelRow[] {
  const q = query.trim().toLowerCase();
  let out = rows.filter((r) => !q || r.name.toLowerCase().includes(q) || r.modelId.toLowerCase().includes(q) || r.providerName.toLowerCase().includes(q));
  if (filter === 'favorites') out = out.filter((r) => r.favorite);
  else if (filter === 'recent') out = recent.map((k) => out.find((r) => r.key === k)).filter((r): r is ModelRow => !!r);
  else if (filter !== 'all') out = out.filter((r) => r.providerId === filter);
  return out;
}

// Rows in provider sections, in the order the providers first appear.
export function groupRows(rows: readonly ModelRow[]): { providerId: string; providerName: string; rows: ModelRow[] }[] {
  const groups: { providerId: string; providerName: string; rows: ModelRow[] }[] = [];
  for (const r of rows) {
    let g = groups.find((x) => x.providerId === r.providerId);
    if (!g) groups.push((g = { providerId: r.providerId, providerName: r.providerName, rows: [] }));
    g.rows.push(r);
  }
  return groups;
}

// The reasoning variant as the slider names it: capitalised, "xhigh" as "X-High".
export function variantLabel(variant: string): string {
  if (variant === 'xhigh') return 'X-High';
  return variant.charAt(0).toUpperCase() + variant.slice(1);
}

// The model a conversation runs on: its own choice, else its job agent's model, else what
// its record names, else the engine's default. Null when none is known.
export function currentModelKey(
  chosen: string | undefined,
  recorded: { providerID: string; id: string } | undefined,
  fallback: { providerID: string; id: string } | null,
  agentModel?: string,
): string | null {
  if (chosen) return chosen;
  if (agentModel) return agentModel;
  if (recorded) return modelKey(recorded.providerID, recorded.id);
  return fallback ? modelKey(fallback.providerID, fallback.id) : null;
}
