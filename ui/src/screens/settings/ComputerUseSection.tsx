// Computer Use: what the helper reports about this machine, and its permission setup.
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from '../../i18n';
import { getComputerUseStatus, openComputerUsePermissions, type ComputerUseStatus, type PermissionState } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { toast } from '../../base/toastStore';
import { Card, Row } from './Card';

export function ComputerUseSection() {
  const { t } = useTranslation('settings');
  const [status, setStatus] = useState<ComputerUseStatus | null>(null);
  const [checking, setChecking] = useState(true);
  const read = useCallback(async () => {
    setChecking(true);
    try {
      setStatus(await getComputerUseStatus());
    } catch (e) {
      toast.error(`${t('page.computer.title')}: ${errorText(e)}`);
    } finally {
      setChecking(false);
    }
  }, [t]);
  useEffect(() => {
    void read();
  }, [read]);
  // Until Accessibility is granted (and screenshots not refused) a return to the window
  // reads again: the person may just have granted it elsewhere.
  const settled = status?.accessibility === 'granted' && status.screenshots !== 'not-granted';
  useEffect(() => {
    if (settled) return;
    const again = () => void read();
    window.addEventListener('focus', again);
    return () => window.removeEventListener('focus', again);
  }, [settled, read]);

  const open = async (permission?: 'accessibility' | 'screenshots') => {
    try {
      await openComputerUsePermissions(permission ?? null);
      if (!permission) toast.success(t('page.computer.opened'));
    } catch (e) {
      toast.error(`${t('page.computer.title')}: ${errorText(e)}`);
    }
  };
  const availability =
    status === null
      ? t('page.computer.checking')
      : status.available && status.accessibility === 'granted'
        ? t('page.computer.ready')
        : status.reason || t('page.computer.unavailable');
  const state = (s: PermissionState | undefined, kind: 'accessibility' | 'screenshots') =>
    s === 'granted' ? (
      <span>{t('page.computer.granted')}</span>
    ) : s === 'unsupported' ? (
      <span className="muted">{t('page.computer.unsupported')}</span>
    ) : (
      <button type="button" onClick={() => void open(kind)}>
        {t('page.computer.grant')}
      </button>
    );
  return (
    <Card
      title={t('page.computer.title')}
      hint={t('page.computer.hint')}
      testId="computer-card"
      action={
        <button type="button" disabled={checking} onClick={() => void read()}>
          {t('page.recheck')}
        </button>
      }
    >
      <Row
        title={t('page.computer.availability')}
        hint={<span data-testid="computer-availability">{availability}</span>}
        control={
          status && status.accessibility !== 'unsupported' ? (
            <button type="button" onClick={() => void open()} data-testid="computer-open-setup">
              {t('page.computer.openSetup')}
            </button>
          ) : null
        }
      />
      <Row title={t('page.computer.accessibility')} hint={t('page.computer.accessibilityHint')} control={state(status?.accessibility, 'accessibility')} />
      <Row title={t('page.computer.screen')} hint={t('page.computer.screenHint')} control={state(status?.screenshots, 'screenshots')} />
    </Card>
  );
}
