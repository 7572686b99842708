// The Quamor Cloud card of the general settings: the account this computer is signed in
// with, the cloud switch with its state line and the notes that explain why it cannot
// change right now.
import { useTranslation } from '../i18n';
import { hostCaps } from '../bridge/host';
import { useCloudStore } from '../agents/cloudStore';
import { useEngineStore } from '../agents/engineStore';
import { useUpdateStore } from '../shell/updateStore';

export function CloudCard() {
  const { t } = useTranslation('settings');
  const cloud = useCloudStore();
  const replying = useEngineStore((e) => e.sending || Object.values(e.runningSessions).some(Boolean));
  const updating = useUpdateStore((u) => u.status === 'downloading' || u.status === 'installing');
  if (!hostCaps.desktopWindow) return null;

  const blockedByReply = cloud.cloudEnabled === false && replying;
  const state = cloud.cloudChanging
    ? t('cloud.applying')
    : cloud.cloudEnabled === null
      ? t('cloud.unavailable')
      : cloud.cloudEnabled
        ? t('cloud.enabled')
        : t('cloud.disabled');
  const account =
    cloud.status === 'signedIn'
      ? cloud.labName
        ? t('cloud.account', { lab: cloud.labName })
        : t('cloud.accountNoLab')
      : cloud.status === 'signedOut'
        ? t('cloud.signedOut')
        : null;
  return (
    <section className="settings-card" data-testid="cloud-card">
      <h2>{t('cloud.title')}</h2>
      <p className="muted">{t('cloud.hint')}</p>
      {account ? <p data-testid="cloud-account">{account}</p> : null}
      <label className="settings-row">
        <span>
          {t('cloud.title')}
          <br />
          <small className="muted">{state}</small>
        </span>
        <input
          type="checkbox"
          role="switch"
          aria-label={t('cloud.title')}
          checked={cloud.cloudEnabled === true}
          disabled={cloud.cloudChanging || updating || blockedByReply}
          onChange={(e) => void cloud.setCloudEnabled(e.target.checked)}
        />
      </label>
      {blockedByReply ? <p className="muted">{t('cloud.waitForReply')}</p> : null}
      {updating ? <p className="muted">{t('cloud.waitForUpdate')}</p> : null}
      {cloud.cloudError ? (
        <p className="error" role="alert">
          {cloud.cloudError}
        </p>
      ) : null}
    </section>
  );
}
