// "Add a provider": a search over the engine's provider catalogue, and for the provider
// found its OAuth sign-ins, Bedrock's region and an API key. A key goes to the engine's own
// credential store through the engine; it is never logged or shown again.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from '../../i18n';
import { getClient } from '../../agents/engineStore';
import type { AuthMethod } from '../../agents/engine/client';
import { errorText } from '../../bridge/errors';
import { openExternal } from '../../bridge/windowHelpers';
import { toast } from '../../base/toastStore';
import { Row } from './Card';
import { oneAtATime, restartEngine, settleDefault } from './providerChanges';
import { BEDROCK, SignInAbandoned, canSaveKey, keyPlaceholder, matchProvider, raceSignIn, signInFailureText, type CatalogueProvider } from './providersLogic';
import { validBedrockRegion } from './settingsLogic';

export interface ProviderCatalogue {
  all: CatalogueProvider[];
  connected: string[];
}

interface SignIn {
  provider: string;
  mode: string;
  instructions: string;
  abort: AbortController;
}

export function ProviderAdd({ catalogue, onChanged }: { catalogue: ProviderCatalogue; onChanged(): Promise<void> }) {
  const { t } = useTranslation('settings');
  const [query, setQuery] = useState('');
  const [methods, setMethods] = useState<Record<string, AuthMethod[]>>({});
  const [key, setKey] = useState('');
  const [region, setRegion] = useState('');
  const [answers, setAnswers] = useState<Record<string, string>>({});
  const [saving, setSaving] = useState(false);
  const [signIn, setSignIn] = useState<SignIn | null>(null);
  const [code, setCode] = useState('');
  const current = useRef<SignIn | null>(null);
  const match = matchProvider(query, catalogue.all);
  const matchId = match?.id ?? null;

  useEffect(() => {
    let live = true;
    getClient()
      ?.listAuthMethods()
      .then((m) => live && setMethods(m))
      .catch(() => live && setMethods({}));
    return () => {
      live = false;
    };
  }, [catalogue]);

  // Another provider starts with empty fields; Bedrock's region comes from the configuration.
  useEffect(() => {
    setKey('');
    setAnswers({});
    setRegion('');
    if (matchId !== BEDROCK) return;
    let live = true;
    getClient()
      ?.getProviderRegion(BEDROCK)
      .then((r) => live && setRegion(r))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [matchId]);

  // Leaving the page abandons a sign-in still waiting.
  useEffect(
    () => () => {
      const running = current.current;
      current.current = null;
      if (!running) return;
      running.abort.abort();
      void getClient()
        ?.oauthCancel(running.provider)
        .catch(() => undefined);
    },
    [],
  );

  const connected = async (providerID: string) => {
    await oneAtATime(() => settleDefault(t));
    toast.success(t('page.providers.connected', { providerID }));
    await onChanged();
  };

  const end = (mine: SignIn) => {
    if (current.current !== mine) return;
    current.current = null;
    setSignIn(null);
    setCode('');
  };

  const abandon = async () => {
    const running = current.current;
    if (!running) return;
    end(running);
    running.abort.abort();
    await getClient()
      ?.oauthCancel(running.provider)
      .catch(() => undefined);
  };

  const start = async (provider: string, method: AuthMethod) => {
    await abandon();
    const client = getClient();
    if (!client) return;
    const mine: SignIn = { provider, mode: 'auto', instructions: '', abort: new AbortController() };
    current.current = mine;
    const inputs = Object.fromEntries(method.prompts.map((p) => [p.key, answers[`${method.id}.${p.key}`] ?? '']).filter(([, v]) => v));
    let started;
    try {
      started = await client.oauthAuthorize(provider, method.id, inputs);
    } catch (e) {
      end(mine);
      toast.error(`${t('page.providers.loginFailed')}: ${errorText(e)}`);
      return;
    }
    if (current.current !== mine) return;
    mine.mode = started.mode;
    mine.instructions = started.instructions;
    setSignIn({ ...mine });
    openExternal(started.url);
    if (started.mode === 'code') return;
    try {
      const winner = await raceSignIn({
        callback: (signal) => client.oauthCallback(provider, undefined, signal),
        connected: async () => (await client.listProviderCatalog()).connected.includes(provider),
        connectedAtStart: catalogue.connected.includes(provider),
        signal: mine.abort.signal,
      });
      // Won by the catalogue: the engine's attempt is still open and is closed here.
      if (winner === 'catalogue') await client.oauthCancel(provider).catch(() => undefined);
      end(mine);
      await connected(provider);
    } catch (e) {
      if (e instanceof SignInAbandoned) return;
      end(mine);
      void client.oauthCancel(provider).catch(() => undefined);
      toast.error(`${t('page.providers.incomplete')}: ${signInFailureText(e)}`);
    }
  };

  const complete = async () => {
    const mine = current.current;
    const client = getClient();
    if (!mine || !client) return;
    try {
      await client.oauthCallback(mine.provider, code.trim());
      end(mine);
      await connected(mine.provider);
    } catch (e) {
      if (current.current !== mine) return;
      end(mine);
      toast.error(`${t('page.providers.incomplete')}: ${signInFailureText(e)}`);
    }
  };

  const save = async () => {
    if (!match) return;
    const id = match.id;
    setSaving(true);
    try {
      await oneAtATime(async () => {
        const client = getClient();
        if (!client) throw new Error(t('page.models.noRuntime'));
        if (id === BEDROCK) await client.setProviderRegion(id, region.trim());
        await client.setProviderApiKey(id, key.trim());
        // The region lives in the configuration file, which the engine reads at its start.
        if (id === BEDROCK) await restartEngine();
        await settleDefault(t);
      });
      setKey('');
      toast.success(t('page.providers.connected', { providerID: id }));
      await onChanged();
    } catch (e) {
      toast.error(`${t('page.providers.saveFailed')}: ${errorText(e)}`);
    } finally {
      setSaving(false);
    }
  };

  const oauth = match ? (methods[match.id] ?? []).filter((m) => m.type === 'oauth') : [];
  return (
    <Row title={t('page.providers.add')} testId="provider-add">
      <div className="settings-fields">
        <input
          type="search"
          list="provider-catalogue"
          value={query}
          aria-label={t('page.providers.add')}
          placeholder={t('page.providers.search', { count: catalogue.all.length })}
          data-testid="provider-search"
          onChange={(e) => setQuery(e.target.value)}
        />
        <datalist id="provider-catalogue">
          {catalogue.all.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
        </datalist>
        {match ? (
          <div className="settings-fields" data-testid={`provider-match-${match.id}`}>
            <strong>{match.name}</strong>
            {oauth.map((m) => (
              <div key={m.id} className="settings-inline" data-testid={`provider-oauth-${m.id}`}>
                {m.prompts.map((p) =>
                  p.type === 'select' ? (
                    <select
                      key={p.key}
                      value={answers[`${m.id}.${p.key}`] ?? ''}
                      onChange={(e) => setAnswers({ ...answers, [`${m.id}.${p.key}`]: e.target.value })}
                    >
                      <option value="" disabled>
                        {p.message}
                      </option>
                      {p.options.map((o) => (
                        <option key={o.value} value={o.value}>
                          {o.label}
                        </option>
                      ))}
                    </select>
                  ) : (
                    <input
                      key={p.key}
                      type="text"
                      placeholder={p.message}
                      aria-label={p.message}
                      value={answers[`${m.id}.${p.key}`] ?? ''}
                      onChange={(e) => setAnswers({ ...answers, [`${m.id}.${p.key}`]: e.target.value })}
                    />
                  ),
                )}
                <button type="button" onClick={() => void start(match.id, m)}>
                  {m.label}
                </button>
              </div>
            ))}
            {match.id === BEDROCK ? (
              <label>
                {t('page.providers.region')}
                <input
                  className="mono"
                  type="text"
                  value={region}
                  placeholder="us-east-1"
                  aria-invalid={region.trim() !== '' && !validBedrockRegion(region)}
                  data-testid="provider-region"
                  onChange={(e) => setRegion(e.target.value)}
                />
              </label>
            ) : null}
            <span className="settings-key-row">
              <input
                type="password"
                autoComplete="off"
                value={key}
                placeholder={keyPlaceholder(match)}
                aria-label={keyPlaceholder(match)}
                data-testid="provider-key"
                onChange={(e) => setKey(e.target.value)}
              />
              <button
                type="button"
                className="primary"
                disabled={saving || !canSaveKey(match.id, key, region)}
                onClick={() => void save()}
                data-testid="provider-save"
              >
                {t('page.providers.save')}
              </button>
            </span>
          </div>
        ) : null}
        {signIn ? (
          <div className="settings-fields" data-testid="provider-signin">
            {signIn.instructions ? <p className="muted">{signIn.instructions}</p> : null}
            {signIn.mode === 'code' ? (
              <span className="settings-key-row">
                <input
                  type="text"
                  autoComplete="off"
                  value={code}
                  placeholder={t('page.providers.pasteCode')}
                  aria-label={t('page.providers.pasteCode')}
                  data-testid="provider-code"
                  onChange={(e) => setCode(e.target.value)}
                />
                <button type="button" className="primary" disabled={!code.trim()} onClick={() => void complete()}>
                  {t('page.providers.complete')}
                </button>
              </span>
            ) : (
              <p className="muted">{t('page.providers.waiting')}</p>
            )}
            <button type="button" onClick={() => void abandon()} data-testid="provider-signin-cancel">
              {t('page.providers.cancel')}
            </button>
          </div>
        ) : null}
      </div>
    </Row>
  );
}
