// Connectors: the catalogue of built-in entries, configured tool servers, Google Drive and
// the hosted connected services; each one's detail page; and the custom connector dialog.
// A connector reaches agents by being written into the engine's configuration.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Spinner } from '../../base/motion';
import { useTranslation, type KeysUnder } from '../../i18n';
import { useNavigate, useSearchParams } from 'react-router';
import { create } from 'zustand';
import { getClient, useEngineStore } from '../../agents/engineStore';
import { googleConnect, googleDisconnect, googleStatus, quamorConnectors, removeConfigEntry, closeAgentBrowser } from '../../bridge/commands';
import { errorText, toCloudError } from '../../bridge/errors';
import { hostCaps } from '../../bridge/host';
import { openExternal } from '../../bridge/windowHelpers';
import { toast } from '../../base/toastStore';
import { Card, Row } from './Card';
import {
  BROWSER_SERVER,
  CATALOG,
  GOOGLE_DOCS,
  HIDDEN_SERVERS,
  STATUS_KEYS,
  catalogEntry,
  checkConnectorId,
  commandLines,
  displayName,
  draftConfig,
  hostedSignInAllowed,
  serverEnabled,
  validLogoUrl,
  type ConnectorDraft,
  type ServerConfig,
} from './connectorsLogic';
import { mcpSignIn, useToolSetupStore } from './toolSetupStore';
import type { Block } from '../../agents/conversation/thread';
import { BuilderPanel, EditorTabs } from '../agents/BuilderPanel';
import { useLayoutInfo } from '../../shell/layoutInfo';
import { CONNECTOR_CONVERSATIONS } from '../history/historyLogic';
import { fetchLogo, storeLogo } from './connectorLogo';
import {
  applyConnectorProposal,
  connectorEditorContext,
  connectorMessageProposal,
  conversationOf,
  linkConversation,
  unlinkConnector,
  withoutConnectorProposal,
  type ConversationLinks,
} from './connectorProposal';

const desktopWindow = hostCaps.desktopWindow;
export const HOSTED_CACHE = 'quamor.composio-services.v1';
const HOSTED_WAIT_MS = 120000;
const HOSTED_POLL_MS = 3000;
const PENDING_POLL_MS = 2000;

interface Server {
  name: string;
  status: string;
  config?: ServerConfig;
}
interface Hosted {
  slug: string;
  name: string;
  noAuth: boolean;
}
type HostedState = { kind: 'loading' } | { kind: 'ready'; connected: string[] } | { kind: 'hidden'; note: string | null } | { kind: 'error' };

// The enabled connectors, for the sidebar column; the section keeps it current.
export const useActiveConnectors = create<{ active: { id: string; name: string }[] }>()(() => ({ active: [] }));

function readHostedCache(): Record<string, { name: string; noAuth: boolean }> {
  try {
    const v = JSON.parse(localStorage.getItem(HOSTED_CACHE) ?? '{}') as unknown;
    return v && typeof v === 'object' ? (v as Record<string, { name: string; noAuth: boolean }>) : {};
  } catch {
    return {};
  }
}

