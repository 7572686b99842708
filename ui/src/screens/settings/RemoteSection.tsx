// Remote Access: the local gateway (switch, addresses, port, access level, token, the
// editor entry) and the terminal command card.
import { useEffect, useState } from 'react';
import { useTranslation } from '../../i18n';
import {
  acpServerScript,
  getCliShimStatus,
  getGatewayStatus,
  installCliShim,
  regenerateGatewayToken,
  setGatewayConfig,
  type CliShimStatus,
  type GatewayStatus,
} from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { hostCaps } from '../../bridge/host';
import { toast } from '../../base/toastStore';
import { Card, copyText, Row, Switch } from './Card';
import { editorEntry, parsePort, tokenBullets, tokenLink } from './settingsLogic';

const DEFAULT_PORT = 4098;

export function RemoteSection() {
  if (!hostCaps.desktopWindow) return null;
  return (
    <>
      <GatewayCard />
      <CliCard />
    </>
  );
}

async function copied(text: string, done: string) {
  await copyText(text);
  toast.success(done);
}

function GatewayCard() {
  const { t } = useTranslation('settings');
  const [status, setStatus] = useState<GatewayStatus | null>(null);
  const [script, setScript] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [reveal, setReveal] = useState(false);
  const [port, setPort] = useState('');
  const [portError, setPortError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void getGatewayStatus()
      .then((s) => live && setStatus(s))
      .catch((e) => toast.error(e));
    void acpServerScript()
      .then((p) => live && setScript(p))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  if (!status) return null;

  // Every change sends the whole configuration; the answer (or a fresh read) is what shows.
  const change = async (next: { enabled?: boolean; lan?: boolean; mode?: string; port?: number | null }) => {
    setBusy(true);
    try {
      const answer = await setGatewayConfig(
        next.enabled ?? status.enabled,
        next.lan ?? status.lan,
        next.mode ?? status.mode,
        next.port === undefined ? status.configuredPort : next.port,
      );
      setStatus(answer ?? (await getGatewayStatus()));
    } catch (e) {
      toast.error(`${t('remote.error')}: ${errorText(e)}`);
      setStatus(await getGatewayStatus().catch(() => status));
    } finally {
      setBusy(false);
    }
  };
  const applyPort = () => {
    const n = parsePort(port);
    if (n === null) {
      setPortError(t('page.remote.portInvalid'));
      return;
    }
    setPortError(null);
    void change({ port: n });
  };
  const chooseLan = (lan: boolean) => {
    if (lan && !window.confirm(t('page.remote.lanConfirm'))) return;
    void change({ lan });
  };
  const token = status.token ?? '';
  const copyLink = (base: string) => void copied(tokenLink(base, token), t('page.copied'));
  const entry = script && status.loopbackUrl ? editorEntry(script, status.loopbackUrl, token) : null;
  const shownEntry = script && status.loopbackUrl ? editorEntry(script, status.loopbackUrl, reveal ? token : '<token>') : null;

  return (
    <Card title={t('remote.title')} hint={t('page.remote.hint')} testId="gateway-card">
      <Row
        title={t('page.remote.enable')}
        hint={t('page.remote.enableHint')}
        control={
          <Switch on={status.enabled} label={t('page.remote.enable')} disabled={busy} onChange={(v) => void change({ enabled: v })} testId="gateway-switch" />
        }
      />
      {status.enabled ? (
        <>
          <Row
            title={t('page.remote.thisDevice')}
            hint={t('page.remote.thisDeviceHint')}
            control={
              status.loopbackUrl ? (
                <span className="settings-inline">
                  <code data-testid="gateway-loopback">{status.loopbackUrl}</code>
                  <button type="button" onClick={() => copyLink(status.loopbackUrl as string)} data-testid="gateway-copy-link">
                    {t('page.copy')}
                  </button>
                </span>
              ) : null
            }
          />
          <Row
            title={t('page.remote.reach')}
            hint={t('page.remote.reachHint')}
            control={
              <select value={status.lan ? 'lan' : 'local'} disabled={busy} onChange={(e) => chooseLan(e.target.value === 'lan')} data-testid="gateway-reach">
                <option value="local">{t('page.remote.deviceOnly')}</option>
                <option value="lan">{t('page.remote.lan')}</option>
              </select>
            }
          >
            {status.lan && status.lanUrl ? (
              <p className="settings-inline">
                <code>{status.lanUrl}</code>
                <button type="button" onClick={() => copyLink(status.lanUrl as string)}>
                  {t('page.copy')}
                </button>
                <span className="muted">{t('page.remote.lanNote')}</span>
              </p>
            ) : null}
          </Row>
          <Row
            title={t('page.remote.port')}
            hint={t('page.remote.portHint')}
            control={
              <form
                className="settings-inline"
                onSubmit={(e) => {
                  e.preventDefault();
                  applyPort();
                }}
              >
                <input
                  type="text"
                  inputMode="numeric"
                  value={port}
                  placeholder={String(status.port ?? DEFAULT_PORT)}
                  data-testid="gateway-port"
                  onChange={(e) => setPort(e.target.value)}
                />
                <button type="submit" disabled={busy}>
                  {t('page.runtime.apply')}
                </button>
                {status.configuredPort !== null ? (
                  <button type="button" disabled={busy} onClick={() => void change({ port: null })}>
                    {t('page.remote.portReset')}
                  </button>
                ) : null}
              </form>
            }
          >
            {portError ? (
              <p className="error" role="alert">
                {portError}
              </p>
            ) : null}
          </Row>
          <Row
            title={t('page.remote.access')}
            hint={status.mode === 'read-only' ? t('page.remote.readOnlyHint') : t('page.remote.fullHint')}
            control={
              <select
                value={status.mode === 'read-only' ? 'read-only' : 'full'}
                disabled={busy}
                onChange={(e) => void change({ mode: e.target.value })}
                data-testid="gateway-mode"
              >
                <option value="full">{t('page.remote.full')}</option>
                <option value="read-only">{t('page.remote.readOnly')}</option>
              </select>
            }
          />
          <Row
            title={t('remote.token')}
            hint={t('page.remote.tokenHint')}
            control={
              <span className="settings-inline">
                <code data-testid="gateway-token">{reveal ? token : tokenBullets(token)}</code>
                <button type="button" onClick={() => setReveal(!reveal)}>
                  {reveal ? t('page.remote.hide') : t('page.remote.reveal')}
                </button>
                <button type="button" onClick={() => void copied(token, t('page.copied'))}>
                  {t('page.copy')}
                </button>
                <button
                  type="button"
                  disabled={busy}
                  data-testid="gateway-regenerate"
                  onClick={async () => {
                    setBusy(true);
                    try {
                      const s = await regenerateGatewayToken();
                      setStatus(s ?? (await getGatewayStatus()));
                      toast.success(t('page.remote.regenerated'));
                    } catch (e) {
                      toast.error(`${t('remote.error')}: ${errorText(e)}`);
                    } finally {
                      setBusy(false);
                    }
                  }}
                >
                  {t('page.remote.regenerate')}
                </button>
              </span>
            }
          >
            <p className="muted">{t('page.remote.linkNote')}</p>
          </Row>
          {entry && shownEntry ? (
            <Row title={t('page.remote.editors')} hint={t('page.remote.editorsHint')}>
              <pre className="settings-code" data-testid="gateway-entry">
                {shownEntry}
              </pre>
              <p className="settings-inline">
                <button type="button" onClick={() => void copied(entry, t('page.copied'))}>
                  {t('page.copy')}
                </button>
                <span className="muted">{t('page.remote.editorsNote')}</span>
              </p>
            </Row>
          ) : null}
        </>
      ) : null}
    </Card>
  );
}

function CliCard() {
  const { t } = useTranslation('settings');
  const [status, setStatus] = useState<CliShimStatus | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    getCliShimStatus()
      .then((s) => live && setStatus(s))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  if (!status) return null;
  let hint: string;
  if (!status.binary) hint = t('page.cli.noBinary');
  else if (status.occupied) hint = t('page.cli.occupied');
  else if (!status.installed) hint = t('page.cli.notInstalled');
  else if (status.route === 'already-on-path') hint = t('page.cli.onPath');
  else if (status.route === 'shell-profile') hint = t('page.cli.profile', { profile: status.profile ?? '' });
  else if (status.route === 'user-environment') hint = t('page.cli.userEnv');
  else hint = t('page.cli.unreached');
  const unreached = status.binary && !status.occupied && status.installed && !['already-on-path', 'shell-profile', 'user-environment'].includes(status.route);
  return (
    <Card title={t('page.cli.title')} hint={t('page.cli.hint')} testId="cli-card">
      <Row
        title={<code>{status.shim || '~/.local/bin/tep'}</code>}
        hint={<span data-testid="cli-hint">{hint}</span>}
        control={
          <button
            type="button"
            disabled={!status.binary || status.occupied || busy}
            data-testid="cli-install"
            onClick={async () => {
              setBusy(true);
              try {
                setStatus((await installCliShim()) ?? status);
              } catch (e) {
                toast.error(`${t('page.cli.failed')}: ${errorText(e)}`);
              } finally {
                setBusy(false);
              }
            }}
          >
            {status.installed ? t('page.cli.reinstall') : t('page.cli.install')}
          </button>
        }
      >
        {unreached && status.pathHint ? (
          <p className="settings-inline">
            <code>{status.pathHint}</code>
            <button type="button" onClick={() => void copied(status.pathHint as string, t('page.copied'))}>
              {t('page.copy')}
            </button>
          </p>
        ) : null}
      </Row>
    </Card>
  );
}
