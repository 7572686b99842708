// The language, theme and zoom providers around the whole interface.
import { useEffect, type ReactNode } from 'react';
import { I18nextProvider } from 'react-i18next';
import { hostCaps } from '../bridge/host';
import { isMacUA, setWebviewZoom, setWindowTheme } from '../bridge/windowHelpers';
import { i18n } from '../i18n';
import { languageDirection } from '../i18n/languages';
import { useUiStore } from './uiStore';

export function LanguageProvider({ children }: { children: ReactNode }) {
  const locale = useUiStore((s) => s.locale);
  useEffect(() => {
    void i18n.changeLanguage(locale);
    document.documentElement.lang = locale;
    document.documentElement.dir = languageDirection(locale);
  }, [locale]);
  return <I18nextProvider i18n={i18n}>{children}</I18nextProvider>;
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const theme = useUiStore((s) => s.theme);
  const setResolvedTheme = useUiStore((s) => s.setResolvedTheme);
  useEffect(() => {
    const media = window.matchMedia?.('(prefers-color-scheme: dark)');
    const apply = () => {
      const resolved = theme === 'system' ? (media?.matches ? 'dark' : 'light') : theme;
      document.documentElement.dataset.theme = resolved;
      setResolvedTheme(resolved);
      void setWindowTheme(resolved === 'dark');
    };
    apply();
    if (theme !== 'system' || !media) return;
    media.addEventListener('change', apply);
    return () => media.removeEventListener('change', apply);
  }, [theme, setResolvedTheme]);
  useEffect(() => {
    if (hostCaps.desktop && isMacUA()) document.documentElement.dataset.vibrancy = '1';
  }, []);
  return <>{children}</>;
}

export function ZoomProvider({ children }: { children: ReactNode }) {
  const zoom = useUiStore((s) => s.zoom);
  useEffect(() => {
    if (!hostCaps.desktop) return;
    document.documentElement.style.setProperty('--zoom', String(zoom));
    void setWebviewZoom(zoom);
  }, [zoom]);
  useEffect(() => {
    if (!hostCaps.desktop) return;
    const onKey = (event: KeyboardEvent) => {
      if (!(event.metaKey || event.ctrlKey) || event.altKey) return;
      const store = useUiStore.getState();
      if (event.key === '=' || event.key === '+' || event.code === 'NumpadAdd') store.zoomBy(1);
      else if (event.key === '-' || event.key === '_' || event.code === 'NumpadSubtract') store.zoomBy(-1);
      else if (event.key === '0' || event.code === 'Numpad0') store.resetZoom();
      else return;
      event.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return <>{children}</>;
}
