// The language table and the rules that turn a saved or browser language tag into one
// of the shipped languages.

export interface Language {
  code: string;
  label: string;
  nativeName: string;
  dir: 'ltr' | 'rtl';
  shipped: boolean;
}

export const LANGUAGES: readonly Language[] = [
  { code: 'en', label: 'English', nativeName: 'English', dir: 'ltr', shipped: true },
  { code: 'zh-Hans', label: 'Simplified Chinese', nativeName: '简体中文', dir: 'ltr', shipped: true },
  { code: 'ja', label: 'Japanese', nativeName: '日本語', dir: 'ltr', shipped: true },
  { code: 'es', label: 'Spanish', nativeName: 'Español', dir: 'ltr', shipped: true },
  { code: 'de', label: 'German', nativeName: 'Deutsch', dir: 'ltr', shipped: true },
  { code: 'fr', label: 'French', nativeName: 'Français', dir: 'ltr', shipped: true },
  { code: 'ko', label: 'Korean', nativeName: '한국어', dir: 'ltr', shipped: true },
  { code: 'pt-BR', label: 'Portuguese (Brazil)', nativeName: 'Português (Brasil)', dir: 'ltr', shipped: false },
  { code: 'ar', label: 'Arabic', nativeName: 'العربية', dir: 'rtl', shipped: false },
];

export const SHIPPED_LANGUAGES: readonly Language[] = LANGUAGES.filter((l) => l.shipped);
export const LOCALE_KEY = 'vexa.locale';
export const NAMESPACES = ['common', 'nav', 'settings', 'runs', 'session', 'inspector', 'errors', 'pages'] as const;
export type Namespace = (typeof NAMESPACES)[number];

export function normalizeLanguage(tag: string | null | undefined): string {
  if (!tag) return 'en';
  const lower = tag.toLowerCase();
  const exact = SHIPPED_LANGUAGES.find((l) => l.code.toLowerCase() === lower);
  if (exact) return exact.code;
  const primary = lower.split('-')[0];
  const byPrimary = SHIPPED_LANGUAGES.find((l) => l.code.toLowerCase().split('-')[0] === primary);
  return byPrimary ? byPrimary.code : 'en';
}

export function languageDirection(code: string): 'ltr' | 'rtl' {
  return LANGUAGES.find((l) => l.code === code)?.dir ?? 'ltr';
}

export function detectLanguage(): string {
  if (typeof window === 'undefined') return 'en';
  let saved: string | null = null;
  try {
    saved = window.localStorage.getItem(LOCALE_KEY);
  } catch {
    saved = null;
  }
  if (saved) return normalizeLanguage(saved);
  return normalizeLanguage(typeof navigator === 'undefined' ? undefined : navigator.language);
}
