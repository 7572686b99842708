// The translation runtime. Each language's catalogue is loaded when the runtime first
// needs it (catalogues.ts): the window's own language and English before the first text is
// shown, any other when the language is changed to it, which then waits for its load.
import i18next, { type BackendModule, type TFunction } from 'i18next';
import { useSyncExternalStore } from 'react';
import { useTranslation as useBindingTranslation } from 'react-i18next';
import { detectLanguage, NAMESPACES, type Namespace } from './languages';
import { loadCatalogue, loadedCatalogue, SHIPPED_CODES } from './catalogues';
import type { TextKey } from './textKeys.generated';

export type { TextKey };

// The endings of the keys that start with `P`: a key built at run time from a fixed start
// and a value of this type is checked like a written one.
export type KeysUnder<P extends string> = TextKey extends infer K ? (K extends `${P}${infer Rest}` ? Rest : never) : never;

// The keys of one namespace, as a lookup bound to that namespace takes them.
export type KeyIn<N extends string> = KeysUnder<`${N}:`>;

// What a logic helper takes to word its texts: `tr`, the `t` of a component, or a test's
// stand-in. Its keys are the catalogue's, so a helper cannot ask for a text that is missing.
export type Translate = (key: TextKey, options?: Record<string, unknown>) => string;

export const i18n = i18next.createInstance();

const catalogueBackend: BackendModule = {
  type: 'backend',
  init() {},
  read(language, namespace, done) {
    // A loaded catalogue is handed over at once, so the start (whose two languages are
    // loaded first) and a change back to a language seen before stay synchronous.
    const have = loadedCatalogue(language);
    if (have) {
      done(null, (have[namespace] ?? {}) as never);
      return;
    }
    loadCatalogue(language).then(
      (catalogue) => done(null, (catalogue?.[namespace] ?? {}) as never),
      (error: unknown) => done(error instanceof Error ? error : new Error(String(error)), false as never),
    );
  },
};

let initializing: Promise<typeof i18n> | null = null;

export function initTexts(): Promise<typeof i18n> {
  if (i18n.isInitialized) return Promise.resolve(i18n);
  initializing ??= startTexts().finally(() => {
    initializing = null;
  });
  return initializing;
}

async function startTexts(): Promise<typeof i18n> {
  const language = detectLanguage();
  await Promise.all([loadCatalogue(language), loadCatalogue('en')]);
  await i18n.use(catalogueBackend).init({
    lng: language,
    fallbackLng: 'en',
    supportedLngs: [...SHIPPED_CODES],
    defaultNS: 'common',
    ns: [...NAMESPACES],
    interpolation: { escapeValue: false },
    returnNull: false,
    returnEmptyString: true,
    initAsync: false,
  });
  return i18n;
}

// Lookup outside components (stores, toasts from background work, the start-up page); a
// key without a namespace is one of the shared catalogue's.
export function tr(key: KeyIn<'common'> | TextKey, options?: Record<string, unknown>): string {
  return i18n.t(key, options as never) as unknown as string;
}

// A value from data (a status word, a reason code) that names a text: the value when the
// table of known ones lists it, else null, so the caller shows a plain fallback rather
// than a key path. The caller writes the table and builds the key from what this answers,
// so a listed value whose text is missing from the catalogue fails the build.
export function knownKey<K extends string>(known: readonly K[], value: string | null | undefined): K | null {
  return value != null && (known as readonly string[]).includes(value) ? (value as K) : null;
}

// A lookup bound to one namespace takes that namespace's keys, or any key with its
// namespace.
export type BoundTranslate<N extends string> = (key: KeyIn<N> | TextKey, options?: Record<string, unknown>) => string;

// The texts of one catalogue for components drawn by the hundred (the turns of a long
// thread). The binding's hook copies the whole runtime for every component it serves as
// the component first draws, which a scroll through a long thread pays for every turn it
// draws; this one shares one lookup per language and catalogue and draws again when the
// language changes.
const fixedTexts = new Map<string, TFunction>();
const onLanguage = (changed: () => void) => {
  i18n.on('languageChanged', changed);
  return () => i18n.off('languageChanged', changed);
};
const currentLanguage = () => i18n.language;
export function useTexts<N extends (typeof NAMESPACES)[number]>(ns: N): { t: BoundTranslate<N> } {
  const language = useSyncExternalStore(onLanguage, currentLanguage, currentLanguage);
  const key = `${language}|${ns}`;
  let t = fixedTexts.get(key);
  if (!t) {
    t = i18n.getFixedT(language, ns);
    fixedTexts.set(key, t);
  }
  return { t: t as unknown as BoundTranslate<N> };
}

// The keys a component's lookup takes: under a key prefix only the keys beneath it, else
// its namespace's keys or any key with its namespace.
export type HookKey<N extends string, P extends string> = [P] extends [''] ? KeyIn<N> | TextKey : KeysUnder<`${N}:${P}.`>;

// The binding's hook with its lookup typed from the English catalogue, so a component
// cannot ask for a text that is missing. It returns the binding's own lookup and runtime;
// with several namespaces the first is the one keys without a namespace are looked up in.
export function useTranslation<N extends Namespace = 'common', P extends string = ''>(
  ns?: N | readonly [N, ...Namespace[]],
  options?: { keyPrefix: P },
): { t: (key: HookKey<N, P>, options?: Record<string, unknown>) => string; i18n: typeof i18n } {
  const { t, i18n: runtime } = useBindingTranslation(ns as never, options as never);
  return { t: t as never, i18n: runtime as unknown as typeof i18n };
}
