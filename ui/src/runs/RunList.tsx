// A list of recorded runs: the filter bar with its facet counts, day groups of run rows
// and keyset paging as the sentinel below the list comes near.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Spinner } from '../base/motion';
import { useTranslation } from '../i18n';
import { useNavigate, useSearchParams } from 'react-router';
import { emptyRunPage, type RunPage, type RunRecord } from '../bridge/commands';
import { hostCaps } from '../bridge/host';
import { queryRuns } from '../bridge/runsClient';
import { buildQuery, dayLabel, groupByDay, type RunFilter, type Since } from './runFormat';
import { RunRow } from './RunRow';
import './runs.css';

export function RunList({ sessionId }: { sessionId?: string }) {
  const { t, i18n } = useTranslation('runs');
  const [params, setParams] = useSearchParams();
  const runId = params.get('run') ?? undefined;
  const [filter, setFilter] = useState<RunFilter>({ search: '' });
  const [debounced, setDebounced] = useState('');
  const [rows, setRows] = useState<RunRecord[]>([]);
  const [facets, setFacets] = useState<RunPage['facets']>(emptyRunPage().facets);
  const [next, setNext] = useState<RunPage['next']>(undefined);
  const [state, setState] = useState<'loading' | 'ready' | 'loadingMore'>('loading');
  const [expanded, setExpanded] = useState<string | null>(null);
  const [log, setLog] = useState<{ hash: string; text: string | null } | null>(null);
  const [copied, setCopied] = useState<string | null>(null);
  const generation = useRef(0);
  const sentinel = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    const timer = setTimeout(() => setDebounced(filter.search.trim()), 220);
    return () => clearTimeout(timer);
  }, [filter.search]);

  const query = useMemo(
    () => buildQuery(filter, debounced, { sessionId, runId, nowSeconds: Date.now() / 1000 }),
    // The window is counted from the moment the query changes, not on every render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [sessionId, runId, debounced, filter.status, filter.surface, filter.since],
  );

  useEffect(() => {
    const mine = ++generation.current;
    setState('loading');
    void queryRuns(query).then((page) => {
      if (mine !== generation.current) return;
      setRows(page.rows);
      setFacets(page.facets);
      setNext(page.next);
      setState('ready');
      const deep = runId && page.rows.some((r) => r.runId === runId) ? runId : (page.rows[0]?.runId ?? null);
      setExpanded(deep);
    });
  }, [query, runId]);

  // Loading on approach: the sentinel 300 px below the list.
  useEffect(() => {
    const target = sentinel.current;
    if (!target || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (!entries.some((e) => e.isIntersecting) || !next || state !== 'ready') return;
        const mine = generation.current;
        setState('loadingMore');
        void queryRuns({ ...query, beforeTs: next.ts, beforeRowid: next.rowid }).then((page) => {
          if (mine !== generation.current) return;
          setRows((r) => [...r, ...page.rows]);
          setNext(page.next);
          setState('ready');
        });
      },
      { rootMargin: '300px' },
    );
    observer.observe(target);
    return () => observer.disconnect();
  }, [next, state, query]);

  const count = (list: { value: string; count: number }[], value: string) => list.find((f) => f.value === value)?.count ?? 0;
  const active = !!(filter.search || filter.status || filter.surface || filter.since || runId);
  const surfaces = facets.surface.filter((f) => f.value && f.value !== 'local');
  const now = new Date();
  const label = (ts: number) => {
    const d = dayLabel(ts, now);
    if (d.kind === 'today') return t('list.today');
    if (d.kind === 'yesterday') return t('list.yesterday');
    if (d.kind === 'weekday') return d.date.toLocaleDateString(i18n.language, { weekday: 'long' });
    return d.date.toLocaleDateString(i18n.language, {
      month: 'long',
      day: 'numeric',
      ...(d.withYear ? { year: 'numeric' } : {}),
    });
  };
  const groups = groupByDay(rows, (r) => label(r.ts));
  const navigate = useNavigate();

  function clear() {
    setFilter({ search: '' });
    setDebounced('');
    if ([...params.keys()].length) setParams(new URLSearchParams(), { replace: true });
  }

  return (
    <div className="run-list">
      {rows.length > 0 || active ? (
        <div className="run-filters">
          <input
            type="search"
            placeholder={t('list.search')}
            aria-label={t('list.search')}
            value={filter.search}
            onChange={(e) => setFilter((f) => ({ ...f, search: e.target.value }))}
          />
          {(['ok', 'failed'] as const).map((s) => (
            <button
              key={s}
              type="button"
              className="run-chip"
              aria-pressed={filter.status === s}
              onClick={() => setFilter((f) => ({ ...f, status: f.status === s ? undefined : s }))}
            >
              <span className={`run-dot ${s}`} /> {s === 'ok' ? t('list.ok') : t('list.failed')} <span className="run-count">{count(facets.status, s)}</span>
            </button>
          ))}
          {surfaces.map((s) => (
            <button
              key={s.value}
              type="button"
              className="run-chip"
              aria-pressed={filter.surface === s.value}
              onClick={() => setFilter((f) => ({ ...f, surface: f.surface === s.value ? undefined : s.value }))}
            >
              {s.value.toUpperCase()} <span className="run-count">{s.count}</span>
            </button>
          ))}
          <span className="run-segments" role="group">
            {([undefined, '24h', '7d', '30d'] as (Since | undefined)[]).map((w) => (
              <button key={w ?? 'any'} type="button" aria-pressed={filter.since === w} onClick={() => setFilter((f) => ({ ...f, since: w }))}>
                {w ?? t('list.anytime')}
              </button>
            ))}
          </span>
          {active ? (
            <button type="button" className="link" onClick={clear}>
              {t('list.clear')}
            </button>
          ) : null}
        </div>
      ) : null}
      {state === 'loading' ? (
        <p className="muted run-state">
          <Spinner className="spinner" aria-hidden /> {t('list.loading')}
        </p>
      ) : rows.length === 0 && !active ? (
        <div className="run-empty">
          <p>{t('list.emptyTitle')}</p>
          <p className="muted">
            {t('list.emptyBefore')}
            <code>python train.py</code>
            {t('list.emptyAfter')}
          </p>
        </div>
      ) : rows.length === 0 ? (
        <p className="muted run-state">{t('list.noMatch')}</p>
      ) : (
        groups.map((g, i) => (
          <section key={`${g.label}-${i}`} className="run-group">
            <h3 className="run-day">{g.label}</h3>
            {g.rows.map((run) => (
              <RunRow
                key={run.runId}
                run={run}
                expanded={expanded === run.runId}
                onToggle={() => setExpanded(expanded === run.runId ? null : run.runId)}
                log={log}
                setLog={setLog}
                copied={copied === run.runId}
                setCopied={setCopied}
                openable={hostCaps.desktopWindow}
                navigate={(to) => void navigate(to)}
              />
            ))}
          </section>
        ))
      )}
      {state === 'loadingMore' ? (
        <p className="muted run-state">
          <Spinner className="spinner" aria-hidden /> {t('list.loadingMore')}
        </p>
      ) : null}
      <div ref={sentinel} className="run-sentinel" />
    </div>
  );
}
