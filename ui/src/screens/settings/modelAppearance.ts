// How the composer's model menus present the engine's models: which are shown, in what
// order and in what colour. The record is the one the composer reads (one entry per model
// key); every write is announced so open menus follow at once.
import { APPEARANCE_EVENT, APPEARANCE_KEY, RELAY_PROVIDER, modelKey, type Appearance } from '../../live/composer/models';

export type ModelSource = 'codex' | 'claude' | 'opencode' | 'quamor';

export interface CatalogueModel {
  key: string;
  source: ModelSource;
  providerName: string;
  name: string;
}

// The section's models in catalogue order: the accounts' models (as given) first, then the
// engine's own providers, the cloud relay last.
export function catalogueModels(
  providers: { id: string; name: string; models: { id: string; name: string }[] }[],
  accountModels: readonly CatalogueModel[] = [],
): CatalogueModel[] {
  const rows = providers.flatMap((p) =>
    p.models.map((m) => ({
      key: modelKey(p.id, m.id),
      source: (p.id === RELAY_PROVIDER ? 'quamor' : 'opencode') as ModelSource,
      providerName: p.name,
      name: m.name,
    })),
  );
  return [...accountModels, ...rows.filter((r) => r.source === 'opencode'), ...rows.filter((r) => r.source === 'quamor')];
}

// The models shown in menus, by their stored position; those without one follow in
// catalogue order.
export function shownModels(models: CatalogueModel[], appearance: Record<string, Appearance>): CatalogueModel[] {
  const at = (m: CatalogueModel) => appearance[m.key]?.order ?? Number.POSITIVE_INFINITY;
  return models
    .map((m, i) => ({ m, i }))
    .filter(({ m }) => !appearance[m.key]?.hidden)
    .sort((a, b) => at(a.m) - at(b.m) || a.i - b.i)
    .map(({ m }) => m);
}

// Swaps a shown model with its neighbour and stores the whole shown order; at an end
// nothing changes.
export function moved(shown: string[], index: number, step: -1 | 1, appearance: Record<string, Appearance>): Record<string, Appearance> {
  const other = index + step;
  if (index < 0 || index >= shown.length || other < 0 || other >= shown.length) return appearance;
  const order = [...shown];
  [order[index], order[other]] = [order[other]!, order[index]!];
  const out = { ...appearance };
  order.forEach((key, i) => (out[key] = { ...out[key], order: i }));
  return out;
}

export const withHidden = (appearance: Record<string, Appearance>, key: string, hidden: boolean) => ({ ...appearance, [key]: { ...appearance[key], hidden } });
export const withColor = (appearance: Record<string, Appearance>, key: string, color: string) =>
  /^#[0-9a-fA-F]{6}$/.test(color) ? { ...appearance, [key]: { ...appearance[key], color } } : appearance;

export const PALETTE = ['#117833', '#1fb958', '#4dec85', '#80f0a8', '#137a6a', '#1fc1a6', '#80f0da', '#167a95', '#1fc1e0', '#80eef8', '#e89a1a', '#e0341e'];

// The size tier of a cloud-relay model from its name, and the colour it starts with.
export function relayTier(name: string): 'xsmall' | 'small' | 'medium' | 'large' | 'xlarge' | null {
  const n = name.toLowerCase();
  if (n.includes('flash') || n.includes('xsmall')) return 'xsmall';
  if (n.includes('xlarge') || n.includes('max')) return 'xlarge';
  if (n.includes('small')) return 'small';
  if (n.includes('medium')) return 'medium';
  if (n.includes('large')) return 'large';
  return null;
}
const TIER_COLOR = { xsmall: '#80f0a8', small: '#4dec85', medium: '#1fb958', large: '#1fc1a6', xlarge: '#1fc1e0' } as const;
export function defaultColor(m: Pick<CatalogueModel, 'source' | 'name'>): string {
  const tier = m.source === 'quamor' ? relayTier(m.name) : null;
  return tier ? TIER_COLOR[tier] : '#1fc1e0';
}

export function writeModelAppearance(appearance: Record<string, Appearance>): void {
  localStorage.setItem(APPEARANCE_KEY, JSON.stringify(appearance));
  window.dispatchEvent(new Event(APPEARANCE_EVENT));
}
