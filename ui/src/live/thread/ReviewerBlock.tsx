// The reviewer's findings on a turn: each can be dismissed for as long as this view lives,
// and the open ones can be sent back to the reviewer for a re-check.
import { useState } from 'react';
import { useTexts } from '../../i18n';
import { displayName } from '../../agents/conversation/roster';
import type { Finding } from '../../agents/conversation/thread';
import { checkKey, levelOf, reviewView } from './cards';
import './threadCards.css';

export interface ReviewerProps {
  findings: readonly Finding[];
  note?: string;
  onRecheck?: (open: Finding[]) => void;
  // A background review runs somewhere: a re-check would have to wait for it.
  busy?: boolean;
}

export function ReviewerBlock({ findings, note, onRecheck, busy }: ReviewerProps) {
  const { t } = useTexts('session');
  const [dismissed, setDismissed] = useState<ReadonlySet<number>>(new Set());
  const view = reviewView(findings, dismissed);
  const name = displayName('reviewer', (key, options) => t(key, { defaultValue: t('lc.review.name'), ...options }));
  return (
    <details className="lc-card lc-reviewer" open>
      <summary>
        <strong>{name}</strong> {t('lc.review.count', { count: findings.length })}
        {view.dismissed > 0 && <> {t('lc.review.dismissedCount', { count: view.dismissed })}</>}
      </summary>
      {view.shown.map(({ finding, at }) => {
        const level = levelOf(finding.level);
        const check = checkKey(finding);
        return (
          <div key={at} className={`lc-finding lc-level-${level}`} data-level={level}>
            <span className="lc-badge">{t(`lc.review.level.${level}`)}</span>
            {(finding.tag || check) && <span className="lc-finding-tag">{finding.tag ?? (check && t(`lc.review.check.${check}`))}</span>}
            <strong>{finding.title}</strong>
            <button
              type="button"
              className="lc-finding-dismiss"
              aria-label={t('lc.review.dismiss')}
              title={t('lc.review.dismiss')}
              onClick={() => setDismissed(new Set([...dismissed, at]))}
            >
              ×
            </button>
            {finding.evidence && <code className="lc-finding-evidence">{finding.evidence}</code>}
          </div>
        );
      })}
      {view.allDismissed && <p className="lc-muted">{t('lc.review.allDismissed')}</p>}
      {note && <p>{note}</p>}
      {onRecheck && view.open.length > 0 && (
        <button type="button" disabled={busy} title={busy ? t('lc.review.busy') : undefined} onClick={() => onRecheck(view.open)}>
          {t('lc.review.recheck', { count: view.open.length })}
        </button>
      )}
    </details>
  );
}
