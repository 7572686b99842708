// The shipped catalogues as the runtime loads them: each language is a chunk of its own,
// fetched the first time that language is needed, so the entry script carries none of
// them and a window starts with its own language and English only.
type Catalogue = Record<string, Record<string, unknown>>;

const LOADERS: Readonly<Record<string, () => Promise<{ default: Catalogue }>>> = {
  en: () => import('virtual:quamor-texts/en'),
  'zh-Hans': () => import('virtual:quamor-texts/zh-Hans'),
  ja: () => import('virtual:quamor-texts/ja'),
  es: () => import('virtual:quamor-texts/es'),
  de: () => import('virtual:quamor-texts/de'),
  fr: () => import('virtual:quamor-texts/fr'),
  ko: () => import('virtual:quamor-texts/ko'),
};

export const SHIPPED_CODES: readonly string[] = Object.keys(LOADERS);

const loaded = new Map<string, Catalogue>();
const loading = new Map<string, Promise<Catalogue | undefined>>();

// The catalogue of `code` once it has been loaded, else nothing.
export function loadedCatalogue(code: string): Catalogue | undefined {
  return loaded.get(code);
}

// Loads the catalogue of `code` (once; later calls share the first); nothing for a
// language that is not shipped. A failed load is tried again on the next call.
export function loadCatalogue(code: string): Promise<Catalogue | undefined> {
  const have = loaded.get(code);
  if (have) return Promise.resolve(have);
  const load = LOADERS[code];
  if (!load) return Promise.resolve(undefined);
  let pending = loading.get(code);
  if (!pending) {
    pending = load()
      .then((module) => {
        loaded.set(code, module.default);
        return module.default;
      })
      .finally(() => loading.delete(code));
    loading.set(code, pending);
  }
  return pending;
}
