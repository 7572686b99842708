// The two gates in front of the main layout (cloud sign-in in the desktop shell, the
// access token in the gateway web client) and the biome consent prompt.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from '../i18n';
import { biomeCloudConsent, grantBiomeCloudConsent, quamorDevicePoll, quamorDeviceStart } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { authHeaders, gatewayBase, saveGatewayToken } from '../bridge/gateway';
import { hostCaps } from '../bridge/host';
import { openExternal } from '../bridge/windowHelpers';
import { useCloudStore, type CloudState } from '../agents/cloudStore';
import { toast } from '../base/toastStore';

export type CloudGateView = 'layout' | 'nothing' | 'signIn';

// Which of layout, nothing or the sign-in screen shows, from the cloud account store.
export function cloudGateView(
  s: Pick<CloudState, 'cloudEnabled' | 'status' | 'credentialError' | 'cloudError' | 'cloudRecovery' | 'cloudChanging'>,
  applies: boolean = hostCaps.desktopWindow,
): CloudGateView {
  if (!applies) return 'layout';
  if (s.cloudEnabled === false) return 'layout';
  if (s.cloudEnabled === true && s.status === 'signedIn') return 'layout';
  if (s.cloudEnabled === null && !s.credentialError && !s.cloudError && !s.cloudRecovery && !s.cloudChanging) {
    return 'nothing';
  }
  return 'signIn';
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export function SignInScreen() {
  const { t } = useTranslation(['settings', 'common']);
  const cloud = useCloudStore();
  const [code, setCode] = useState<{ user: string; url: string } | null>(null);
  const [message, setMessage] = useState<string | null>(cloud.notice);
  const [busy, setBusy] = useState(false);
  const [started, setStarted] = useState(false);
  // Each attempt takes a number; a loop stops as soon as a newer attempt has begun.
  const attempt = useRef(0);
  useEffect(() => () => void attempt.current++, []);

  const recovery = !!(cloud.credentialError || cloud.cloudError || cloud.cloudRecovery);
  const recoveryMessage = cloud.cloudRecovery ? t('cloud.recovery') : (cloud.cloudError ?? cloud.credentialError);

  async function signIn() {
    const mine = ++attempt.current;
    setStarted(true);
    setMessage(null);
    setCode(null);
    setBusy(true);
    let start;
    try {
      start = await quamorDeviceStart();
    } catch (error) {
      if (mine === attempt.current) setMessage(t('quamor.error', { message: errorText(error) }));
      return;
    } finally {
      if (mine === attempt.current) setBusy(false);
    }
    if (mine !== attempt.current) return;
    openExternal(start.verification_uri_complete);
    setCode({ user: start.user_code, url: start.verification_uri_complete });
    const deadline = Date.now() + start.expires_in * 1000;
    const interval = Math.max(1, Number(start.interval) || 0) * 1000;
    for (;;) {
      await sleep(interval);
      if (mine !== attempt.current) return;
      let state: string;
      if (Date.now() > deadline) {
        state = 'expired';
      } else {
        try {
          state = await quamorDevicePoll(start.device_code);
        } catch (error) {
          if (mine !== attempt.current) return;
          setMessage(t('quamor.error', { message: errorText(error) }));
          continue;
        }
      }
      if (mine !== attempt.current) return;
      if (state === 'granted') {
        await useCloudStore.getState().signedIn();
        return;
      }
      if (state === 'expired' || state === 'denied') {
        setCode(null);
        setMessage(t(state === 'expired' ? 'quamor.expired' : 'quamor.denied'));
        return;
      }
    }
  }

  function useWithoutCloud() {
    attempt.current++;
    setCode(null);
    void useCloudStore.getState().setCloudEnabled(false);
  }

  function retry() {
    if (cloud.cloudRecovery) void useCloudStore.getState().setCloudEnabled(false);
    else void useCloudStore.getState().refresh();
  }

  const shownMessage = message ?? (recovery && !started ? recoveryMessage : null);
  return (
    <div className="gate">
      <div className="gate-card" data-testid="sign-in">
        <h1>{t('quamor.title')}</h1>
        {!(recovery && !started) ? <p>{t('quamor.intro')}</p> : null}
        {shownMessage ? (
          <p className="error" role="alert">
            {shownMessage}
          </p>
        ) : null}
        {code ? (
          <>
            <p>{t('quamor.codePrompt')}</p>
            <p className="device-code">{code.user}</p>
            <p className="muted">{t('quamor.waiting')}</p>
            <button type="button" onClick={() => openExternal(code.url)}>
              {t('quamor.openAgain')}
            </button>
          </>
        ) : null}
        <div className="gate-actions">
          {recovery ? (
            <button type="button" onClick={retry} disabled={cloud.cloudChanging}>
              {t('common:appUpdate.retry')}
            </button>
          ) : null}
          <button type="button" className="primary" onClick={() => void signIn()} disabled={busy}>
            {t('quamor.signIn')}
          </button>
          <button type="button" onClick={useWithoutCloud} disabled={busy || cloud.cloudChanging}>
            {cloud.cloudChanging ? t('cloud.applying') : t('cloud.useWithout')}
          </button>
        </div>
      </div>
    </div>
  );
}

export function ConnectionPrompt({ onConnected }: { onConnected: () => void }) {
  const { t } = useTranslation('settings');
  const [token, setToken] = useState('');
  const [checking, setChecking] = useState(false);
  const [failed, setFailed] = useState(false);

  async function connect() {
    const value = token.trim();
    if (!value || checking) return;
    setChecking(true);
    setFailed(false);
    try {
      const response = await fetch(gatewayBase() + '/v1/whoami', { headers: { Authorization: `Bearer ${value}` } });
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      saveGatewayToken(value);
      onConnected();
    } catch {
      setFailed(true);
    } finally {
      setChecking(false);
    }
  }

  return (
    <div className="gate">
      <form
        className="gate-card"
        data-testid="connection-prompt"
        onSubmit={(e) => {
          e.preventDefault();
          void connect();
        }}
      >
        <h1>{t('remote.title')}</h1>
        <p>{t('remote.connectPrompt')}</p>
        <input type="password" autoFocus placeholder={t('remote.token')} value={token} onChange={(e) => setToken(e.target.value)} />
        {failed ? (
          <p className="error" role="alert">
            {t('remote.error')}
          </p>
        ) : null}
        <button type="submit" className="primary" disabled={checking || !token.trim()}>
          {t('remote.connect')}
        </button>
      </form>
    </div>
  );
}

// Whether the page holds a usable gateway token (kept for the unauthorised handler).
export function hasGatewayToken(): boolean {
  return 'Authorization' in authHeaders();
}

function readableSize(bytes: number): string {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value < 10 && unit > 0 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

export function BiomeConsentDialog() {
  const { t } = useTranslation('nav');
  const cloud = useCloudStore();
  const [biomes, setBiomes] = useState<{ id: string; name: string; bytes: number }[] | null>(null);
  const [sending, setSending] = useState(false);
  const asked = useRef(false);
  const eligible = hostCaps.desktopWindow && cloud.status === 'signedIn' && cloud.cloudHistoryEnabled && cloud.cloudEnabled === true && !cloud.cloudChanging;

  useEffect(() => {
    if (!eligible || asked.current) return;
    asked.current = true;
    biomeCloudConsent().then(
      (answer) => {
        if (answer?.needed && Array.isArray(answer.biomes) && answer.biomes.length > 0) setBiomes(answer.biomes);
      },
      () => {},
    );
  }, [eligible]);

  if (!biomes) return null;
  return (
    <div className="dialog-backdrop">
      <div className="dialog" role="dialog" aria-modal="true" aria-labelledby="consent-title">
        <h2 id="consent-title">{t('consent.title')}</h2>
        <p>{t('consent.body')}</p>
        <ul className="consent-list">
          {biomes.map((b) => (
            <li key={b.id}>
              {b.name} — {readableSize(b.bytes)}
            </li>
          ))}
        </ul>
        <div className="row-end">
          <button type="button" onClick={() => setBiomes(null)}>
            {t('consent.later')}
          </button>
          <button
            type="button"
            className="primary"
            disabled={sending}
            onClick={() => {
              setSending(true);
              grantBiomeCloudConsent()
                .then(
                  () => setBiomes(null),
                  (error) => toast.error(t('consent.failed', { error: errorText(error) })),
                )
                .finally(() => setSending(false));
            }}
          >
            {t('consent.send')}
          </button>
        </div>
      </div>
    </div>
  );
}
