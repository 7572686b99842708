// The model picker of the composer. Where the pane hosts the account runtime menu on the
// desktop (or the cloud relay is the only provider) it is a compact list: the account
// menu, then the engine's models in the appearance order, each with a star that makes it
// the default model. Elsewhere it is the full picker: the engine's providers and models
// with search, favourites, recent picks and one chip per provider.
import { memo, useCallback, useEffect, useMemo, useState } from 'react';
import { Spinner } from '../../base/motion';
import { useTranslation } from '../../i18n';
import { useNavigate } from 'react-router';
import { bindingOf } from '../../agents/acp/bindings';
import { useCloudStore } from '../../agents/cloudStore';
import { displayName } from '../../agents/conversation/roster';
import { useEngineStore } from '../../agents/engineStore';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { errorText } from '../../bridge/errors';
import { hostCaps } from '../../bridge/host';
import { continueConversation } from '../handoff/continueConversation';
import { useAccountNames } from '../panels/accountNames';
import { AccountMenu } from './AccountMenu';
import { modelOption } from './acpOptions';
import {
  compactRows,
  currentModelKey,
  FAVORITES_KEY,
  filterRows,
  groupRows,
  modelRows,
  pushRecent,
  readFavorites,
  readRecent,
  RECENT_KEY,
  toggled,
  usesCompactPicker,
  writeList,
  type ModelFilter,
} from './models';
import { Popover, PopoverButton } from './Popover';
import { useRecordedModel } from './currentModel';
import { useModelAppearance } from './useModelAppearance';

