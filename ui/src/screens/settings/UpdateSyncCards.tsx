// Two cards of General: App updates (the update store's state with a manual check and the
// installation) and Conversation sync (the mirror folder and an immediate pass).
import { useState } from 'react';
import { Spinner } from '../../base/motion';
import { useTranslation } from '../../i18n';
import { useCloudStore } from '../../agents/cloudStore';
import { useEngineStore } from '../../agents/engineStore';
import { lastMirror, mirrorFolder, runMirror, setMirrorFolder } from '../../agents/sync/run';
import { pickFolder, syncCheckDir } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { hostCaps } from '../../bridge/host';
import { toast } from '../../base/toastStore';
import { updatesSupported, useUpdateStore } from '../../shell/updateStore';
import { Card, Row } from './Card';

const desktopWindow = hostCaps.desktopWindow;

// Shown where updates are supported, and in the desktop window only while the cloud is on
// and settled (the update check goes through the cloud gate).
export function UpdatesCard() {
  const cloudOn = useCloudStore((s) => s.cloudEnabled === true && !s.cloudChanging);
  if (!updatesSupported || (desktopWindow && !cloudOn)) return null;
  return <UpdatesBody />;
}

function UpdatesBody() {
  const { t, i18n } = useTranslation(['settings', 'common']);
  const s = useUpdateStore();
  const replying = useEngineStore((e) => Object.values(e.runningSessions).some(Boolean));
  const busy = s.status === 'downloading' || s.status === 'installing';
  let title: string;
  if (s.status === 'downloading')
    title = s.progress === null ? t('common:appUpdate.downloading') : t('common:appUpdate.downloadingPct', { pct: Math.round(s.progress * 100) });
  else if (s.status === 'installing') title = t('common:appUpdate.installing');
  else if (s.available) title = t('page.updates.available', { version: s.available.version });
  else if (s.status === 'checking') title = t('page.updates.checking');
  else if (s.status === 'error') title = t('page.updates.checkFailed');
  else if (s.status === 'upToDate') title = t('page.updates.upToDate');
  else title = t('page.updates.notChecked');
  const parts = [
    s.currentVersion ? t('page.updates.current', { version: s.currentVersion }) : null,
    s.lastCheckedAt ? t('page.updates.lastChecked', { date: new Date(s.lastCheckedAt).toLocaleString(i18n.language) }) : null,
  ].filter(Boolean);
  return (
    <Card title={t('page.updates.title')} hint={t('page.updates.hint')} testId="updates-card">
      <Row
        title={<span data-testid="updates-state">{title}</span>}
        hint={parts.join(' · ') || undefined}
        control={
          s.available ? (
            <button type="button" disabled={busy || replying} onClick={() => void s.install()}>
              {t('common:appUpdate.install')}
            </button>
          ) : (
            <button type="button" disabled={s.status === 'checking'} onClick={() => void s.check(true)} data-testid="updates-check">
              {t('page.updates.check')}
            </button>
          )
        }
      >
        {s.available && replying && !busy ? <p className="muted">{t('common:appUpdate.waitForTurn')}</p> : null}
        {s.installError ? <p className="error">{t('page.updates.installFailed', { message: s.installError })}</p> : null}
        {s.status === 'error' && s.error ? <p className="error">{s.error}</p> : null}
      </Row>
    </Card>
  );
}

export function SyncCard() {
  const { t, i18n } = useTranslation('settings');
  const [dir, setDir] = useState(mirrorFolder);
  const [last, setLast] = useState(lastMirror);
  const [syncing, setSyncing] = useState(false);

  const choose = async () => {
    const picked = await pickFolder().catch((e) => {
      toast.error(e);
      return null;
    });
    if (!picked) return;
    try {
      await syncCheckDir(picked);
    } catch (e) {
      toast.error(`${t('page.sync.refused')}: ${errorText(e)}`);
      return;
    }
    setMirrorFolder(picked);
    setDir(picked);
    toast.success(t('page.sync.set'));
  };
  const turnOff = () => {
    setMirrorFolder(null);
    setDir(null);
    toast.success(t('page.sync.off'));
  };
  const syncNow = async () => {
    setSyncing(true);
    try {
      const result = await runMirror();
      const outcome = lastMirror();
      setLast(outcome);
      const failure = result?.errors[0] ?? (result ? null : (outcome?.error ?? null));
      if (failure) toast.error(failure);
      else if (result) toast.success(t('page.sync.done', { imported: result.imported, exported: result.exported }));
    } finally {
      setSyncing(false);
    }
  };

  return (
    <Card title={t('page.sync.title')} hint={dir ? t('page.sync.hintOn') : t('page.sync.hintOff')} testId="sync-card">
      <Row
        title={t('page.sync.folder')}
        hint={dir ? <code data-testid="sync-folder">{dir}</code> : t('page.sync.notSet')}
        control={
          <span className="settings-inline">
            <button type="button" onClick={() => void choose()} data-testid="sync-choose">
              {dir ? t('page.sync.change') : t('page.sync.choose')}
            </button>
            {dir ? (
              <button type="button" onClick={turnOff} data-testid="sync-off">
                {t('page.sync.turnOff')}
              </button>
            ) : null}
          </span>
        }
      />
      {dir ? (
        <Row
          title={t('page.sync.now')}
          hint={
            <>
              {t('page.sync.nowHint')}
              {last ? (
                <span className="settings-status-line" data-testid="sync-last">
                  {' '}
                  {last.error
                    ? t('page.sync.lastFailed', { error: last.error })
                    : t('page.sync.last', { when: new Date(last.at).toLocaleString(i18n.language), imported: last.imported, exported: last.exported })}
                </span>
              ) : null}
            </>
          }
          control={
            <button type="button" disabled={syncing} onClick={() => void syncNow()} data-testid="sync-now">
              {syncing ? <Spinner className="spinner" aria-hidden="true" /> : null}
              {syncing ? t('page.sync.syncing') : t('page.sync.now')}
            </button>
          }
        />
      ) : null}
    </Card>
  );
}
