// The settings screen: the language and theme rows now, the other sections later.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { startTour } from '../shell/help/tourStore';
import { runLibraryExport } from '../shell/libraryExport';
import { CloudCard } from './CloudCard';
import { toast } from '../shell/toastStore';
import { SHIPPED_LANGUAGES } from '../i18n/languages';
import { PageHeader } from '../shell/PageHeader';
import { THEMES, useUiStore, type Theme } from '../shell/uiStore';

export function SettingsScreen() {
  const { t } = useTranslation(['settings', 'common', 'pages']);
  const locale = useUiStore((s) => s.locale);
  const setLocale = useUiStore((s) => s.setLocale);
  const theme = useUiStore((s) => s.theme);
  const setTheme = useUiStore((s) => s.setTheme);
  const [exporting, setExporting] = useState(false);
  const navigate = useNavigate();

  // One export at a time; the button stays disabled meanwhile and a failure is a toast.
  async function runExport() {
    setExporting(true);
    try {
      const done = await runLibraryExport();
      if (done) toast.success(t('pages:library.exported', { path: done.directory }));
    } catch (error) {
      toast.error(error);
    } finally {
      setExporting(false);
    }
  }
  return (
    <section className="screen" data-screen="settings">
      <PageHeader title={t('pages:placeholder.settings.title')} />
      <div className="settings-rows">
        <label className="settings-row">
          <span>{t('language.label')}</span>
          <select value={locale} onChange={(e) => setLocale(e.target.value)} data-testid="language-select">
            {SHIPPED_LANGUAGES.map((l) => (
              <option key={l.code} value={l.code}>
                {l.nativeName}
              </option>
            ))}
          </select>
        </label>
        <label className="settings-row">
          <span>{t('appearance.theme')}</span>
          <select value={theme} onChange={(e) => setTheme(e.target.value as Theme)}>
            {THEMES.map((name) => (
              <option key={name} value={name}>
                {t(`appearance.${name}`)}
              </option>
            ))}
          </select>
        </label>
        <div className="settings-row">
          <span>
            {t('general.tour.title')}
            <small className="muted"> {t('general.tour.body')}</small>
          </span>
          <button
            type="button"
            data-tour="tour-replay"
            onClick={() => {
              void navigate('/live');
              startTour();
            }}
          >
            {t('general.tour.replay')}
          </button>
        </div>
        <div className="settings-row">
          <span>{t('library.exportLabel')}</span>
          <button type="button" disabled={exporting} onClick={() => void runExport()} data-testid="export-library">
            {t('library.export')}
          </button>
        </div>
      </div>
      <div className="settings-rows">
        <CloudCard />
      </div>
      <p className="empty-state">{t('pages:placeholder.settings.body')}</p>
    </section>
  );
}