// `accountMenu`: the pane hosts the account runtime menu here. The pane redraws at every
// frame of a streamed reply; the picker, whose few plain props do not change then, is drawn
// again only when they or the stores it reads do.
export const ModelPicker = memo(function ModelPicker(props: { sessionId: string | null; draftKey: string; accountMenu: boolean }) {
  const { t } = useTranslation('session');
  const navigate = useNavigate();
  const { sessionId, draftKey } = props;
  const key = sessionId ?? draftKey;
  const providers = useEngineStore((s) => s.catalog.providers);
  const fallback = useEngineStore((s) => s.catalog.defaultModel);
  const chosen = useRuntimeStore((s) => (sessionId ? s.sessionModels[sessionId] : undefined));
  // A conversation without a model of its own follows its job agent's configured model.
  const jobAgent = useRuntimeStore((s) => s.sessionJobAgents[key] ?? null);
  const agentModel = useEngineStore((s) => (jobAgent ? s.agentModels[jobAgent] : undefined));
  const pinned = useRuntimeStore((s) => s.sessionModels[key]);
  const cloudOn = useCloudStore((s) => s.cloudEnabled !== false);
  const selecting = useRuntimeStore((s) => (sessionId ? !!s.acpSelecting[sessionId] : false));
  const recorded = useRecordedModel(sessionId);
  const spoke = useRuntimeStore((s) => (s.threads[key]?.blocks ?? []).some((b) => b.kind === 'user'));
  const draftAgent = useRuntimeStore((s) => (sessionId ? undefined : s.draftAgents[draftKey]));
  // The account model's name: a conversation's live option, else the draft's choice.
  const accountModel = useRuntimeStore((s) => {
    const live = sessionId ? s.acpConfigOptions[sessionId] : undefined;
    const catalog = draftAgent ? s.acpCatalogs[draftAgent]?.options : undefined;
    const option = modelOption(live ?? catalog ?? []);
    const value = live ? option?.currentValue : option && (s.draftAcpOptions[draftKey]?.[option.id] ?? option.currentValue);
    return option?.options.find((v) => v.value === value)?.name ?? null;
  });
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [filter, setFilter] = useState<ModelFilter>('all');
  const [favorites, setFavorites] = useState(readFavorites);
  const [recent, setRecent] = useState(readRecent);
  const appearance = useModelAppearance();
  const [error, setError] = useState<string | null>(null);
  const [switching, setSwitching] = useState(false);

  const binding = sessionId ? bindingOf(sessionId) : null;
  const onAccount = !!binding || !!draftAgent;
  const compact = usesCompactPicker({ desktop: hostCaps.desktop, accountMenu: props.accountMenu, providerIds: providers.map((p) => p.id), cloudOn });
  const accountNames = useAccountNames(compact && onAccount);
  const accountName = accountNames?.[binding?.agentId ?? draftAgent ?? ''] ?? null;
  const current = currentModelKey(chosen, recorded, fallback, pinned ? undefined : agentModel);
  const following = !!agentModel && !pinned;
  const rows = useMemo(() => modelRows(providers, appearance, favorites), [providers, appearance, favorites]);
  const shown = useMemo(() => filterRows(rows, query, filter, recent), [rows, query, filter, recent]);
  const currentRow = rows.find((r) => r.key === current) ?? null;
  const close = useCallback(() => setOpen(false), []);

  const pick = async (modelKey: string) => {
    setError(null);
    const nextRecent = pushRecent(recent, modelKey);
    setRecent(nextRecent);
    writeList(RECENT_KEY, nextRecent);
    const rt = useRuntimeStore.getState();
    // A draft that was to start on an account goes back to the engine first.
    if (draftAgent) rt.setDraftAgent(draftKey, null);
    try {
      setSwitching(true);
      // A conversation on an outside agent keeps its history there: another model means a
      // new conversation that picks this one up.
      if (sessionId && binding) await continueConversation(sessionId, { key: modelKey }, { agentId: binding.agentId });
      else if (sessionId) rt.setSessionModel(sessionId, modelKey);
      else await useEngineStore.getState().setDefaultModel(modelKey);
      setOpen(false);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSwitching(false);
    }
  };

  // The compact list's star makes a model the default of every conversation that has none.
  const makeDefault = async (modelKey: string) => {
    setError(null);
    try {
      setSwitching(true);
      await useEngineStore.getState().setDefaultModel(modelKey);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSwitching(false);
    }
  };

  const star = (modelKey: string) => {
    const next = toggled(favorites, modelKey);
    setFavorites(next);
    writeList(FAVORITES_KEY, next);
  };

  const label = onAccount
    ? (accountModel ?? t('lc.composer.picker.account'))
    : (currentRow?.name ?? (current ? current.slice(current.indexOf('/') + 1) : t('lc.composer.picker.select')));
  const chips: { id: ModelFilter; text: string }[] = [
    { id: 'all', text: t('lc.composer.picker.all') },
    { id: 'favorites', text: t('lc.composer.picker.favorites') },
    { id: 'recent', text: t('lc.composer.picker.recent') },
    ...providers.map((p) => ({ id: p.id, text: p.name })),
  ];

  const warnings = (
    <>
      {!onAccount && currentRow && !currentRow.available && (
        <div className="lc-warning" role="note">
          <strong>{t('lc.composer.picker.retired')}</strong> {t('lc.composer.picker.retiredBody', { model: currentRow.name })}
        </div>
      )}
      {!onAccount && currentRow && currentRow.contextLimit === 0 && (
        <div className="lc-warning" role="note">
          <strong>{t('lc.composer.picker.unknownContext')}</strong>{' '}
          <a href="/settings/models" onClick={(e) => (e.preventDefault(), setOpen(false), void navigate('/settings/models'))}>
            {t('lc.composer.picker.unknownContextBody')}
          </a>
        </div>
      )}
      {error && (
        <div className="lc-error" role="alert">
          {error}
        </div>
      )}
    </>
  );

  if (compact) {
    const defaultKey = fallback ? `${fallback.providerID}/${fallback.id}` : null;
    const busy = switching || selecting;
    return (
      <div className="lc-tool">
        <PopoverButton
          open={open}
          label={t('lc.composer.picker.switch')}
          title={onAccount && accountModel && accountName ? `${accountModel} · ${accountName}` : t('lc.composer.picker.switch')}
          aria-busy={busy || undefined}
          data-testid="model-picker"
          data-picker="compact"
          data-tour="model-picker"
          onClick={() => setOpen(!open)}
        >
          {busy && <Spinner aria-hidden />}
          {label}
        </PopoverButton>
        <Popover open={open} onClose={close} label={t('lc.composer.picker.title')} className="lc-model-popover lc-model-compact">
          {spoke && <p className="lc-muted">{t('lc.composer.picker.costNotice')}</p>}
          {hostCaps.desktop && props.accountMenu && (
            <>
              <AccountMenu sessionId={sessionId} draftKey={draftKey} />
              <h4>Quamor</h4>
            </>
          )}
          {rows.length === 0 ? (
            <p className="lc-muted">{t('lc.composer.picker.none')}</p>
          ) : (
            <ul role="listbox" aria-label={t('lc.composer.picker.title')}>
              {compactRows(rows, appearance).map((r) => (
                <li key={r.key} role="option" aria-selected={false} aria-checked={!onAccount && r.key === current} onClick={() => void pick(r.key)}>
                  <span style={r.color ? { color: r.color } : undefined}>{r.name}</span>
                  <button
                    type="button"
                    className="lc-star"
                    disabled={busy}
                    aria-pressed={r.key === defaultKey}
                    aria-label={t('lc.composer.picker.setDefault', { model: r.name })}
                    title={t('lc.composer.picker.setDefault', { model: r.name })}
                    onClick={(e) => (e.stopPropagation(), void makeDefault(r.key))}
                  >
                    {r.key === defaultKey ? '★' : '☆'}
                  </button>
                </li>
              ))}
            </ul>
          )}
          {warnings}
        </Popover>
      </div>
    );
  }

  const agentName = jobAgent ? displayName(jobAgent, t) : '';
  return (
    <div className="lc-tool">
      <PopoverButton
        open={open}
        label={t('lc.composer.picker.switch')}
        data-testid="model-picker"
        data-picker="full"
        data-tour="model-picker"
        onClick={() => setOpen(!open)}
      >
        {switching ? '…' : label}
      </PopoverButton>
      <Popover open={open} onClose={close} label={t('lc.composer.picker.title')} className="lc-model-popover">
        <h4>{t('lc.composer.picker.title')}</h4>
        {spoke && <p className="lc-muted">{t('lc.composer.picker.costNotice')}</p>}
        {hostCaps.desktop && props.accountMenu && (
          <>
            <AccountMenu sessionId={sessionId} draftKey={draftKey} />
            <h4>Quamor</h4>
          </>
        )}
        <input
          type="search"
          autoFocus
          placeholder={t('lc.composer.picker.search')}
          aria-label={t('lc.composer.picker.search')}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        {!onAccount && following ? (
          <p className="lc-muted" data-testid="follows-agent">
            {t('lc.composer.picker.following', { agent: agentName })}
          </p>
        ) : !onAccount && agentModel && pinned ? (
          <button type="button" className="lc-link" onClick={() => useRuntimeStore.getState().setSessionModel(key, null)}>
            {t('lc.composer.picker.follow', { agent: agentName })}
          </button>
        ) : (
          sessionId &&
          !onAccount &&
          chosen && (
            <button type="button" className="lc-link" onClick={() => useRuntimeStore.getState().setSessionModel(sessionId, null)}>
              {t('lc.composer.picker.useDefault')}
            </button>
          )
        )}
        <div className="lc-chips-row" role="group">
          {chips.map((c) => (
            <button key={c.id} type="button" aria-pressed={filter === c.id} onClick={() => setFilter(c.id)}>
              {c.text}
            </button>
          ))}
        </div>
        {rows.length === 0 ? (
          <p className="lc-muted">{t('lc.composer.picker.none')}</p>
        ) : shown.length === 0 ? (
          <p className="lc-muted">{t('lc.composer.picker.noMatch')}</p>
        ) : (
          groupRows(shown).map((g) => (
            <section key={g.providerId} aria-label={g.providerName}>
              {filter === 'all' && <h4>{g.providerName}</h4>}
              <ul role="listbox" aria-label={g.providerName}>
                {g.rows.map((r) => (
                  <li key={r.key} role="option" aria-selected={false} aria-checked={!onAccount && r.key === current} onClick={() => void pick(r.key)}>
                    <span style={r.color ? { color: r.color } : undefined}>{r.name}</span>
                    {r.variants.length > 0 && (
                      <span className="lc-muted" title={t('lc.composer.picker.reasoning')}>
                        ◆
                      </span>
                    )}
                    <span className="lc-muted">{r.providerName}</span>
                    <button
                      type="button"
                      className="lc-star"
                      aria-pressed={r.favorite}
                      aria-label={t('lc.composer.picker.favorite')}
                      title={t('lc.composer.picker.favorite')}
                      onClick={(e) => (e.stopPropagation(), star(r.key))}
                    >
                      {r.favorite ? '★' : '☆'}
                    </button>
                  </li>
                ))}
              </ul>
            </section>
          ))
        )}
        {warnings}
        <button type="button" onClick={() => (setOpen(false), void navigate('/settings/models'))}>
          {t('lc.composer.picker.manage')}
        </button>
      </Popover>
    </div>
  );
});
