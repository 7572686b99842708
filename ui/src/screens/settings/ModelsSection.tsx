// Models: which of the engine's models the chat menus show and how (the agent blocks and
// "Selected models"), the engine's connected providers with their removal, adding one from
// the engine's catalogue, and the custom endpoint form (fetching the endpoint's models,
// adding it under an id of its own).
import { useCallback, useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { useTranslation } from '../../i18n';
import { debugLog, getClient, useEngineStore } from '../../agents/engineStore';
import { importOpenCodeLogin, probeEndpointModels, removeConfigEntry } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { hostCaps } from '../../bridge/host';
import { toast } from '../../base/toastStore';
import { Card, Dot, Row } from './Card';
import { checkEndpointId } from './settingsLogic';
import { customProviderIds, oneAtATime, restartEngine, settleDefault } from './providerChanges';
import { ProviderAdd, type ProviderCatalogue } from './ProviderAdd';
import {
  PALETTE,
  catalogueModels,
  defaultColor,
  moved,
  shownModels,
  withColor,
  withHidden,
  writeModelAppearance,
  type CatalogueModel,
  type ModelSource,
} from './modelAppearance';
import { useModelAppearance } from '../../live/composer/useModelAppearance';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { useCloudStore } from '../../agents/cloudStore';
import { accountAgentId } from '../../agents/acp/accounts';
import { ACCOUNT_KINDS, accountModels } from './accountBlockLogic';
import { AccountRows, useAccountViews } from './AccountBlocks';
import { DefaultModelCard } from './DefaultModelCard';

const STYLES = { openai: '@ai-sdk/openai-compatible', anthropic: '@ai-sdk/anthropic' } as const;
type Style = keyof typeof STYLES;

export function ModelsSection() {
  const { t } = useTranslation('settings');
  const status = useEngineStore((s) => s.status);
  // On the desktop the engine's own providers are managed only while the cloud is off;
  // with it on, models come through the cloud relay.
  const cloudOff = useCloudStore((s) => s.cloudEnabled === false);
  // The account blocks need no engine: only the engine's own cards wait for it.
  return (
    <>
      <AppearanceCards />
      {hostCaps.web ? <DefaultModelCard /> : null}
      {hostCaps.web || cloudOff ? <ProvidersCard ready={status === 'ready'} /> : null}
    </>
  );
}

const SOURCE_NAMES: Record<ModelSource, string> = { codex: 'Codex', claude: 'Claude Code', opencode: 'OpenCode', quamor: 'Quamor' };

function AppearanceCards() {
  const { t } = useTranslation('settings');
  const navigate = useNavigate();
  const providers = useEngineStore((s) => s.catalog.providers);
  const catalogs = useRuntimeStore((s) => s.acpCatalogs);
  const appearance = useModelAppearance();
  const accounts = useAccountViews(hostCaps.desktopWindow);
  const connected = ACCOUNT_KINDS.flatMap(({ kind }) =>
    (accounts.views[kind]?.accounts ?? []).filter((a) => a.connected).map((a) => ({ kind, agentId: accountAgentId(kind, a.id), email: a.email })),
  );
  const fromAccounts = connected.flatMap((a) => accountModels(a.kind, a.agentId, a.email, catalogs[a.agentId]?.options));
  const models = catalogueModels(providers, fromAccounts);
  const shown = shownModels(models, appearance);
  const [open, setOpen] = useState<ModelSource | null>(null);
  const blocks: { source: ModelSource; title: string; hint?: string }[] = [
    ...(hostCaps.desktopWindow ? ACCOUNT_KINDS.map(({ kind, name }) => ({ source: kind, title: name })) : []),
    { source: 'opencode', title: 'OpenCode', hint: hostCaps.web ? undefined : t('page.models.builtInHint') },
    ...(models.some((m) => m.source === 'quamor') ? [{ source: 'quamor' as const, title: 'Quamor' }] : []),
  ];
  return (
    <>
      <Card title={t('page.models.agents')} hint={t('page.models.agentsHint')} testId="model-agents-card">
        {blocks.map((b) => {
          const mine = models.filter((m) => m.source === b.source);
          const kind = b.source === 'codex' || b.source === 'claude' ? b.source : null;
          // Accounts of this kind whose catalogue is still on its way or failed.
          const pending = kind ? connected.filter((a) => a.kind === kind && catalogs[a.agentId]?.status !== 'ready') : [];
          return (
            <div key={b.source} className="settings-model-block" data-testid={`model-block-${b.source}`}>
              <Row
                title={
                  <button type="button" className="link" aria-expanded={open === b.source} onClick={() => setOpen(open === b.source ? null : b.source)}>
                    {b.title}
                  </button>
                }
                hint={b.hint}
                control={
                  b.source === 'opencode' && hostCaps.desktopWindow ? (
                    <button type="button" onClick={() => void navigate('/settings/runtime')}>
                      {t('page.models.configure')}
                    </button>
                  ) : null
                }
              />
              {kind ? (
                <AccountRows kind={kind} name={b.title} view={accounts.views[kind]} error={accounts.errors[kind]} reload={() => accounts.reload(kind)} />
              ) : null}
              {open === b.source ? (
                <>
                  {pending.map((a) =>
                    catalogs[a.agentId]?.status === 'error' ? (
                      <p key={a.agentId} className="error">
                        {a.email}: {catalogs[a.agentId]?.error}{' '}
                        <button type="button" onClick={() => void useRuntimeStore.getState().loadAcpCatalog(a.agentId, true)}>
                          {t('page.accounts.retry')}
                        </button>
                      </p>
                    ) : (
                      <p key={a.agentId} className="muted">
                        {a.email}: {t('page.accounts.loadingModels')}
                      </p>
                    ),
                  )}
                  {mine.length === 0 && pending.length === 0 ? <p className="muted">{t('page.models.noModels')}</p> : null}
                  {mine.map((m) => (
                    <label key={m.key} className="settings-check">
                      <input
                        type="checkbox"
                        checked={!appearance[m.key]?.hidden}
                        onChange={(e) => writeModelAppearance(withHidden(appearance, m.key, !e.target.checked))}
                      />
                      {t('page.models.showModel', { model: m.name })}
                    </label>
                  ))}
                </>
              ) : null}
            </div>
          );
        })}
      </Card>
      <Card title={t('page.models.selected')} hint={t('page.models.selectedHint')} testId="selected-models-card">
        {shown.length === 0 ? <p className="muted">{t('page.models.selectedEmpty')}</p> : null}
        {shown.map((m, i) => (
          <SelectedRow
            key={m.key}
            model={m}
            index={i}
            count={shown.length}
            onMove={(step) =>
              writeModelAppearance(
                moved(
                  shown.map((x) => x.key),
                  i,
                  step,
                  appearance,
                ),
              )
            }
            color={appearance[m.key]?.color ?? defaultColor(m)}
            onColor={(c) => writeModelAppearance(withColor(appearance, m.key, c))}
          />
        ))}
      </Card>
    </>
  );
}

function SelectedRow(props: { model: CatalogueModel; index: number; count: number; color: string; onMove(step: -1 | 1): void; onColor(c: string): void }) {
  const { t } = useTranslation('settings');
  const { model: m } = props;
  const source = SOURCE_NAMES[m.source];
  return (
    <Row
      testId={`selected-${m.key}`}
      title={<span style={{ color: props.color }}>{m.name}</span>}
      hint={m.providerName && m.providerName !== source ? `${source} · ${m.providerName}` : source}
      control={
        <span className="settings-inline">
          <input
            type="color"
            list="model-palette"
            value={props.color}
            aria-label={t('page.models.color', { model: m.name })}
            onChange={(e) => props.onColor(e.target.value)}
          />
          <datalist id="model-palette">
            {PALETTE.map((c) => (
              <option key={c} value={c} />
            ))}
          </datalist>
          <button type="button" aria-label={t('page.models.moveUp', { model: m.name })} disabled={props.index === 0} onClick={() => props.onMove(-1)}>
            ↑
          </button>
          <button
            type="button"
            aria-label={t('page.models.moveDown', { model: m.name })}
            disabled={props.index === props.count - 1}
            onClick={() => props.onMove(1)}
          >
            ↓
          </button>
        </span>
      }
    />
  );
}

// The card stays mounted while a change of its own restarts the engine, so the forms keep
// what was typed; without a connection otherwise it only says so.
function ProvidersCard({ ready }: { ready: boolean }) {
  const { t } = useTranslation('settings');
  const providers = useEngineStore((s) => s.catalog.providers);
  const [catalogue, setCatalogue] = useState<ProviderCatalogue>({ all: [], connected: [] });
  const [custom, setCustom] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [changing, setChanging] = useState(0);

  const reload = useCallback(async () => {
    const client = getClient();
    if (!client) return;
    const [all, mine] = await Promise.all([client.listProviderCatalog().catch(() => ({ all: [], connected: [] })), customProviderIds().catch(() => [])]);
    setCatalogue(all);
    setCustom(mine);
  }, []);
  // Read again whenever the engine's model catalogue is: a freshly started engine answers
  // its provider catalogue late, and a restarted one may know other providers.
  useEffect(() => {
    if (ready) void reload();
  }, [reload, ready, providers]);
  // Counts the card's own changes running, during which a lost connection is expected.
  const during = async <T,>(work: () => Promise<T>): Promise<T> => {
    setChanging((n) => n + 1);
    try {
      return await work();
    } finally {
      setChanging((n) => n - 1);
    }
  };
  if (!ready && changing === 0) {
    return (
      <Card title={t('page.models.providers')} hint={t('page.models.providersHint')}>
        <p className="muted">{t('page.models.noRuntime')}</p>
      </Card>
    );
  }

  const remove = async (id: string) => {
    setBusy(true);
    try {
      await during(() =>
        oneAtATime(async () => {
          const client = getClient();
          if (!client) throw new Error(t('page.models.noRuntime'));
          // A custom endpoint leaves the configuration first; its stored key goes after,
          // and a key that is already gone is no failure. Only ids reach the log. Whether
          // the id is a custom endpoint is read now: the card's own list is read after
          // the catalogue changes and may not hold an endpoint added a moment ago.
          if ((await customProviderIds()).includes(id)) {
            await removeConfigEntry('provider', id);
            await restartEngine();
            await getClient()
              ?.removeProviderAuth(id)
              .catch(() => undefined);
          } else {
            await client.removeProviderAuth(id);
          }
          debugLog(`[provider] removed ${id}`);
          await settleDefault(t);
          debugLog(
            `[provider] providers now ${useEngineStore
              .getState()
              .catalog.providers.map((p) => p.id)
              .join(', ')}`,
          );
        }),
      );
      toast.success(t('page.models.removed', { providerID: id }));
      await reload();
    } catch (e) {
      toast.error(`${t('page.models.removeFailed')}: ${errorText(e)}`);
    } finally {
      setBusy(false);
    }
  };

  const importLogin = async () => {
    setBusy(true);
    try {
      const found = await during(() =>
        oneAtATime(async () => {
          if (!(await importOpenCodeLogin())) return false;
          // The engine reads the imported sign-ins at its start.
          await restartEngine();
          await settleDefault(t);
          return true;
        }),
      );
      if (found) toast.success(t('page.models.imported'));
      else toast.error(t('page.models.importNone'));
      await reload();
    } catch (e) {
      toast.error(`${t('page.models.importFailed')}: ${errorText(e)}`);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Card title={t('page.models.providers')} hint={hostCaps.web ? t('page.models.webHint') : t('page.models.providersHint')} testId="providers-card">
      {providers.map((p) => (
        <Row
          key={p.id}
          testId={`provider-${p.id}`}
          title={
            <span className="settings-inline">
              <Dot tone="green" />
              {p.name}
            </span>
          }
          hint={`${t('page.models.modelCount', { count: p.models.filter((m) => m.available !== false).length })}${p.id === 'opencode' ? ` · ${t('page.models.builtIn')}` : ''}`}
          control={
            !hostCaps.web && p.id !== 'opencode' ? (
              <button type="button" disabled={busy} onClick={() => void remove(p.id)}>
                {t('page.models.remove')}
              </button>
            ) : null
          }
        />
      ))}
      {hostCaps.web ? <p className="muted">{t('page.providers.webNote')}</p> : <ProviderAdd catalogue={catalogue} onChanged={reload} />}
      {hostCaps.web ? null : <EndpointForm catalogue={catalogue.all.map((p) => p.id)} custom={custom} during={during} onAdded={reload} />}
      {hostCaps.desktopWindow ? (
        <Row
          title={t('page.models.import')}
          control={
            <button type="button" disabled={busy} onClick={() => void importLogin()} data-testid="import-login">
              {t('page.models.importAction')}
            </button>
          }
        />
      ) : null}
    </Card>
  );
}

function EndpointForm(props: { catalogue: string[]; custom: string[]; during<T>(work: () => Promise<T>): Promise<T>; onAdded(): Promise<void> }) {
  const { catalogue, custom, during, onAdded } = props;
  const { t } = useTranslation('settings');
  const [name, setName] = useState('');
  const [style, setStyle] = useState<Style>('openai');
  const [baseUrl, setBaseUrl] = useState('');
  const [apiKey, setApiKey] = useState('');
  const [models, setModels] = useState('');
  const [context, setContext] = useState('');
  const [probed, setProbed] = useState<{ id: string; context: number | null }[] | null>(null);
  const [fetching, setFetching] = useState(false);
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The form folds out from its row; what was typed stays while it is folded away.
  const [open, setOpen] = useState(false);

  const ids = models
    .split(',')
    .map((m) => m.trim())
    .filter(Boolean);
  const toggle = (id: string) => setModels((ids.includes(id) ? ids.filter((m) => m !== id) : [...ids, id]).join(', '));

  const fetchModels = async () => {
    setFetching(true);
    setError(null);
    try {
      const found = await probeEndpointModels(baseUrl.trim(), apiKey || null, style);
      setProbed(found);
      if (!found.length) setError(t('page.models.noneReported'));
    } catch (e) {
      setError(`${t('page.models.fetchFailed')}: ${errorText(e)}`);
    } finally {
      setFetching(false);
    }
  };

  const add = async () => {
    setError(null);
    const checked = checkEndpointId(name, catalogue, custom);
    if (!checked.ok && checked.reason === 'catalogue') {
      setError(t('page.models.idTaken', { id: name.trim() }));
      return;
    }
    if (!checked.ok || !baseUrl.trim() || !ids.length) {
      setError(t('page.models.required'));
      return;
    }
    const typed = Number(context);
    setAdding(true);
    try {
      await during(() =>
        oneAtATime(async () => {
          const client = getClient();
          if (!client) throw new Error(t('page.models.noRuntime'));
          await client.addCustomProvider(checked.id, {
            name: name.trim(),
            npm: STYLES[style],
            baseURL: baseUrl.trim(),
            ...(apiKey ? { apiKey } : {}),
            models: ids.map((id) => {
              const fromProbe = probed?.find((p) => p.id === id)?.context;
              const size = fromProbe ?? (Number.isInteger(typed) && typed > 0 ? typed : undefined);
              return size ? { id, context: size } : { id };
            }),
          });
          // The engine lists the endpoint only once it has read the file again.
          await restartEngine();
          await settleDefault(t);
        }),
      );
      toast.success(t('page.models.added', { name: name.trim() }));
      setName('');
      setBaseUrl('');
      setApiKey('');
      setModels('');
      setContext('');
      setProbed(null);
      await onAdded();
    } catch (e) {
      toast.error(`${t('page.models.addFailed')}: ${errorText(e)}`);
    } finally {
      setAdding(false);
    }
  };

  return (
    <Row
      title={
        <button type="button" className="link" aria-expanded={open} onClick={() => setOpen(!open)} data-testid="endpoint-toggle">
          {t('page.models.endpoint')}
        </button>
      }
      hint={t('page.models.endpointHint')}
      testId="endpoint-form"
    >
      {open ? (
        <div className="settings-fields" id="endpoint-fields">
          <label>
            {t('page.models.name')}
            <input
              type="text"
              value={name}
              placeholder={t('page.models.namePlaceholder')}
              data-testid="endpoint-name"
              onChange={(e) => setName(e.target.value)}
            />
          </label>
          <label>
            {t('page.models.style')}
            <select value={style} onChange={(e) => setStyle(e.target.value as Style)} data-testid="endpoint-style">
              <option value="openai">{t('page.models.openai')}</option>
              <option value="anthropic">{t('page.models.anthropic')}</option>
            </select>
          </label>
          <label>
            {t('page.models.baseUrl')}
            <input
              className="mono"
              type="text"
              value={baseUrl}
              placeholder="http://localhost:11434/v1"
              data-testid="endpoint-url"
              onChange={(e) => setBaseUrl(e.target.value)}
            />
          </label>
          <label>
            {t('page.models.apiKey')}
            <input
              type="password"
              autoComplete="off"
              value={apiKey}
              placeholder={t('page.models.apiKeyPlaceholder')}
              data-testid="endpoint-key"
              onChange={(e) => setApiKey(e.target.value)}
            />
          </label>
          <label>
            {t('page.models.models')}
            <span className="settings-inline">
              <input
                className="mono"
                type="text"
                value={models}
                placeholder={t('page.models.modelsPlaceholder')}
                data-testid="endpoint-models"
                onChange={(e) => setModels(e.target.value)}
              />
              {hostCaps.desktop ? (
                <button type="button" disabled={fetching || !baseUrl.trim()} onClick={() => void fetchModels()} data-testid="endpoint-fetch">
                  {fetching ? t('page.models.fetching') : t('page.models.fetch')}
                </button>
              ) : null}
            </span>
          </label>
          {probed?.length ? (
            <span className="settings-inline" data-testid="endpoint-chips">
              {probed.map((p) => (
                <button key={p.id} type="button" aria-pressed={ids.includes(p.id)} className={ids.includes(p.id) ? 'pressed' : ''} onClick={() => toggle(p.id)}>
                  {p.id}
                  {p.context ? ` · ${Math.round(p.context / 1000)}k` : ''}
                </button>
              ))}
            </span>
          ) : null}
          <label>
            {t('page.models.context')}
            <input
              type="text"
              inputMode="numeric"
              value={context}
              placeholder={t('page.models.contextPlaceholder')}
              onChange={(e) => setContext(e.target.value.replace(/\D/g, ''))}
            />
          </label>
          {error ? (
            <p className="error" role="alert" data-testid="endpoint-error">
              {error}
            </p>
          ) : null}
          <button type="button" className="primary" disabled={adding} onClick={() => void add()} data-testid="endpoint-add">
            {t('page.models.add')}
          </button>
        </div>
      ) : null}
    </Row>
  );
}
