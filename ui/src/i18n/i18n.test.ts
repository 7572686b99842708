// Language detection and normalisation, and the seven catalogues against English: the
// same keys, the same placeholders, and the plural forms each language uses.
import { afterEach, describe, expect, test } from 'vitest';
import { installWindow, uninstallWindow } from '../test/fakeWindow';
import { normalizeLanguage, SHIPPED_LANGUAGES } from './languages';
import { CATALOGUES } from './locales';

afterEach(() => uninstallWindow());

test.each([
  [undefined, 'en'],
  ['', 'en'],
  ['ZH-hans', 'zh-Hans'],
  ['zh-TW', 'zh-Hans'],
  ['fr-CA', 'fr'],
  ['en-GB', 'en'],
  ['de-AT', 'de'],
  ['pt-BR', 'en'],
  ['ar', 'en'],
  ['ko', 'ko'],
])('normalizeLanguage(%j) is %s', (tag, code) => {
  expect(normalizeLanguage(tag)).toBe(code);
});

test.each([
  [{ saved: 'de-AT', browser: 'en-US' }, 'de'],
  [{ saved: 'ar', browser: 'ja-JP' }, 'en'],
  [{ saved: null, browser: 'ja-JP' }, 'ja'],
])('detection %j', async ({ saved, browser }, code) => {
  installWindow({ language: browser });
  if (saved) localStorage.setItem('vexa.locale', saved);
  const { detectLanguage } = await import('./languages');
  expect(detectLanguage()).toBe(code);
});

function leaves(tree: unknown, prefix = ''): Map<string, string> {
  const out = new Map<string, string>();
  for (const [k, v] of Object.entries(tree as Record<string, unknown>)) {
    const path = prefix ? `${prefix}.${k}` : k;
    if (typeof v === 'string') out.set(path, v);
    else for (const [pk, pv] of leaves(v, path)) out.set(pk, pv);
  }
  return out;
}

const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();
const ONLY_OTHER = new Set(['zh-Hans', 'ja', 'ko']);

describe.each(SHIPPED_LANGUAGES.filter((l) => l.code !== 'en').map((l) => l.code))('catalogue %s', (code) => {
  test('has every English key, with the same placeholders and its plural forms', () => {
    const english = leaves(CATALOGUES.en);
    const other = leaves(CATALOGUES[code]);
    const expected = new Set<string>();
    for (const key of english.keys()) {
      if (ONLY_OTHER.has(code) && key.endsWith('_one')) continue;
      expected.add(key);
    }
    expect([...other.keys()].sort()).toEqual([...expected].sort());
    for (const key of expected) {
      const reference = english.get(key) as string;
      expect(placeholders(other.get(key) as string), `${code} ${key}`).toEqual(placeholders(reference));
      expect((other.get(key) as string).trim(), `${code} ${key}`).not.toBe('');
    }
  });

  test('declares all eight namespaces', () => {
    expect(Object.keys(CATALOGUES[code]).sort()).toEqual(Object.keys(CATALOGUES.en).sort());
  });
});

describe('lookups', () => {
  test('plurals follow the language, placeholders are filled unescaped, missing keys fall back', async () => {
    installWindow();
    localStorage.setItem('vexa.locale', 'ko');
    const { initTexts, i18n } = await import('./index');
    await initTexts();
    expect(i18n.t('nav:items.experimentsRunning', { count: 1 })).toBe('실험 1개 진행 중');
    // The start loads the window's language and English only; another language is loaded
    // when the setting changes to it, and the change takes effect once it is there.
    expect(i18n.hasResourceBundle('ko', 'nav') && i18n.hasResourceBundle('en', 'nav')).toBe(true);
    expect(i18n.hasResourceBundle('fr', 'nav')).toBe(false);
    await i18n.changeLanguage('fr');
    expect(i18n.language).toBe('fr');
    expect(i18n.t('nav:items.experimentsRunning', { count: 1 })).toBe('1 expérience en cours');
    expect(i18n.t('nav:items.experimentsRunning', { count: 2 })).toBe('2 expériences en cours');
    expect(i18n.t('pages:library.exported', { path: '<a>&b' })).toBe('Copie enregistrée dans <a>&b');
    // A key only English has shows its English text; a key nobody has shows its path.
    i18n.addResource('en', 'pages', 'onlyEnglish', 'Only in English');
    expect(i18n.t('pages:onlyEnglish')).toBe('Only in English');
    expect(i18n.t('pages:no.such.key')).toBe('no.such.key');
    // Every shipped code, including the one with a script subtag, selects its catalogue.
    for (const { code } of SHIPPED_LANGUAGES) {
      await i18n.changeLanguage(code);
      expect(i18n.t('settings:language.label'), code).toBe((CATALOGUES[code] as { settings: { language: { label: string } } }).settings.language.label);
    }
  });
});

describe('area texts', () => {
  test('merge into the shared catalogue and refuse a key defined twice', async () => {
    const { mergeTexts } = await import('./locales');
    expect(mergeTexts({ a: { b: 'x' } }, { a: { c: 'y' } })).toEqual({ a: { b: 'x', c: 'y' } });
    expect(() => mergeTexts({ a: { b: 'x' } }, { a: { b: 'z' } })).toThrow('The text "a.b" is defined twice.');
    expect(() => mergeTexts({ a: 'x' }, { a: { b: 'z' } })).toThrow('The text "a" is defined twice.');
  });
});
