// The History screen on /history (strict) and /conversations (loose): the engine's
// conversations with search, filters and date groups, rename, archive, delete, and the
// export of every listed conversation to Markdown files with an index. Conversations held
// with outside agents are listed beside the engine's from this window's own store, may be
// given to the person's other devices, and the transcripts those devices published are
// listed below ("From your other devices").
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from '../../i18n';
import { useNavigate } from 'react-router';
import { getClient, useEngineStore } from '../../agents/engineStore';
import type { SessionSummary } from '../../agents/engine/types';
import { readBindings } from '../../agents/acp/bindings';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { useCloudStore } from '../../agents/cloudStore';
import { claimTranscript } from '../../agents/sync/run';
import { pickFolder, writeExportFile } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { hostCaps } from '../../bridge/host';
import { useAccessStore } from '../../shell/access';
import { PageHeader } from '../../shell/PageHeader';
import { toast } from '../../base/toastStore';
import { useUiStore } from '../../shell/uiStore';
import {
  conversationMarkdown,
  displayedTitle,
  effectiveFilter,
  EXPORT_LIMIT,
  exportIndex,
  exportRows,
  groupRows,
  agentEngine,
  agentRows,
  engineLabel,
  hiddenConversations,
  isExperimentRoot,
  localMidnight,
  mergeRows,
  offersSync,
  projectOf,
  PAGE_SIZE,
  workflowOf,
  type IndexEntry,
  type TypeFilter,
} from './historyLogic';
import { readSessionHistory } from './agentHistory';
import { OtherDevices } from './OtherDevices';
import './history.css';
import { baseName } from '../../base/paths';

const SEARCH_DEBOUNCE_MS = 200;
const LOOSE_FILL = 50;

type Load = 'idle' | 'loading' | 'ready' | 'error';

