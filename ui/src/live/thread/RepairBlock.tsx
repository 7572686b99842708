// A conversation the model refuses: why, and the roll-back that clears it, confirmed first
// because it discards messages and their file changes for good.
import { useState } from 'react';
import { useTexts } from '../../i18n';

const REASONS = ['text-missing', 'tool-result-missing', 'tool-error-missing', 'tool-call-id-missing'] as const;

export interface RepairFields {
  reason?: unknown;
  tool?: unknown;
  drops?: unknown;
  target?: { messageID: string; text: string };
}

export function RepairBlock({ block, onRevert }: { block: RepairFields; onRevert?: (messageID: string, text: string) => void }) {
  const { t } = useTexts('session');
  const [asking, setAsking] = useState(false);
  const reason = String(block.reason ?? '');
  const known = REASONS.find((r) => r === reason) ?? 'none';
  const count = Number(block.drops ?? 0);
  const target = block.target;
  return (
    <div className="lc-card lc-repair" role="note">
      <p>{t(`lc.repair.${known}`, { tool: String(block.tool ?? 'tool') })}</p>
      {target ? (
        <>
          <p>{t('lc.repair.drops', { count })}</p>
          {onRevert && (
            <button type="button" onClick={() => setAsking(true)}>
              {t('lc.repair.button')}
            </button>
          )}
          {asking && onRevert && (
            <div role="alertdialog" aria-label={t('lc.repair.confirmTitle')} className="lc-confirm">
              <strong>{t('lc.repair.confirmTitle')}</strong>
              <p>{t('lc.repair.confirmBody', { count })}</p>
              <button type="button" onClick={() => setAsking(false)}>
                {t('lc.cancel')}
              </button>
              <button
                type="button"
                onClick={() => {
                  setAsking(false);
                  onRevert(target.messageID, target.text);
                }}
              >
                {t('lc.repair.confirmAction')}
              </button>
            </div>
          )}
        </>
      ) : (
        <p>{t('lc.repair.none2')}</p>
      )}
    </div>
  );
}
