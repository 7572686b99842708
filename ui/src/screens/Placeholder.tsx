// Screens that later work fills in: each says only what it will hold.
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';
import { PageHeader } from '../shell/PageHeader';

export function Placeholder({ name }: { name: string }) {
  const { t } = useTranslation(['pages', 'common']);
  return (
    <section className="screen" data-screen={name}>
      <PageHeader title={t(`placeholder.${name}.title`)} />
      <p className="empty-state">{t(`placeholder.${name}.body`)}</p>
    </section>
  );
}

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