export function HistoryScreen({ mode }: { mode: 'strict' | 'loose' }) {
  const { t, i18n } = useTranslation('pages', { keyPrefix: 'historyScreen' });
  const { t: tc } = useTranslation('common');
  const webReadOnly = useAccessStore((s) => s.webReadOnly);
  const navigate = useNavigate();
  const status = useEngineStore((s) => s.status);
  const connectRetry = useEngineStore((s) => s.connectRetry);
  const store = useRuntimeStore();
  const experimentsOn = useUiStore((s) => s.betaExperimentsEnabled) && !hostCaps.cloudWeb;
  const workflowsOn = useUiStore((s) => s.betaWorkflowsEnabled) && hostCaps.desktopWindow;
  const [text, setText] = useState('');
  const [query, setQuery] = useState('');
  const [chosen, setChosen] = useState<TypeFilter>('classic');
  const [showArchived, setShowArchived] = useState(false);
  const [rows, setRows] = useState<SessionSummary[]>([]);
  const [limit, setLimit] = useState(PAGE_SIZE);
  const [end, setEnd] = useState(false);
  const [load, setLoad] = useState<Load>('idle');
  const [editing, setEditing] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<SessionSummary | null>(null);
  const [confirmExport, setConfirmExport] = useState(false);
  const [exported, setExported] = useState<number | null>(null);
  const [devicesCount, setDevicesCount] = useState(0);
  const cloud = useCloudStore();
  // "Sync to my devices" needs a settled account whose cloud history is on.
  const syncOwner =
    cloud.status === 'signedIn' && !cloud.signingOut && cloud.cloudEnabled === true && !cloud.cloudChanging && cloud.cloudHistoryEnabled
      ? cloud.historyOwner
      : null;
  const devicesOwner = hostCaps.web ? 'gateway' : hostCaps.desktop ? cloud.historyOwner : null;
  // Raised after a change to an outside-agent conversation, whose row is read again.
  const [bindingsSeen, setBindingsSeen] = useState(0);
  const latest = useRef(0);
  const filter = effectiveFilter(chosen, experimentsOn, workflowsOn);
  const offerFilter = experimentsOn || workflowsOn;
  const labels = { conversation: t('newConversation'), subtask: t('subtask'), untitled: t('untitled') };
  const shown = (s: SessionSummary) => displayedTitle(s.title, 'long', labels, i18n.language);

  useEffect(() => {
    const timer = setTimeout(() => setQuery(text.trim()), SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [text]);

  const keep = useCallback(
    (s: SessionSummary) => {
      if (s.parentId) return false;
      if (isExperimentRoot(s) && !experimentsOn) return false;
      if (workflowOf(s) && !workflowsOn) return false;
      return true;
    },
    [experimentsOn, workflowsOn],
  );

  // Only the latest request may apply its answer.
  const read = useCallback(
    async (wanted: number) => {
      const ticket = ++latest.current;
      const client = getClient();
      if (!client) {
        setLoad('error');
        return;
      }
      setLoad('loading');
      try {
        const page = await client.querySessions({
          limit: wanted,
          type: offerFilter ? filter : 'classic',
          archived: showArchived || undefined,
          search: query || undefined,
        });
        if (ticket !== latest.current) return;
        setRows(page.filter(keep));
        setEnd(page.length < wanted);
        setLoad('ready');
      } catch (e) {
        if (ticket !== latest.current) return;
        toast.error(e);
        setLoad('error');
      }
    },
    [filter, offerFilter, showArchived, query, keep],
  );

  useEffect(() => {
    if (status !== 'ready') {
      setLoad('idle');
      return;
    }
    setLimit(PAGE_SIZE);
    void read(PAGE_SIZE);
  }, [status, read]);
  useEffect(() => () => void (latest.current += 1), []);

  const projects = store.projects;
  // Badges and "Add to biome" need the registered projects.
  const projectsLoaded = store.projectsLoaded;
  const refreshProjects = store.refreshProjects;
  useEffect(() => {
    if (!projectsLoaded && !hostCaps.web) void refreshProjects();
  }, [projectsLoaded, refreshProjects]);
  const outside = useMemo(() => {
    void bindingsSeen;
    if (!hostCaps.desktopWindow) return {};
    try {
      return readBindings(localStorage);
    } catch {
      return {};
    }
  }, [bindingsSeen]);
  const listed = useMemo(() => {
    const hidden = hiddenConversations(localStorage);
    const extra = agentRows(outside, { filter, experimentsOn, showArchived, query, hidden });
    return mergeRows(
      rows.filter((r) => !hidden.has(r.id)),
      extra,
      mode === 'loose' ? projects.map((p) => p.path) : [],
    ).filter(keep);
  }, [rows, outside, filter, experimentsOn, showArchived, query, mode, projects, keep]);
  const groups = useMemo(() => groupRows(listed, localMidnight()), [listed]);

  // Loose mode keeps loading while fewer than half a page shows.
  useEffect(() => {
    if (mode === 'loose' && load === 'ready' && !end && listed.length < LOOSE_FILL) {
      const next = limit + PAGE_SIZE;
      setLimit(next);
      void read(next);
    }
  }, [mode, load, end, listed.length, limit, read]);
  const ready = status === 'ready' && load === 'ready';

  const rename = async (s: SessionSummary, title: string) => {
    setEditing(null);
    const next = title.trim();
    if (!next || next === shown(s)) return;
    setRows((r) => r.map((x) => (x.id === s.id ? { ...x, title: next } : x)));
    try {
      if (outside[s.id]) {
        await store.renameSession(s.id, next);
        setBindingsSeen((n) => n + 1);
        return;
      }
      await getClient()?.renameSession(s.id, next);
      await store.refreshSessions();
    } catch (e) {
      toast.error(e);
    }
  };
  const archive = async (s: SessionSummary) => {
    try {
      await store.setSessionArchived(s.id, !s.archived);
      setBindingsSeen((n) => n + 1);
      if (showArchived) setRows((r) => r.map((x) => (x.id === s.id ? { ...x, archived: s.archived ? 0 : Date.now() } : x)));
      else setRows((r) => r.filter((x) => x.id !== s.id));
    } catch (e) {
      toast.error(e);
    }
  };
  const remove = async (s: SessionSummary) => {
    setDeleting(null);
    try {
      await store.deleteSession(s.id);
      setRows((r) => r.filter((x) => x.id !== s.id));
      setBindingsSeen((n) => n + 1);
    } catch (e) {
      toast.error(e);
    }
  };

  const syncToDevices = async (s: SessionSummary) => {
    try {
      if (await claimTranscript(s.id)) setBindingsSeen((n) => n + 1);
    } catch (e) {
      toast.error(e);
    }
  };

  // Files an engine conversation into a biome: the row moves at once, the engine after.
  const addToBiome = async (s: SessionSummary, folder: string) => {
    setRows((r) => r.map((x) => (x.id === s.id ? { ...x, directory: folder } : x)));
    try {
      await store.moveSessionToWorkspace(s.id, folder);
    } catch (e) {
      toast.error(e);
    }
  };

  const runExport = async () => {
    setConfirmExport(false);
    const folder = await pickFolder().catch(() => null);
    if (!folder) return;
    const client = getClient();
    if (!client) return;
    setExported(0);
    let done = 0;
    let failed = 0;
    const index: IndexEntry[] = [];
    try {
      const engineRows = await client.querySessions({
        limit: EXPORT_LIMIT,
        type: offerFilter ? filter : 'classic',
        archived: showArchived || undefined,
        search: query || undefined,
      });
      const hidden = hiddenConversations(localStorage);
      const extra = agentRows(outside, { filter, experimentsOn, showArchived, query, hidden });
      const all = exportRows(engineRows, extra, mode === 'loose' ? projects.map((p) => p.path) : [], hidden, keep);
      for (const s of all) {
        if (done + failed >= EXPORT_LIMIT) break;
        try {
          const messages = outside[s.id] ? await readSessionHistory(s.id) : await client.getMessages(s.id);
          const written = await writeExportFile(folder, shown(s), conversationMarkdown({ ...s, title: shown(s) }, messages));
          index.push({ title: shown(s), updated: s.updated || s.created, file: baseName(written) });
          done += 1;
          setExported(done);
        } catch {
          failed += 1;
        }
      }
      if (index.length) await writeExportFile(folder, 'index', exportIndex(index, new Date()));
      toast.success(failed ? t('exportedFailed', { count: done, failed }) : t('exported', { count: done }));
    } catch (e) {
      toast.error(e);
    } finally {
      setExported(null);
    }
  };

  const heading = mode === 'strict' ? t('headingStrict') : t('headingLoose');
  const canExport = hostCaps.desktopWindow;
  return (
    <section className="screen history-screen" data-screen={mode === 'strict' ? 'history' : 'conversations'}>
      <PageHeader
        title={heading}
        actions={
          canExport ? (
            <button type="button" disabled={exported !== null || !ready} onClick={() => setConfirmExport(true)} data-testid="history-export">
              {exported !== null ? t('exporting', { count: exported }) : t('export')}
            </button>
          ) : null
        }
      />
      <div className="history-body">
        <div className="history-filters">
          <input
            type="search"
            value={text}
            placeholder={t('search')}
            aria-label={t('search')}
            data-testid="history-search"
            onChange={(e) => setText(e.target.value)}
          />
          {offerFilter ? (
            <select value={filter} onChange={(e) => setChosen(e.target.value as TypeFilter)} data-testid="history-type">
              <option value="classic">{t('typeClassic')}</option>
              {experimentsOn ? <option value="experiment">{t('typeExperiment')}</option> : null}
              {workflowsOn ? <option value="workflow">{t('typeWorkflow')}</option> : null}
              <option value="all">{t('typeAll')}</option>
            </select>
          ) : null}
          {hostCaps.cloudWeb ? null : (
            <label className="history-check">
              <input type="checkbox" checked={showArchived} onChange={(e) => setShowArchived(e.target.checked)} data-testid="history-archived" />
              {t('showArchived')}
            </label>
          )}
        </div>
        {ready ? null : (
          <p className="muted history-status" data-testid="history-status">
            {status !== 'ready'
              ? status === 'offline' || status === 'error'
                ? t('unavailable')
                : t('connecting')
              : load === 'error'
                ? t('loadFailed')
                : t('loading')}
            {load === 'error' || status === 'error' ? (
              <button type="button" onClick={() => (status === 'ready' ? void read(limit) : void connectRetry())}>
                {t('retry')}
              </button>
            ) : null}
          </p>
        )}
        {confirmExport ? (
          <div className="history-confirm" role="dialog" aria-label={t('exportTitle')}>
            <strong>{t('exportTitle')}</strong>
            <p>{query ? t('exportBodyQuery', { query }) : t('exportBody')}</p>
            <button type="button" className="primary" onClick={() => void runExport()} data-testid="history-export-choose">
              {t('chooseFolder')}
            </button>
            <button type="button" onClick={() => setConfirmExport(false)}>
              {tc('actions.cancel')}
            </button>
          </div>
        ) : null}
        {deleting ? (
          <div className="history-confirm" role="dialog" aria-label={t('deleteTitle')}>
            <strong>{t('deleteTitle')}</strong>
            <p>{t('deleteBody', { title: shown(deleting) })}</p>
            <button type="button" className="danger" onClick={() => void remove(deleting)} data-testid="history-delete-confirm">
              {t('delete')}
            </button>
            <button type="button" onClick={() => setDeleting(null)}>
              {tc('actions.cancel')}
            </button>
          </div>
        ) : null}
        {ready && listed.length === 0 && devicesCount === 0 && (mode === 'strict' || end) ? (
          <p className="empty-state">{query ? t('noMatch') : t('empty')}</p>
        ) : null}
        {groups.map((g) => (
          <div key={g.group} className="history-group">
            <h2 className="history-group-title">{t(`group.${g.group}`)}</h2>
            {g.rows.map((s) => {
              const wf = workflowOf(s);
              const project = projectOf(s.directory, projects);
              const isAgentRow = !!outside[s.id];
              // In the cloud web client a desktop conversation is renamed or deleted there.
              const fromDesktop = hostCaps.cloudWeb && s.id.startsWith('ses_');
              return (
                <div key={s.id} className="history-row" data-testid={`history-row-${s.id}`}>
                  {editing === s.id ? (
                    <RenameField initial={shown(s)} onDone={(v) => void rename(s, v)} onCancel={() => setEditing(null)} />
                  ) : (
                    <button
                      type="button"
                      className="history-title link"
                      onClick={() =>
                        void navigate(
                          wf
                            ? `/workflows/${encodeURIComponent(wf.workflow)}?run=${encodeURIComponent(wf.run)}&transcript=1`
                            : `/live/${encodeURIComponent(s.id)}`,
                        )
                      }
                    >
                      {shown(s)}
                    </button>
                  )}
                  {fromDesktop ? (
                    <span className="settings-badge" aria-label={t('desktopSynced')} title={t('desktopSyncedHint')}>
                      🖥
                    </span>
                  ) : null}
                  {s.archived ? <span className="settings-badge">{t('archived')}</span> : null}
                  {project ? (
                    <span className="settings-badge" title={project.path} data-testid="history-project">
                      {project.name}
                    </span>
                  ) : null}
                  {isAgentRow ? <span className="settings-badge">{engineLabel(agentEngine(outside[s.id]?.agentId))}</span> : null}
                  <span className="muted history-age" title={new Date(s.updated || s.created).toLocaleString(i18n.language)}>
                    {age(s.updated || s.created, i18n.language, t('now'))}
                  </span>
                  {webReadOnly || wf || fromDesktop ? null : (
                    <span className="history-actions">
                      {offersSync(outside[s.id], syncOwner, projects, projectsLoaded) ? (
                        <button type="button" onClick={() => void syncToDevices(s)} data-testid="history-sync">
                          {t('syncDevices')}
                        </button>
                      ) : null}
                      <button type="button" onClick={() => setEditing(s.id)} data-testid="history-rename">
                        {t('rename')}
                      </button>
                      {hostCaps.cloudWeb || isAgentRow ? null : (
                        <select
                          value=""
                          aria-label={t('addToBiome')}
                          data-testid="history-add-to-biome"
                          onChange={(e) => e.target.value && void addToBiome(s, e.target.value)}
                        >
                          <option value="">{t('addToBiome')}</option>
                          {projects.length === 0 ? (
                            <option value="" disabled>
                              {t('noBiomes')}
                            </option>
                          ) : (
                            projects.map((p) => (
                              <option key={p.path} value={p.path} disabled={project?.path === p.path}>
                                {p.name}
                              </option>
                            ))
                          )}
                        </select>
                      )}
                      {hostCaps.cloudWeb ? null : (
                        <button type="button" onClick={() => void archive(s)} data-testid="history-archive">
                          {s.archived ? t('restore') : t('archive')}
                        </button>
                      )}
                      <button type="button" className="danger-text" onClick={() => setDeleting(s)} data-testid="history-delete">
                        {t('delete')}
                      </button>
                    </span>
                  )}
                </div>
              );
            })}
          </div>
        ))}
        {mode === 'strict' && devicesOwner && (filter === 'all' || filter === 'classic') ? (
          <OtherDevices owner={devicesOwner} query={query} readOnly={webReadOnly} onCount={setDevicesCount} />
        ) : null}
        {status === 'ready' && load !== 'error' && !end && rows.length > 0 ? (
          <button
            type="button"
            disabled={load === 'loading'}
            onClick={() => {
              const next = limit + PAGE_SIZE;
              setLimit(next);
              void read(next);
            }}
          >
            {load === 'loading' ? t('loading') : t('loadMore')}
          </button>
        ) : null}
      </div>
    </section>
  );
}

function RenameField({ initial, onDone, onCancel }: { initial: string; onDone(v: string): void; onCancel(): void }) {
  const [value, setValue] = useState(initial);
  const cancelled = useRef(false);
  return (
    <input
      className="history-rename"
      autoFocus
      value={value}
      data-testid="history-rename-field"
      onFocus={(e) => e.target.select()}
      onChange={(e) => setValue(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') e.currentTarget.blur();
        if (e.key === 'Escape') {
          cancelled.current = true;
          onCancel();
        }
      }}
      onBlur={() => (cancelled.current ? undefined : onDone(value))}
    />
  );
}

// A compact age: "now", then minutes, hours, days, weeks, months, years.
function age(time: number, locale: string, now: string): string {
  if (!time) return '';
  const s = Math.max(0, (Date.now() - time) / 1000);
  if (s < 60) return now;
  const steps: [Intl.RelativeTimeFormatUnit, number][] = [
    ['minute', s / 60],
    ['hour', s / 3600],
    ['day', s / 86400],
  ];
  const days = s / 86400;
  let unit: Intl.RelativeTimeFormatUnit = 'year';
  let value = days / 365;
  if (s < 3600) [unit, value] = steps[0] as [Intl.RelativeTimeFormatUnit, number];
  else if (s < 86400) [unit, value] = steps[1] as [Intl.RelativeTimeFormatUnit, number];
  else if (days < 7) [unit, value] = steps[2] as [Intl.RelativeTimeFormatUnit, number];
  else if (days < 30) [unit, value] = ['week', days / 7];
  else if (days < 365) [unit, value] = ['month', days / 30];
  const display = locale.startsWith('en') ? 'narrow' : 'short';
  try {
    return new Intl.NumberFormat(locale, { style: 'unit', unit, unitDisplay: display, maximumFractionDigits: 0 }).format(Math.floor(value));
  } catch {
    return `${Math.floor(value)} ${unit}`;
  }
}
