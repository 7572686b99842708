// The account runtime menu inside the model picker: the models each signed-in outside
// agent account offers (read from its catalog on demand), the current one checked, and a
// way to connect an agent that has no account yet. A draft takes the chosen account and
// model for its first prompt; a started conversation changes the model only on its own
// account, since its history lives with that agent.
import { useEffect, useState } from 'react';
import { useTranslation } from '../../i18n';
import { useNavigate } from 'react-router';
import { accountAgentId, loadAccounts, type AccountsView } from '../../agents/acp/accounts';
import { bindingOf } from '../../agents/acp/bindings';
import { useRuntimeStore } from '../../agents/runtimeStore';
import type { AccountKind } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { continueConversation } from '../handoff/continueConversation';
import { modelOption } from './acpOptions';
import { accountModelKey } from './models';
import { useModelAppearance } from './useModelAppearance';

const KINDS: { kind: AccountKind; name: string }[] = [
  { kind: 'claude', name: 'Claude Code' },
  { kind: 'codex', name: 'Codex' },
];

export function AccountMenu(props: { sessionId: string | null; draftKey: string }) {
  const { t } = useTranslation('session');
  const navigate = useNavigate();
  const { sessionId, draftKey } = props;
  const [views, setViews] = useState<Partial<Record<AccountKind, AccountsView>>>({});
  const [error, setError] = useState<string | null>(null);
  const catalogs = useRuntimeStore((s) => s.acpCatalogs);
  // Models hidden in the Models settings stay out of the menu, the current one excepted.
  const appearance = useModelAppearance();
  const draftAgent = useRuntimeStore((s) => s.draftAgents[draftKey]);
  const draftOptions = useRuntimeStore((s) => s.draftAcpOptions[draftKey]);
  const liveOptions = useRuntimeStore((s) => (sessionId ? s.acpConfigOptions[sessionId] : undefined));
  const binding = sessionId ? bindingOf(sessionId) : null;
  const runtime = binding?.agentId ?? (sessionId ? null : (draftAgent ?? null));

  useEffect(() => {
    let live = true;
    for (const { kind } of KINDS) {
      loadAccounts(kind).then(
        (view) => {
          if (!live) return;
          setViews((v) => ({ ...v, [kind]: view }));
          for (const a of view.accounts) if (a.connected) void useRuntimeStore.getState().loadAcpCatalog(accountAgentId(kind, a.id));
        },
        () => live && setViews((v) => ({ ...v, [kind]: { installed: false, nodeAvailable: false, adapterReady: false, accounts: [] } })),
      );
    }
    return () => {
      live = false;
    };
  }, []);

  const pick = async (agentId: string, optionId: string, value: string) => {
    setError(null);
    const rt = useRuntimeStore.getState();
    try {
      if (!sessionId) {
        rt.setDraftAgent(draftKey, agentId);
        await rt.setAcpConfigOption(draftKey, optionId, value);
        return;
      }
      // A started conversation stays on its runtime; another one continues it in a new
      // conversation that picks this one up.
      if (binding?.agentId !== agentId) {
        await continueConversation(sessionId, { agentId, configId: optionId, modelID: value }, { agentId: binding?.agentId ?? null });
        return;
      }
      await rt.setAcpConfigOption(sessionId, optionId, value);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const settings = () => void navigate('/settings/models');
  const gone = !!binding && !KINDS.some(({ kind }) => views[kind]?.accounts.some((a) => accountAgentId(kind, a.id) === binding.agentId));
  const loaded = KINDS.every(({ kind }) => views[kind]);

  return (
    <div className="lc-account-menu" data-testid="account-menu">
      {loaded && gone && <p className="lc-warning">{t('lc.composer.account.restore')}</p>}
      {sessionId && <p className="lc-muted">{t('lc.composer.account.handoff')}</p>}
      {KINDS.map(({ kind, name }) => {
        const view = views[kind];
        const accounts = (view?.accounts ?? []).filter((a) => a.connected);
        if (view && accounts.length === 0) {
          return (
            <button key={kind} type="button" onClick={settings}>
              {t('lc.composer.account.connect', { agent: name })}
            </button>
          );
        }
        return accounts.map((a) => {
          const agentId = accountAgentId(kind, a.id);
          const catalog = catalogs[agentId];
          const option = catalog?.options ? modelOption(catalog.options) : null;
          const currentValue =
            runtime === agentId
              ? sessionId
                ? liveOptions
                  ? modelOption(liveOptions)?.currentValue
                  : undefined
                : option && draftOptions?.[option.id]
              : undefined;
          return (
            <section key={agentId} aria-label={`${name} · ${a.email}`}>
              <h4>
                {name} · {a.email}
              </h4>
              {!catalog || catalog.status === 'loading' ? (
                <p className="lc-muted">{t('lc.composer.account.loading')}</p>
              ) : catalog.status === 'error' ? (
                <p className="lc-error">
                  {catalog.error}{' '}
                  <button type="button" onClick={() => void useRuntimeStore.getState().loadAcpCatalog(agentId, true)}>
                    {t('lc.composer.account.retry')}
                  </button>
                </p>
              ) : !option ? (
                <p className="lc-muted">{t('lc.composer.account.noModels')}</p>
              ) : (
                <ul role="listbox" aria-label={name}>
                  {option.options
                    .filter((v) => v.value === currentValue || !appearance[accountModelKey(agentId, v.value)]?.hidden)
                    .map((v) => (
                      <li
                        key={v.value}
                        role="option"
                        aria-selected={false}
                        aria-checked={currentValue === v.value}
                        title={v.description}
                        onClick={() => void pick(agentId, option.id, v.value)}
                      >
                        {v.name}
                      </li>
                    ))}
                </ul>
              )}
            </section>
          );
        });
      })}
      {error && (
        <p className="lc-error" role="alert">
          {error}
        </p>
      )}
      <button type="button" onClick={settings}>
        {t('lc.composer.account.settings')}
      </button>
    </div>
  );
}
