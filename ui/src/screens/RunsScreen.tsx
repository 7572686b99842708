// The Runs screen: every recorded code execution across all conversations.
import { useTranslation } from '../i18n';
import { RunList } from '../runs/RunList';
import { PageHeader } from '../shell/PageHeader';

export function RunsScreen() {
  const { t } = useTranslation('runs');
  return (
    <section className="screen" data-screen="runs">
      <PageHeader title={t('page.title')} />
      <div className="runs-column">
        <p className="muted">
          {t('page.introBefore')}
          <em>{t('page.reproduce')}</em>
          {t('page.introAfter')}
        </p>
        <RunList />
      </div>
    </section>
  );
}
