// The web client's default-model card: which warning the current default earns, and the
// filter column of its picker (every model, favourites, recent, then each provider with its
// count). Pure, so the tables can test it.
import type { ModelRow } from '../../live/composer/models';

export type DefaultWarning = { kind: 'notSet' } | { kind: 'missing'; model: string } | { kind: 'retired'; model: string } | null;

// Hidden models still count as known: hiding one in a menu does not make it unavailable.
export function defaultWarning(current: string | null, rows: readonly Pick<ModelRow, 'key' | 'name' | 'available'>[]): DefaultWarning {
  if (!current) return { kind: 'notSet' };
  const row = rows.find((r) => r.key === current);
  if (!row) return { kind: 'missing', model: current };
  if (!row.available) return { kind: 'retired', model: row.name };
  return null;
}

export interface FilterEntry {
  id: string;
  // A provider's name; the fixed entries are named by the card's texts.
  name: string | null;
  count: number;
}

export function filterEntries(rows: readonly Pick<ModelRow, 'providerId' | 'providerName' | 'favorite'>[], recent: readonly string[]): FilterEntry[] {
  const providers: FilterEntry[] = [];
  for (const r of rows) {
    const known = providers.find((p) => p.id === r.providerId);
    if (known) known.count += 1;
    else providers.push({ id: r.providerId, name: r.providerName, count: 1 });
  }
  return [
    { id: 'all', name: null, count: rows.length },
    { id: 'favorites', name: null, count: rows.filter((r) => r.favorite).length },
    { id: 'recent', name: null, count: recent.length },
    ...providers,
  ];
}

// The default after a provider change: kept while it is still offered, else the first
// available model of the same provider, else the first available model at all; null keeps
// it as it is (nothing is offered, or there was no default).
export function fallbackDefault(
  current: string | null,
  providers: readonly { id: string; models: readonly { id: string; name: string; available?: boolean }[] }[],
): { key: string; name: string } | null {
  if (!current) return null;
  const all = providers.flatMap((p) => p.models.map((m) => ({ key: `${p.id}/${m.id}`, provider: p.id, name: m.name, available: m.available !== false })));
  if (all.some((m) => m.key === current)) return null;
  const provider = current.slice(0, current.indexOf('/'));
  const next = all.find((m) => m.available && m.provider === provider) ?? all.find((m) => m.available);
  return next ? { key: next.key, name: next.name } : null;
}
