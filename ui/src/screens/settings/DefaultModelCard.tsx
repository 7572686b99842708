// The web client's "Model" card: the model every new conversation starts on, and a picker
// over the engine's catalogue with the composer's favourites and recent models.
import { useMemo, useState } from 'react';
import { useTranslation } from '../../i18n';
import { useCloudStore } from '../../agents/cloudStore';
import { useEngineStore } from '../../agents/engineStore';
import { errorText } from '../../bridge/errors';
import { toast } from '../../base/toastStore';
import {
  FAVORITES_KEY,
  RECENT_KEY,
  filterRows,
  modelKey,
  modelRows,
  pushRecent,
  readFavorites,
  readRecent,
  toggled,
  usesCompactPicker,
  writeList,
  type ModelFilter,
} from '../../live/composer/models';
import { useModelAppearance } from '../../live/composer/useModelAppearance';
import { Card, Row } from './Card';
import { defaultWarning, filterEntries } from './defaultModel';

export function DefaultModelCard() {
  const { t } = useTranslation('settings');
  const status = useEngineStore((s) => s.status);
  const providers = useEngineStore((s) => s.catalog.providers);
  const current = useEngineStore((s) => s.catalog.defaultModel);
  const cloudOn = useCloudStore((s) => s.cloudEnabled !== false);
  const appearance = useModelAppearance();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [filter, setFilter] = useState<ModelFilter>('all');
  const [favorites, setFavorites] = useState(readFavorites);
  const [recent, setRecent] = useState(readRecent);
  const [switching, setSwitching] = useState<string | null>(null);

  const currentKey = current ? modelKey(current.providerID, current.id) : null;
  const everything = useMemo(() => modelRows(providers, {}, favorites), [providers, favorites]);
  const rows = useMemo(() => modelRows(providers, appearance, favorites), [providers, appearance, favorites]);
  const plain = usesCompactPicker({ desktop: false, accountMenu: false, providerIds: providers.map((p) => p.id), cloudOn });
  const shown = useMemo(() => (plain ? rows : filterRows(rows, query, filter, recent)), [plain, rows, query, filter, recent]);

  const title = t('page.model.title');
  const hint = t('page.model.hint');
  if (status !== 'ready') {
    return (
      <Card title={title} hint={hint} testId="default-model-card">
        <p className="muted">{t('page.model.noRuntime')}</p>
      </Card>
    );
  }
  if (providers.length === 0) {
    return (
      <Card title={title} hint={hint} testId="default-model-card">
        <p className="muted">{t('page.model.unavailable')}</p>
      </Card>
    );
  }

  const currentRow = everything.find((r) => r.key === currentKey) ?? null;
  const warning = defaultWarning(currentKey, everything);
  const onlyRelay = providers.every((p) => p.id === 'quamor');

  const choose = async (key: string, name: string) => {
    if (switching) return;
    setSwitching(key);
    try {
      await useEngineStore.getState().setDefaultModel(key);
      const next = pushRecent(recent, key);
      setRecent(next);
      writeList(RECENT_KEY, next);
      toast.success(t('page.model.set', { model: name }));
      setOpen(false);
    } catch (e) {
      toast.error(`${t('page.model.setFailed')}: ${errorText(e)}`);
    } finally {
      setSwitching(null);
    }
  };
  const star = (key: string) => {
    const next = toggled(favorites, key);
    setFavorites(next);
    writeList(FAVORITES_KEY, next);
  };

  const empty =
    query.trim() !== ''
      ? t('page.model.noMatch', { query: query.trim() })
      : filter === 'favorites'
        ? t('page.model.noFavorites')
        : filter === 'recent'
          ? t('page.model.noRecent')
          : `${t('page.model.none')}${onlyRelay ? '' : ` ${t('page.model.connectProvider')}`}`;

  return (
    <Card title={title} hint={hint} testId="default-model-card">
      <Row
        testId="default-model-current"
        title={currentRow?.name ?? (currentKey ? currentKey.slice(currentKey.indexOf('/') + 1) : t('page.model.notSet'))}
        hint={currentRow ? `${currentRow.providerName}${currentRow.modelId !== currentRow.name ? ` · ${currentRow.modelId}` : ''}` : undefined}
        control={
          <button type="button" onClick={() => setOpen(!open)} data-testid="default-model-change">
            {open ? t('page.model.cancel') : t('page.model.change')}
          </button>
        }
      />
      {warning ? (
        <p className="error" role="alert" data-testid="default-model-warning">
          {warning.kind === 'notSet'
            ? t('page.model.notSet')
            : warning.kind === 'missing'
              ? t('page.model.missing', { model: warning.model })
              : t('page.model.retired', { model: warning.model })}
        </p>
      ) : null}
      {open ? (
        <div className="settings-model-picker" data-testid="default-model-picker">
          {plain ? null : (
            <>
              <div className="settings-inline" role="group">
                {filterEntries(rows, recent).map((f) => (
                  <button key={f.id} type="button" aria-pressed={filter === f.id} className={filter === f.id ? 'pressed' : ''} onClick={() => setFilter(f.id)}>
                    {f.name ?? (f.id === 'all' ? t('page.model.all') : f.id === 'favorites' ? t('page.model.favorites') : t('page.model.recent'))} ({f.count})
                  </button>
                ))}
              </div>
              <span className="settings-inline">
                <input
                  type="search"
                  value={query}
                  placeholder={t('page.model.search')}
                  aria-label={t('page.model.search')}
                  onChange={(e) => setQuery(e.target.value)}
                />
                {query ? (
                  <button type="button" onClick={() => setQuery('')}>
                    {t('page.model.clear')}
                  </button>
                ) : null}
              </span>
            </>
          )}
          {shown.length === 0 ? <p className="muted">{empty}</p> : null}
          <ul className="settings-model-list">
            {shown.map((r) => (
              <li key={r.key} data-testid={`default-model-row-${r.key}`}>
                <button type="button" className="link" disabled={!!switching} onClick={() => void choose(r.key, r.name)}>
                  {r.name}
                </button>{' '}
                {r.key === currentKey ? <span className="badge">{t('page.model.current')}</span> : null}
                {switching === r.key ? <span className="muted">{t('page.model.switching')}</span> : null}
                <span className="muted">
                  {' '}
                  {r.providerName}
                  {r.modelId !== r.name ? ` · ${r.modelId}` : ''}
                </span>
                <button
                  type="button"
                  aria-pressed={r.favorite}
                  aria-label={r.favorite ? t('page.model.removeFavorite', { model: r.name }) : t('page.model.addFavorite', { model: r.name })}
                  onClick={() => star(r.key)}
                >
                  {r.favorite ? '★' : '☆'}
                </button>
              </li>
            ))}
          </ul>
        </div>
      ) : null}
    </Card>
  );
}
