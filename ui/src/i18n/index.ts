// The translation runtime: all seven catalogues are part of the entry script, so a
// language change never waits for the network.
import i18next, { type Resource } from 'i18next';
import { detectLanguage, NAMESPACES } from './languages';
import { CATALOGUES } from './locales';

export const i18n = i18next.createInstance();

export async function initTexts(): Promise<typeof i18n> {
  if (i18n.isInitialized) return i18n;
  await i18n.init({
    resources: CATALOGUES as unknown as Resource,
    lng: detectLanguage(),
    fallbackLng: 'en',
    supportedLngs: Object.keys(CATALOGUES),
    defaultNS: 'common',
    ns: [...NAMESPACES],
    interpolation: { escapeValue: false },
    returnNull: false,
    returnEmptyString: true,
    initAsync: false,
  });
  return i18n;
}

// Lookup outside components (stores, toasts from background work, the start-up page).
export function tr(key: string, options?: Record<string, unknown>): string {
  return i18n.t(key, options as never) as unknown as string;
}
