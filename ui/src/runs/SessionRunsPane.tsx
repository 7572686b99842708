// The runs of one conversation, beside it.
import type { ReactNode } from 'react';
import { useTranslation } from '../i18n';
import { RunList } from './RunList';

export function SessionRunsPane(props: { sessionId: string; onClose?: () => void; controls?: ReactNode }) {
  const { t } = useTranslation('runs');
  return (
    <section className="session-runs">
      <header className="fv-header">
        <span aria-hidden>▶</span>
        <span className="fv-title">{t('page.title')}</span>
        <span className="muted">{t('pane.subtitle')}</span>
        <span className="fv-spacer" />
        {props.controls}
        {props.onClose ? (
          <button type="button" className="icon-button" aria-label={t('pane.close')} title={t('pane.close')} onClick={props.onClose}>
            ✕
          </button>
        ) : null}
      </header>
      <RunList sessionId={props.sessionId} />
    </section>
  );
}
