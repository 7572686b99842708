// The card in the lower right corner that offers a newer release.
import { useTranslation } from '../i18n';
import { useEngineStore } from '../agents/engineStore';
import { Icon } from './icons';
import { useSlowBlink } from '../base/motion';
import { noticeVisible, useUpdateStore } from './updateStore';

export function UpdateNotice() {
  const { t } = useTranslation('common');
  const s = useUpdateStore();
  const turnRunning = useEngineStore((e) => Object.values(e.runningSessions).some(Boolean));
  const busy = s.status === 'downloading' || s.status === 'installing';
  // A download of unknown length blinks its bar from a timer: a CSS animation would redraw
  // the whole page at every frame for as long as it runs.
  const dim = useSlowBlink(busy && s.progress === null && noticeVisible(s) && !!s.available);
  if (!noticeVisible(s) || !s.available) return null;

  let body: string;
  if (s.status === 'downloading') {
    body = s.progress === null ? t('appUpdate.downloading') : t('appUpdate.downloadingPct', { pct: Math.round(s.progress * 100) });
  } else if (s.status === 'installing') {
    body = t('appUpdate.installing');
  } else if (s.installError) {
    body = t('appUpdate.failed');
  } else {
    body = t('appUpdate.body', { version: s.available.version });
  }

  return (
    <div className="update-notice" role="status" aria-live="polite">
      <h2>{t('appUpdate.title')}</h2>
      <p>{body}</p>
      {!busy && turnRunning ? <p className="muted">{t('appUpdate.waitForTurn')}</p> : null}
      {busy ? (
        <div className={`progress ${s.progress === null ? 'pulsing' : ''}`}>
          <div className={dim ? 'dim' : undefined} style={{ width: s.progress === null ? '33%' : `${Math.round(s.progress * 100)}%` }} />
        </div>
      ) : (
        <>
          <button type="button" className="corner-close" aria-label={t('actions.close')} onClick={s.dismiss}>
            <Icon name="close" size={14} />
          </button>
          <div className="row-end">
            <button type="button" onClick={s.dismiss}>
              {t('appUpdate.later')}
            </button>
            <button type="button" className="primary" disabled={turnRunning} onClick={() => void s.install()}>
              {s.installError ? t('appUpdate.retry') : t('appUpdate.install')}
            </button>
          </div>
        </>
      )}
    </div>
  );
}
