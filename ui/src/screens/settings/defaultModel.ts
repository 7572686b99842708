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
