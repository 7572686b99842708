// Browser: the engine's browser-control tool server, which runs the browser-automation
// program through this executable's confining proxy, and the browser the person installed.
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from '../../i18n';
import { getClient, useEngineStore } from '../../agents/engineStore';
import {
  agentBrowserBin,
  agentBrowserProfiles,
  browserMcpBin,
  detectChrome,
  detectUserBrowser,
  getProxySetting,
  setupBrowserChrome,
} from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { toast } from '../../base/toastStore';
import { Card, Row, Switch } from './Card';
import {
  BROWSER_KINDS,
  BROWSER_SERVER,
  PRIVATE_BROWSER,
  browserConfig,
  browserInitial,
  serverEnabled,
  type BrowserOptions,
  type ServerConfig,
} from './connectorsLogic';
import { useToolSetupStore } from './toolSetupStore';

export function BrowserSection() {
  const { t } = useTranslation('settings', { keyPrefix: 'page' });
  const ready = useEngineStore((s) => s.status === 'ready');
  return (
    <>
      <Card title={t('browser.title')} hint={t('browser.hint')} testId="browser-card">
        {ready ? <BrowserBody /> : <p className="muted">{t('connectors.noRuntime')}</p>}
      </Card>
      <UserBrowserCard />
    </>
  );
}

function BrowserBody() {
  const { t } = useTranslation('settings', { keyPrefix: 'page' });
  const setup = useToolSetupStore();
  const [profiles, setProfiles] = useState<{ name: string; directory: string }[]>([]);
  const [detected, setDetected] = useState<{ path: string; kind: string } | null | undefined>(undefined);
  const [enabled, setEnabled] = useState(false);
  const [options, setOptions] = useState<BrowserOptions | null>(null);
  const [domainsText, setDomainsText] = useState('');
  const [downloading, setDownloading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const load = useCallback(async () => {
    const client = getClient();
    const [found, listed, live, config] = await Promise.all([
      detectChrome(),
      agentBrowserProfiles(),
      client?.listMcpServers().catch(() => []) ?? [],
      client?.readConfig().catch(() => ({}) as Record<string, unknown>) ?? ({} as Record<string, unknown>),
    ]);
    const entry = ((config.mcp ?? {}) as Record<string, ServerConfig>)[BROWSER_SERVER];
    const status = live.find((s) => s.name === BROWSER_SERVER)?.status;
    setDetected(found);
    setProfiles(listed);
    setEnabled(!!entry && serverEnabled(status ?? 'unknown', entry));
    const initial = browserInitial(entry, !!found);
    setOptions(initial);
    setDomainsText(initial.domains.join('\n'));
  }, []);
  useEffect(() => {
    void load();
  }, [load, setup.generation]);

  if (!options || detected === undefined) return <p className="muted">{t('browser.checking')}</p>;
  const update = (patch: Partial<BrowserOptions>) => setOptions({ ...options, ...patch });
  const profile = profiles.find((p) => p.directory === options.profile);
  const hint =
    options.profile === PRIVATE_BROWSER ? t('browser.privateHint') : profile ? t('browser.profileHint', { name: profile.name }) : t('browser.isolatedHint');
  const busy = setup.browserBusy;

  const enable = async () => {
    setError(null);
    const domains = domainsText
      .split('\n')
      .map((d) => d.trim())
      .filter(Boolean);
    try {
      const [proxyProgram, browserProgram, proxy] = await Promise.all([browserMcpBin(), agentBrowserBin(), getProxySetting().catch(() => null)]);
      const built = browserConfig({ ...options, domains }, { proxy: proxyProgram, browser: browserProgram }, detected?.path ?? null, proxy?.effective || null);
      if (!built.ok) {
        setError(built.error);
        return;
      }
      await setup.enableBrowser(built.config);
    } catch (e) {
      toast.error(t('browser.failed', { message: errorText(e) }));
    }
  };

  return (
    <>
      <Row
        title={t('browser.browseAs')}
        hint={
          <>
            {hint} {detected ? `${t('browser.using')}: ${BROWSER_KINDS[detected.kind] ?? detected.kind}` : t('browser.noChrome')}
          </>
        }
        control={
          <select value={options.profile} onChange={(e) => update({ profile: e.target.value })} data-testid="browser-profile">
            {detected ? <option value="">{t('browser.isolated')}</option> : null}
            {detected
              ? profiles.map((p) => (
                  <option key={p.directory} value={p.directory}>
                    {p.name} · {p.directory}
                  </option>
                ))
              : null}
            <option value={PRIVATE_BROWSER}>{t('browser.private')}</option>
          </select>
        }
      >
        {options.profile === PRIVATE_BROWSER ? (
          <button
            type="button"
            disabled={downloading}
            onClick={() => {
              setDownloading(true);
              setupBrowserChrome()
                .then(async () => {
                  toast.success(t('browser.downloaded'));
                  setDetected(await detectChrome());
                })
                .catch((e) => toast.error(e))
                .finally(() => setDownloading(false));
            }}
          >
            {t('browser.download')}
          </button>
        ) : null}
      </Row>
      <Row
        title={t('browser.capabilities')}
        control={
          <select value={options.tools} onChange={(e) => update({ tools: e.target.value as BrowserOptions['tools'] })} data-testid="browser-tools">
            <option value="core">{t('browser.toolsCore')}</option>
            <option value="core,network">{t('browser.toolsNetwork')}</option>
            <option value="all">{t('browser.toolsAll')}</option>
          </select>
        }
      />
      <Row title={t('browser.domains')} hint={t('browser.domainsHint')}>
        <textarea rows={3} className="mono" value={domainsText} onChange={(e) => setDomainsText(e.target.value)} data-testid="browser-domains" />
      </Row>
      <Row
        title={t('browser.headed')}
        control={<Switch on={options.headed} label={t('browser.headed')} onChange={(v) => update({ headed: v })} testId="browser-headed" />}
      />
      <Row
        title={<span data-testid="browser-status">{enabled ? t('browser.on') : t('browser.off')}</span>}
        hint={busy ? (setup.line ?? t('connectors.startingDownload')) : undefined}
        control={
          <span className="settings-inline">
            {enabled ? (
              <button type="button" disabled={busy} onClick={() => void setup.disableBrowser()} data-testid="browser-disable">
                {t('connectors.disable')}
              </button>
            ) : null}
            <button type="button" disabled={busy} onClick={() => void enable()} data-testid="browser-enable">
              {busy ? t('connectors.settingUpButton') : enabled ? t('browser.apply') : t('connectors.enable')}
            </button>
          </span>
        }
      />
      {error ? (
        <p className="error" role="alert" data-testid="browser-error">
          {error}
        </p>
      ) : null}
    </>
  );
}

function UserBrowserCard() {
  const { t } = useTranslation('settings', { keyPrefix: 'page' });
  const [found, setFound] = useState<{ command?: string | null; appPath?: string | null } | null>(null);
  useEffect(() => {
    detectUserBrowser()
      .then(setFound)
      .catch(() => setFound(null));
  }, []);
  if (!found) return null;
  return (
    <Card title={t('browser.userTitle')}>
      <Row title="ego lite" hint={found.command ? t('browser.userReady') : t('browser.userMissing')}>
        <p className="muted">{t('browser.userTradeoff')}</p>
        <pre className="mono">{found.command ?? found.appPath ?? ''}</pre>
      </Row>
    </Card>
  );
}