export function ConnectorsSection() {
  const { t } = useTranslation('settings', { keyPrefix: 'page' });
  const status = useEngineStore((s) => s.status);
  const generation = useToolSetupStore((s) => s.generation);
  const [params, setParams] = useSearchParams();
  const [servers, setServers] = useState<Server[]>([]);
  const [google, setGoogle] = useState<{ configured: boolean; email: string | null } | null>(null);
  const [hosted, setHosted] = useState<HostedState>({ kind: 'loading' });
  const [catalog, setCatalog] = useState<Hosted[]>([]);
  const [next, setNext] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [error, setError] = useState<string | null>(null);
  const ready = status === 'ready';

  const reload = useCallback(async () => {
    const client = getClient();
    if (!client || hostCaps.web) return;
    try {
      const [live, config] = await Promise.all([client.listMcpServers(), client.readConfig().catch(() => ({}) as Record<string, unknown>)]);
      const mcp = (config.mcp ?? {}) as Record<string, ServerConfig>;
      // A server the running engine has stopped and the configuration no longer names was
      // removed: the engine forgets it only at its next start.
      setServers(
        live
          .filter((s) => !HIDDEN_SERVERS.has(s.name) && (mcp[s.name] || s.status !== 'disabled'))
          .map((s) => ({ name: s.name, status: s.status, config: mcp[s.name] })),
      );
    } catch (e) {
      setError(errorText(e));
    }
  }, []);

  const readHosted = useCallback(async () => {
    try {
      const answer = await quamorConnectors<{ connections?: unknown }>({ action: 'status' });
      const connected = Array.isArray(answer?.connections) ? answer.connections.filter((c): c is string => typeof c === 'string') : [];
      setHosted({ kind: 'ready', connected });
      return connected;
    } catch (e) {
      const c = toCloudError(e);
      if ([401, 403, 404].includes(c.status)) {
        let note: string | null = t('connectors.hostedNeedsServer');
        if (c.code === 'connector_beta_off' && !hostCaps.web) note = null;
        else if (c.code === 'cloud_disabled') note = t('connectors.cloudDisabled');
        else if ((c.status === 401 || c.code === 'not_lab_member') && !hostCaps.web) note = t('connectors.hostedSignIn');
        setHosted({ kind: 'hidden', note });
      } else {
        setHosted({ kind: 'error' });
      }
      return null;
    }
  }, [t]);

  const readCatalog = useCallback(async (text: string, cursor: string | null) => {
    try {
      const answer = await quamorConnectors<{ items?: unknown; next?: unknown }>({ action: 'catalog', search: text, ...(cursor ? { cursor } : {}) });
      const items = (Array.isArray(answer?.items) ? answer.items : []).flatMap((raw) => {
        const o = raw as Record<string, unknown>;
        return typeof o.slug === 'string' ? [{ slug: o.slug, name: typeof o.name === 'string' ? o.name : '', noAuth: o.noAuth === true }] : [];
      });
      const cache = readHostedCache();
      for (const i of items) cache[i.slug] = { name: i.name, noAuth: i.noAuth };
      localStorage.setItem(HOSTED_CACHE, JSON.stringify(cache));
      setCatalog((had) => (cursor ? [...had, ...items] : items));
      setNext(typeof answer?.next === 'string' ? answer.next : null);
    } catch {
      // The status read already tells why the hosted list is not shown.
    }
  }, []);

  useEffect(() => {
    if (ready) void reload();
  }, [ready, reload, generation]);
  // A server the engine is still starting is read again until it settles.
  const settling = servers.some((s) => s.status === 'pending');
  useEffect(() => {
    if (!settling || !ready) return;
    const timer = setInterval(() => void reload(), PENDING_POLL_MS);
    return () => clearInterval(timer);
  }, [settling, ready, reload]);
  useEffect(() => {
    if (hostCaps.web) return;
    googleStatus()
      .then(setGoogle)
      .catch(() => setGoogle({ configured: false, email: null }));
  }, [generation]);
  useEffect(() => {
    void readHosted();
    const onFocus = () => void readHosted();
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [readHosted]);
  useEffect(() => {
    if (hosted.kind !== 'ready') return;
    const timer = setTimeout(() => void readCatalog(search, null), search ? 200 : 0);
    return () => clearTimeout(timer);
  }, [hosted.kind, search, readCatalog]);

  const hostedConnected = hosted.kind === 'ready' ? hosted.connected : [];
  const googleActive = !!google?.email && hostedConnected.length === 0;
  useEffect(() => {
    const active = [
      ...servers.filter((s) => serverEnabled(s.status, s.config)).map((s) => s.name),
      ...(googleActive ? [GOOGLE_DOCS] : []),
      ...hostedConnected.map((slug) => `composio:${slug}`),
    ].map((id) => ({ id, name: displayName(id, readHostedCache()[id.replace(/^composio:/, '')]?.name) }));
    useActiveConnectors.setState({ active: active.sort((a, b) => a.name.localeCompare(b.name)) });
  }, [servers, googleActive, hostedConnected]);

  const selected = params.get('connector');
  const view = params.get('view');
  const open = (id: string) => setParams({ connector: id, view: 'catalog' });
  const back = () => setParams({});

  if (view === 'create' && !hostCaps.web) {
    return <ConnectorDialog existing={servers.map((s) => s.name)} editing={null} onClose={back} onSaved={() => void reload().then(back)} />;
  }
  if (selected) {
    return (
      <ConnectorDetail
        id={selected}
        server={servers.find((s) => s.name === selected)}
        google={google}
        hostedConnected={hostedConnected}
        fromCatalog={view === 'catalog'}
        onBack={back}
        reload={async () => {
          await reload();
          await readHosted();
          if (!hostCaps.web) setGoogle(await googleStatus().catch(() => google));
        }}
        waitHosted={async (slug) => {
          const end = Date.now() + HOSTED_WAIT_MS;
          while (Date.now() < end) {
            await new Promise((r) => setTimeout(r, HOSTED_POLL_MS));
            if ((await readHosted())?.includes(slug)) return;
          }
        }}
        existing={servers.map((s) => s.name)}
      />
    );
  }

  const needle = search.trim().toLowerCase();
  const matches = (id: string, description: string) => !needle || [displayName(id), id, description].some((text) => text.toLowerCase().includes(needle));
  const configured = new Set(servers.map((s) => s.name));
  const builtIns = ready && !hostCaps.web ? CATALOG.filter((e) => (e.kind !== 'managed' || desktopWindow) && !configured.has(e.id)) : [];
  const googleCard = ready && !hostCaps.web && google?.configured && !hostedConnected.includes('googledrive');
  const cards: { id: string; description: string; state: string | null; dim: boolean }[] = [
    ...builtIns.map((e) => ({ id: e.id, description: describe(e.id, t), state: null, dim: false })),
    ...(googleCard
      ? [{ id: GOOGLE_DOCS, description: t('connectors.googleDocsDescription'), state: google?.email ? t('connectors.status.connected') : null, dim: false }]
      : []),
    ...(ready && !hostCaps.web
      ? servers.map((s) => ({ id: s.name, description: describe(s.name, t), state: statusLabel(s.status, t), dim: !serverEnabled(s.status, s.config) }))
      : []),
  ].filter((c) => matches(c.id, c.description));
  const hostedCards = hosted.kind === 'ready' ? orderHosted(catalog, hostedConnected, !!needle) : [];

  return (
    <>
      {error ? (
        <p className="error" role="alert">
          {error}
        </p>
      ) : null}
      {!ready && !hostCaps.web ? <p className="muted">{t('connectors.noRuntime')}</p> : null}
      {hostCaps.web && hosted.kind !== 'ready' ? null : (
        <Card
          title={t('connectors.catalog')}
          testId="connector-catalog"
          action={
            !hostCaps.web && ready ? (
              <button type="button" data-testid="connector-create" data-tour="connectors-add" onClick={() => setParams({ view: 'create' })}>
                {t('connectors.create')}
              </button>
            ) : undefined
          }
        >
          <input
            type="search"
            maxLength={150}
            value={search}
            placeholder={t('connectors.search')}
            aria-label={t('connectors.search')}
            data-testid="connector-search"
            onChange={(e) => setSearch(e.target.value)}
          />
          <div className="connector-grid">
            {cards.map((c) => (
              <button
                key={c.id}
                type="button"
                className={`connector-card ${c.dim ? 'dim' : ''}`}
                data-testid={`connector-card-${c.id}`}
                onClick={() => open(c.id)}
              >
                <span className="connector-name">{displayName(c.id)}</span>
                {c.state ? <span className="settings-badge">{c.state}</span> : null}
                <span className="muted connector-desc">{c.description}</span>
              </button>
            ))}
            {hostedCards.map((h) => (
              <button
                key={h.slug}
                type="button"
                className="connector-card"
                data-testid={`connector-card-composio:${h.slug}`}
                onClick={() => open(`composio:${h.slug}`)}
              >
                <span className="connector-name">{displayName(`composio:${h.slug}`, h.name)}</span>
                <span className="settings-badge">Composio</span>
                {hostedConnected.includes(h.slug) ? (
                  <span className="settings-badge">{t('connectors.status.connected')}</span>
                ) : h.noAuth ? (
                  <span className="settings-badge">{t('connectors.noAccount')}</span>
                ) : null}
              </button>
            ))}
          </div>
          {needle && !cards.length && !hostedCards.length ? <p className="muted">{t('connectors.noMatch')}</p> : null}
          {next ? (
            <button type="button" onClick={() => void readCatalog(search, next)}>
              {t('connectors.more')}
            </button>
          ) : null}
          {hosted.kind === 'hidden' && hosted.note ? <p className="muted">{hosted.note}</p> : null}
          {hosted.kind === 'error' ? (
            <p className="error">
              {t('connectors.unreachable')}{' '}
              <button type="button" onClick={() => void readHosted()}>
                {t('connectors.retry')}
              </button>
            </p>
          ) : null}
        </Card>
      )}
    </>
  );
}

type T = (key: KeysUnder<'settings:page.'>, options?: Record<string, unknown>) => string;

function describe(id: string, t: T): string {
  if (id === 'elabftw') return t('connectors.elabDescription');
  if (id === 'jupyter') return t('connectors.jupyterDescription');
  if (id === BROWSER_SERVER) return t('browser.hint');
  if (id === GOOGLE_DOCS) return t('connectors.googleDocsDescription');
  return catalogEntry(id)?.description ?? t('connectors.customDescription');
}

function statusLabel(status: string, t: T): string {
  const key = STATUS_KEYS[status];
  return key ? t(`connectors.status.${key}`) : status;
}

// Without a search the connected services come first.
function orderHosted(items: Hosted[], connected: string[], searching: boolean): Hosted[] {
  if (searching) return items;
  const listed = new Set(items.map((i) => i.slug));
  const cache = readHostedCache();
  const extra = connected.filter((s) => !listed.has(s)).map((slug) => ({ slug, name: cache[slug]?.name ?? '', noAuth: cache[slug]?.noAuth ?? false }));
  const all = [...extra, ...items];
  return [...all.filter((i) => connected.includes(i.slug)), ...all.filter((i) => !connected.includes(i.slug))];
}

function ConnectorDetail({
  id,
  server,
  google,
  hostedConnected,
  fromCatalog,
  onBack,
  reload,
  waitHosted,
  existing,
}: {
  id: string;
  server: Server | undefined;
  google: { configured: boolean; email: string | null } | null;
  hostedConnected: string[];
  fromCatalog: boolean;
  onBack(): void;
  reload(): Promise<void>;
  waitHosted(slug: string): Promise<void>;
  existing: string[];
}) {
  const { t } = useTranslation('settings', { keyPrefix: 'page' });
  const navigate = useNavigate();
  const reconnect = useEngineStore((s) => s.reconnect);
  const setup = useToolSetupStore();
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [key, setKey] = useState('');
  const [instance, setInstance] = useState('');
  const [editing, setEditing] = useState(false);
  const entry = catalogEntry(id);
  const hostedSlug = id.startsWith('composio:') ? id.slice('composio:'.length) : null;

  const act = async (label: string, work: () => Promise<void>) => {
    setBusy(label);
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
      await reload();
    }
  };

  const backLink = (
    <button type="button" className="link" data-testid="connector-back" onClick={onBack}>
      {fromCatalog ? t('connectors.backAll') : t('connectors.back')}
    </button>
  );

  if (editing && server?.config) {
    const cfg = server.config;
    return (
      <ConnectorDialog
        existing={existing}
        editing={{ name: id, type: cfg.type, command: cfg.command ?? [], url: cfg.url ?? '', enabled: cfg.enabled !== false }}
        onClose={() => setEditing(false)}
        onSaved={() => void reload().then(() => setEditing(false))}
      />
    );
  }

  if (hostedSlug) {
    const cache = readHostedCache()[hostedSlug];
    const name = displayName(id, cache?.name);
    const connected = hostedConnected.includes(hostedSlug);
    const connect = () =>
      act('connect', async () => {
        // In a browser the tab opens before the request, so no pop-up blocker stops it.
        const tab = hostCaps.web ? window.open('', '_blank') : null;
        try {
          const answer = await quamorConnectors<{ url?: unknown }>({ action: 'connect', provider: hostedSlug });
          if (!hostedSignInAllowed(answer?.url)) throw new Error('sign-in address refused');
          if (tab) tab.location.href = answer.url as string;
          else openExternal(answer.url as string);
        } catch (e) {
          tab?.close();
          throw new Error(toCloudError(e).status === 422 ? t('connectors.hostedRefused', { service: name }) : t('connectors.unreachable'));
        }
        await waitHosted(hostedSlug);
      });
    return (
      <Card title={name} testId="connector-detail" action={backLink}>
        <p>{cache?.noAuth ? t('connectors.hostedNoAccount', { service: name }) : t('connectors.hostedIntro', { service: name })}</p>
        <Row
          title={t('connectors.statusTitle')}
          hint={connected ? t('connectors.status.connected') : cache?.noAuth ? t('connectors.noAccount') : t('connectors.status.needsAuth')}
          control={
            connected ? (
              <button
                type="button"
                disabled={!!busy}
                onClick={() => void act('disconnect', () => quamorConnectors({ action: 'disconnect', provider: hostedSlug }))}
              >
                {t('connectors.disconnect')}
              </button>
            ) : cache?.noAuth ? undefined : (
              <button type="button" disabled={!!busy} onClick={() => void connect()}>
                {busy === 'connect' ? t('connectors.waitingSignIn') : t('connectors.connect')}
              </button>
            )
          }
        />
        {error ? <p className="error">{error}</p> : null}
      </Card>
    );
  }

  const setupRunning = setup.connectorId === id || (id === 'jupyter' && setup.jupyterBusy);
  const progress = setupRunning ? (
    <p className="muted" data-testid="connector-progress">
      <Spinner className="spinner" aria-hidden="true" /> {setup.line ?? t('connectors.startingDownload')}
    </p>
  ) : null;

  return (
    <Card title={displayName(id)} hint={describe(id, t)} testId="connector-detail" action={backLink}>
      {entry?.docs && id !== 'elabftw' ? (
        <p>
          <a href={entry.docs} onClick={(e) => (e.preventDefault(), openExternal(entry.docs ?? ''))}>
            {t('connectors.docs')}
          </a>
        </p>
      ) : null}
      {id === GOOGLE_DOCS && google?.configured ? (
        <Row
          title={google.email ? t('connectors.googleConnected', { email: google.email }) : t('connectors.googleIntro')}
          control={
            google.email ? (
              <button type="button" disabled={!!busy} onClick={() => void act('google', () => googleDisconnect())}>
                {t('connectors.disconnect')}
              </button>
            ) : (
              <button
                type="button"
                disabled={!!busy}
                onClick={() =>
                  void act('google', async () => {
                    try {
                      await googleConnect();
                    } catch (e) {
                      throw new Error(googleConnectText(e, t));
                    }
                  })
                }
              >
                {t('connectors.googleConnect')}
              </button>
            )
          }
        />
      ) : null}
      {server ? (
        <>
          <Row title={t('connectors.statusTitle')} control={<span data-testid="connector-status">{statusLabel(server.status, t)}</span>} />
          {server.config?.type === 'remote' ? <Row title={t('connectors.serverUrl')} hint={<code>{server.config.url}</code>} /> : null}
          {server.config?.type === 'local' && id !== 'elabftw' ? (
            <Row title={t('connectors.launchCommand')} hint={<code data-testid="connector-command">{(server.config.command ?? []).join(' ')}</code>} />
          ) : null}
          {server.status === 'failed' ? <p className="error">{t('connectors.couldNotConnect')}</p> : null}
          <div className="settings-inline">
            <button
              type="button"
              data-testid="connector-remove"
              disabled={!!busy}
              onClick={() =>
                void act('remove', async () => {
                  if (id === BROWSER_SERVER) await closeAgentBrowser();
                  await getClient()
                    ?.setMcpEnabled(id, server.config ?? { type: 'local' }, false)
                    .catch(() => undefined);
                  await removeConfigEntry('mcp', id);
                  storeLogo(id, null);
                  writeLinks(unlinkConnector(readLinks(), id));
                  await reconnect();
                  onBack();
                })
              }
            >
              {t('connectors.remove')}
            </button>
            {server.config?.type === 'remote' && server.status === 'needs_auth' ? (
              <>
                <button type="button" disabled={!!busy} onClick={() => void act('refresh', async () => undefined)}>
                  {t('connectors.refresh')}
                </button>
                <button type="button" disabled={!!busy} onClick={() => void act('signIn', () => mcpSignIn(id))}>
                  {busy === 'signIn' ? t('connectors.waitingBrowser') : t('connectors.signIn')}
                </button>
              </>
            ) : null}
            {id === BROWSER_SERVER ? (
              <button type="button" onClick={() => void navigate('/settings/browser')}>
                {t('connectors.configureBrowser')}
              </button>
            ) : null}
            {!entry && id !== BROWSER_SERVER && desktopWindow && server.config ? (
              <button type="button" data-testid="connector-edit" onClick={() => setEditing(true)}>
                {t('connectors.edit')}
              </button>
            ) : null}
            {server.config ? (
              <button
                type="button"
                data-testid="connector-toggle"
                disabled={!!busy}
                onClick={() =>
                  void act('toggle', async () => {
                    const client = getClient();
                    if (!client || !server.config) throw new Error(t('connectors.noRuntime'));
                    const enabled = !serverEnabled(server.status, server.config);
                    await client.setMcpEnabled(id, server.config, enabled);
                  })
                }
              >
                {serverEnabled(server.status, server.config) ? t('connectors.disable') : t('connectors.enable')}
              </button>
            ) : null}
          </div>
        </>
      ) : entry ? (
        <>
          {entry.installNote ? <p className="muted">{entry.installNote}</p> : null}
          {entry.kind === 'managed' ? (
            <form
              className="settings-form"
              onSubmit={(e) => {
                e.preventDefault();
                void setup.enableConnector(id, key, instance);
              }}
            >
              <label>
                {t('connectors.elabInstance')}
                <input type="url" value={instance} placeholder="https://elab.example.org" onChange={(e) => setInstance(e.target.value)} />
              </label>
              <label>
                {t('connectors.elabKey')}
                <input type="password" value={key} onChange={(e) => setKey(e.target.value)} />
              </label>
              <button type="submit" disabled={!instance.trim() || !key || setupRunning}>
                {setupRunning ? t('connectors.settingUpButton') : t('connectors.connect')}
              </button>
            </form>
          ) : entry.kind === 'jupyter' ? (
            <button type="button" disabled={setup.jupyterBusy} onClick={() => void setup.enableJupyter()}>
              {setupRunning ? t('connectors.settingUpButton') : t('connectors.jupyterEnable')}
            </button>
          ) : (
            <>
              {entry.keyVar ? (
                <label className="settings-form">
                  {entry.keyVar}
                  <input type="password" value={key} onChange={(e) => setKey(e.target.value)} data-testid="connector-key" />
                  {entry.keyPage ? (
                    <a href={entry.keyPage} onClick={(e) => (e.preventDefault(), openExternal(entry.keyPage ?? ''))}>
                      {entry.keyRequired ? t('connectors.learnMore') : t('connectors.freeKey')}
                    </a>
                  ) : null}
                </label>
              ) : null}
              <button
                type="button"
                data-testid="connector-enable"
                disabled={setupRunning || setup.connectorId !== null || (!!entry.keyVar && !key && entry.kind !== 'remote')}
                onClick={() => void setup.enableConnector(id, key || undefined)}
              >
                {setupRunning ? t('connectors.settingUpButton') : t('connectors.enable')}
              </button>
            </>
          )}
          {progress}
        </>
      ) : null}
      {error ? (
        <p className="error" role="alert">
          {error}
        </p>
      ) : null}
    </Card>
  );
}

