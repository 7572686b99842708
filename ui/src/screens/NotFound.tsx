// The page shown for an address no screen answers.
import { Link } from 'react-router';
import { useTranslation } from '../i18n';
import { PageHeader } from '../shell/PageHeader';

export function NotFound() {
  const { t } = useTranslation(['pages', 'common']);
  return (
    <section className="screen" data-screen="notFound">
      <PageHeader title={t('notFound.title')} />
      <p className="empty-state">{t('notFound.hint')}</p>
      <p className="empty-state">
        <Link className="button" to="/">
          {t('notFound.backLink')}
        </Link>
      </p>
    </section>
  );
}
