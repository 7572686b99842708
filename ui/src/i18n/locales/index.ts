// The seven shipped catalogues, keyed by language code: the shared catalogue of each
// language with the texts of every area merged in.
import de from './de';
import en from './en';
import es from './es';
import fr from './fr';
import ja from './ja';
import ko from './ko';
import { PARTS } from './parts';
import type { CataloguePart, TextTree } from './parts/part';
import zhHans from './zh-Hans';

export type Catalogue = typeof en;

// Merges `add` into `into` (a fresh copy), refusing a key two sources both define: a
// silent overwrite would show one area's text in another's place.
export function mergeTexts(into: Record<string, unknown>, add: TextTree, path = ''): Record<string, unknown> {
  const out: Record<string, unknown> = { ...into };
  for (const [key, value] of Object.entries(add)) {
    const where = path ? `${path}.${key}` : key;
    const have = out[key];
    if (typeof value === 'string') {
      if (have !== undefined) throw new Error(`The text "${where}" is defined twice.`);
      out[key] = value;
    } else if (have === undefined) {
      out[key] = mergeTexts({}, value, where);
    } else if (typeof have === 'string') {
      throw new Error(`The text "${where}" is defined twice.`);
    } else {
      out[key] = mergeTexts(have as Record<string, unknown>, value, where);
    }
  }
  return out;
}

export function buildCatalogues(base: Record<string, Record<string, unknown>>, parts: readonly CataloguePart[]): Record<string, Record<string, unknown>> {
  const out: Record<string, Record<string, unknown>> = {};
  for (const [code, catalogue] of Object.entries(base)) {
    let merged: Record<string, unknown> = catalogue;
    for (const part of parts) {
      const texts = part[code as keyof CataloguePart];
      if (texts) merged = mergeTexts(merged, texts as TextTree, '');
    }
    out[code] = merged;
  }
  return out;
}

const BASES: Record<string, Record<string, unknown>> = { en, 'zh-Hans': zhHans, ja, es, de, fr, ko };
const built = new Map<string, Record<string, unknown>>();

// One language's merged catalogue, built the first time it is asked for. The build writes
// each language's chunk from it (vite.config.ts); tests read it directly.
export function catalogueOf(code: string): Record<string, unknown> | undefined {
  let found = built.get(code);
  if (!found) {
    const base = BASES[code];
    if (!base) return undefined;
    found = buildCatalogues({ [code]: base }, PARTS)[code] as Record<string, unknown>;
    built.set(code, found);
  }
  return found;
}

export const SHIPPED_CODES: readonly string[] = Object.keys(BASES);

// Every catalogue by language code; each is merged when first read.
export const CATALOGUES: Readonly<Record<string, Record<string, unknown>>> = Object.defineProperties(
  {},
  Object.fromEntries(SHIPPED_CODES.map((code) => [code, { enumerable: true, get: () => catalogueOf(code) }])),
);