function googleConnectText(error: unknown, t: T): string {
  const c = toCloudError(error);
  if (c.code === 'google_scope_missing') return t('connectors.googleScope');
  if (c.code === 'google_not_configured' || c.code === 'google_unreachable') return c.message;
  return t('connectors.googleRefused');
}

// The builder conversations of the connector dialog (hidden from the History screen).
function readLinks(): ConversationLinks {
  try {
    const v = JSON.parse(localStorage.getItem(CONNECTOR_CONVERSATIONS) ?? '{}') as unknown;
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as ConversationLinks) : {};
  } catch {
    return {};
  }
}
function writeLinks(links: ConversationLinks): void {
  try {
    localStorage.setItem(CONNECTOR_CONVERSATIONS, JSON.stringify(links));
  } catch {
    // A refused storage only loses the link; the conversation itself stays.
  }
}

type LogoState = 'none' | 'loading' | 'found' | 'standard';

// The custom connector form: name, logo, connection type, server URL or launch command, and
// beside it the connector builder's conversation when the builder is available.
function ConnectorDialog({
  existing,
  editing,
  onClose,
  onSaved,
}: {
  existing: string[];
  editing: (ConnectorDraft & { enabled: boolean }) | null;
  onClose(): void;
  onSaved(): void;
}) {
  const { t } = useTranslation('settings', { keyPrefix: 'page' });
  const ready = useEngineStore((s) => s.status === 'ready');
  const builder = useEngineStore((s) => desktopWindow && s.catalog.agents.some((a) => a.id === 'connector-builder'));
  // Once shown, the builder stays for the life of the dialog.
  const [withBuilder, setWithBuilder] = useState(builder);
  useEffect(() => {
    if (builder) setWithBuilder(true);
  }, [builder]);
  const start: ConnectorDraft = editing
    ? { name: editing.name, type: editing.type, command: editing.command, url: editing.url }
    : { name: '', type: 'local', command: [], url: '' };
  const [name, setName] = useState(start.name);
  const [type, setType] = useState<'local' | 'remote'>(start.type);
  const [url, setUrl] = useState(start.url);
  const [commandText, setCommandText] = useState(start.command.join('\n'));
  const [logoUrl, setLogoUrl] = useState<string | undefined>(undefined);
  const [logo, setLogo] = useState<{ url: string; data: string | null } | null>(null);
  const [logoState, setLogoState] = useState<LogoState>('none');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const draft = useMemo<ConnectorDraft>(
    () => ({ name, type, url, command: commandLines(commandText), ...(logoUrl !== undefined ? { logoUrl } : {}) }),
    [name, type, url, commandText, logoUrl],
  );
  const config = draftConfig(draft);
  const changed = JSON.stringify(draft) !== JSON.stringify(start);

  // The logo of the draft's address, fetched once per address with the standard icon as the
  // fallback.
  useEffect(() => {
    if (!logoUrl) {
      setLogoState('none');
      setLogo(null);
      return;
    }
    if (!validLogoUrl(logoUrl)) {
      setLogoState('standard');
      setLogo({ url: logoUrl, data: null });
      return;
    }
    let live = true;
    setLogoState('loading');
    void fetchLogo(logoUrl).then((data) => {
      if (!live) return;
      setLogo({ url: logoUrl, data });
      setLogoState(data ? 'found' : 'standard');
    });
    return () => {
      live = false;
    };
  }, [logoUrl]);

  // The live editor protocol, as in the agent editor.
  const formRef = useRef(draft);
  formRef.current = draft;
  const live = useRef<{ revision: string | null; baseline: ConnectorDraft; applied: Set<string> }>({ revision: null, baseline: draft, applied: new Set() });
  const [builderStatus, setBuilderStatus] = useState<string | null>(null);
  const [builderWorking, setBuilderWorking] = useState(false);
  const phone = useLayoutInfo().narrow;
  const [tab, setTab] = useState<0 | 1>(0);
  const conversation = useMemo(() => (editing ? conversationOf(readLinks(), editing.name) : null), [editing]);
  const [sessionId, setSessionId] = useState<string | null>(conversation);
  const onBuilderSend = useCallback((revision: string) => {
    live.current.revision = revision;
    live.current.baseline = { ...formRef.current, command: [...formRef.current.command] };
    setBuilderStatus(null);
  }, []);
  const onBuilderBlocks = useCallback(
    (blocks: readonly Block[], info: { fenced: boolean; running: boolean }) => {
      const state = live.current;
      if (state.revision === null) return;
      blocks.forEach((b, i) => {
        const proposal =
          b.kind === 'connectorProposal'
            ? { id: b.callId, revision: b.revision, draft: b.draft }
            : info.fenced && !info.running && b.kind === 'agent'
              ? connectorMessageProposal(b.markdown, state.revision!, i)
              : null;
        if (!proposal) return;
        const out = applyConnectorProposal(proposal, {
          form: formRef.current,
          baseline: state.baseline,
          revision: state.revision,
          applied: state.applied,
          editing: !!editing,
        });
        if (out.kind !== 'applied') return;
        state.applied.add(proposal.id);
        state.baseline = out.baseline;
        formRef.current = out.form;
        setName(out.form.name);
        setType(out.form.type);
        setUrl(out.form.url);
        setCommandText(out.form.command.join('\n'));
        setLogoUrl(out.form.logoUrl);
        setBuilderStatus(t('connectorBuilder.updated'));
      });
    },
    [editing, t],
  );
  const drawBuilderBlock = useCallback((b: Block, _i: number, fenced: boolean): Block | null => {
    if (b.kind === 'builderProposal' || b.kind === 'connectorProposal') return null;
    if (fenced && b.kind === 'agent') {
      const rest = withoutConnectorProposal(b.markdown);
      return rest === null ? null : { ...b, markdown: rest };
    }
    return b;
  }, []);
  const onCreated = useCallback(
    (id: string) => {
      setSessionId(id);
      writeLinks(linkConversation(readLinks(), id, editing?.name ?? ''));
    },
    [editing],
  );

  const close = () => {
    if (builderWorking) return;
    if (changed && !window.confirm(`${t('connectors.discardTitle')}\n${t('connectors.discardBody')}`)) return;
    onClose();
  };

  const save = async () => {
    setError(null);
    const id = checkConnectorId(name, existing, editing ? editing.name : null);
    if (!id.ok || !config || !name.trim()) {
      setError(id.ok || id.reason === 'empty' ? t('connectors.invalid') : t('connectors.duplicate'));
      return;
    }
    const client = getClient();
    if (!client) return;
    setSaving(true);
    try {
      const entry = editing ? { ...config, enabled: editing.enabled } : config;
      // A changed connection type replaces the old entry, which comes back when adding fails.
      const replaced = editing && editing.type !== type;
      if (replaced) await removeConfigEntry('mcp', id.id);
      try {
        await client.addMcpServer(id.id, entry);
      } catch (e) {
        if (replaced && editing)
          await client.addMcpServer(id.id, { type: editing.type, command: editing.command, url: editing.url, enabled: editing.enabled }).catch(() => undefined);
        throw e;
      }
      // The fetched logo is kept for a new connector or a changed logo.
      if (!editing || logoUrl !== undefined) storeLogo(id.id, logoUrl && logo?.url === logoUrl ? logo.data : null);
      if (sessionId) writeLinks(linkConversation(readLinks(), sessionId, id.id));
      toast.success(t('connectors.added', { name: id.id }));
      onSaved();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const logoText = {
    none: null,
    loading: t('connectorBuilder.logoLoading'),
    found: t('connectorBuilder.logoFound'),
    standard: t('connectorBuilder.logoStandard'),
  }[logoState];
  const form = (
    <Card
      title={editing ? t('connectors.editTitle') : t('connectors.create')}
      hint={withBuilder ? t('connectorBuilder.hint') : `${t('connectors.dialogHintNoBuilder')} ${t('connectors.builderUnavailable')}`}
      testId="connector-dialog"
    >
      <form
        className="settings-form"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <label>
          {t('connectors.name')}
          <input type="text" maxLength={100} value={name} disabled={!!editing} onChange={(e) => setName(e.target.value)} data-testid="connector-name" />
        </label>
        <label>
          {t('connectorBuilder.logoUrl')}
          <input
            type="url"
            value={logoUrl ?? ''}
            placeholder="https://cdn.vendor.com/logo.png"
            onChange={(e) => setLogoUrl(e.target.value === '' ? undefined : e.target.value)}
            data-testid="connector-logo-url"
          />
        </label>
        {logoText ? (
          <div className="settings-inline" data-testid="connector-logo-state">
            {logo?.data && logoState === 'found' ? <img src={logo.data} alt="" width={24} height={24} /> : null}
            <span className="muted">{logoText}</span>
            <button type="button" className="link" onClick={() => setLogoUrl('')}>
              {t('connectorBuilder.logoRemove')}
            </button>
          </div>
        ) : null}
        <label>
          {t('connectors.type')}
          <select value={type} onChange={(e) => setType(e.target.value as 'local' | 'remote')} data-testid="connector-type">
            <option value="local">local</option>
            <option value="remote">remote</option>
          </select>
        </label>
        {type === 'remote' ? (
          <label>
            {t('connectors.serverUrl')}
            <input type="url" value={url} placeholder="https://tools.example.org/mcp" onChange={(e) => setUrl(e.target.value)} data-testid="connector-url" />
          </label>
        ) : (
          <label>
            {t('connectors.launchCommand')}
            <textarea
              rows={4}
              className="mono"
              value={commandText}
              placeholder={'npx\n-y\n@vendor/mcp-server'}
              onChange={(e) => setCommandText(e.target.value)}
              data-testid="connector-command-field"
            />
            <span className="muted">{t('connectors.commandHint')}</span>
          </label>
        )}
        {error ? (
          <p className="error" role="alert">
            {error}
          </p>
        ) : null}
        <div className="settings-inline">
          <button type="button" onClick={close} disabled={builderWorking}>
            {t('connectors.cancel')}
          </button>
          <button type="submit" disabled={!ready || saving || builderWorking || !name.trim() || !config} data-testid="connector-save">
            {editing ? t('connectors.save') : t('connectors.add')}
          </button>
        </div>
      </form>
    </Card>
  );
  if (!withBuilder) return form;
  return (
    <div className="settings-connector-dialog with-builder">
      {phone ? <EditorTabs tab={tab} onTab={setTab} labels={[t('connectorBuilder.tabConfig'), t('connectorBuilder.title')]} /> : null}
      <div hidden={phone && tab === 1}>{form}</div>
      <div hidden={phone && tab === 0}>
        <BuilderPanel
          kind="connector"
          jobAgent="connector-builder"
          sessionId={conversation}
          texts={{
            title: t('connectorBuilder.title'),
            greeting: t('connectorBuilder.greeting'),
            intro: t('connectorBuilder.intro'),
            placeholder: t('connectorBuilder.placeholder'),
            working: t('connectorBuilder.working'),
          }}
          contextFor={(revision, fenced) => connectorEditorContext(revision, formRef.current, fenced)}
          onSend={onBuilderSend}
          onCreated={onCreated}
          onBlocks={onBuilderBlocks}
          draw={drawBuilderBlock}
          status={builderStatus}
          onWorking={setBuilderWorking}
        />
      </div>
    </div>
  );
}

// The sidebar column while Connectors is open: the catalogue and the active connectors.
export function ConnectorsColumn() {
  const { t } = useTranslation('settings', { keyPrefix: 'page' });
  const active = useActiveConnectors((s) => s.active);
  const [, setParams] = useSearchParams();
  return (
    <div className="settings-connectors-column" data-testid="connectors-column">
      <button type="button" className="link" onClick={() => setParams({})}>
        {t('connectors.catalogLink')}
      </button>
      <div className="muted settings-column-title">{t('connectors.active')}</div>
      {active.length ? (
        active.map((a) => (
          <button key={a.id} type="button" className="link" onClick={() => setParams({ connector: a.id })}>
            {a.name}
          </button>
        ))
      ) : (
        <p className="muted">{t('connectors.noActive')}</p>
      )}
    </div>
  );
}
