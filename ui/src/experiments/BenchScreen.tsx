// The Bench ("/experiments"): the experiments of every biome with their phase, steps and
// next timer, and one experiment's record (report, journal and files) when the address
// names its biome folder and experiment folder. Nothing here writes an experiment file.
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate, useSearchParams } from 'react-router';
import { useRuntimeStore } from '../agents/runtimeStore';
import type { ProjectRecord } from '../bridge/commands';
import { ageText } from '../biome/biomesLogic';
import { PageHeader } from '../shell/PageHeader';
import {
  duplicateIds,
  listAllExperiments,
  nextTimer,
  phaseOf,
  readExperiment,
  readReport,
  type ExperimentDetails,
  type ExperimentRecord,
  type Listing,
} from './records';
import { eventSummary } from './eventText';
import { PhaseBadge } from './PhaseBadge';
import { openRecordAssistant } from './assistant';
import { toast } from '../base/toastStore';
import './bench.css';
import { withoutTrailingSlash } from '../base/paths';

const usable = (projects: readonly ProjectRecord[]) => projects.filter((p) => p.importMode !== 'in-place' && !p.imported);

export function BenchScreen() {
  const [params] = useSearchParams();
  const directory = params.get('directory');
  const folder = params.get('folder');
  return directory && folder ? <RecordView directory={directory} folder={folder} /> : <BenchList biome={params.get('biome')} />;
}

function BenchList({ biome }: { biome: string | null }) {
  const { t, i18n } = useTranslation('pages', { keyPrefix: 'bench' });
  const navigate = useNavigate();
  const projects = useRuntimeStore((s) => s.projects);
  const loaded = useRuntimeStore((s) => s.projectsLoaded);
  const biomes = useMemo(() => usable(projects), [projects]);
  const [listing, setListing] = useState<Listing<ExperimentRecord> | null>(null);
  const [search, setSearch] = useState('');
  const [activity, setActivity] = useState<'all' | 'running' | 'idle'>('all');
  const folders = biomes.map((p) => p.path).join('\n');

  useEffect(() => {
    void useRuntimeStore.getState().refreshProjects();
  }, []);
  useEffect(() => {
    if (!loaded) return;
    let live = true;
    void listAllExperiments(folders ? folders.split('\n') : []).then((l) => live && setListing(l));
    const again = () => void listAllExperiments(folders ? folders.split('\n') : []).then((l) => live && setListing(l));
    window.addEventListener('focus', again);
    return () => {
      live = false;
      window.removeEventListener('focus', again);
    };
  }, [loaded, folders]);

  const chosen = biomes.find((p) => p.id === biome) ?? null;
  const nameOf = (dir: string) => biomes.find((p) => withoutTrailingSlash(p.path) === withoutTrailingSlash(dir))?.name ?? dir;
  const duplicates = useMemo(() => duplicateIds(listing?.items ?? []), [listing]);
  const needle = search.trim().toLocaleLowerCase(i18n.language);
  const rows = (listing?.items ?? [])
    .filter((r) => !chosen || r.directory === withoutTrailingSlash(chosen.path))
    .filter((r) => activity === 'all' || (activity === 'running') === r.active)
    .filter((r) => r.title.toLocaleLowerCase(i18n.language).includes(needle))
    .sort((a, b) => Number(b.active) - Number(a.active) || b.updatedAt - a.updatedAt);
  const hasItems = (listing?.items.length ?? 0) > 0;
  const now = Date.now();

  return (
    <section className="screen bench-screen" data-screen="experiments">
      <PageHeader
        title={t('title')}
        actions={
          hasItems ? (
            <>
              <select
                aria-label={t('biome')}
                value={chosen?.id ?? ''}
                onChange={(e) => void navigate(e.target.value ? `/experiments?biome=${encodeURIComponent(e.target.value)}` : '/experiments', { replace: true })}
              >
                <option value="">{t('allBiomes')}</option>
                {biomes.map((p) => (
                  <option key={p.id} value={p.id}>
                    {p.name}
                  </option>
                ))}
              </select>
              <select aria-label={t('activity')} value={activity} onChange={(e) => setActivity(e.target.value as typeof activity)}>
                <option value="all">{t('activityAll')}</option>
                <option value="running">{t('activityRunning')}</option>
                <option value="idle">{t('activityIdle')}</option>
              </select>
            </>
          ) : null
        }
      />
      <div className="bench-body">
        {hasItems ? (
          <input type="search" aria-label={t('search')} placeholder={t('search')} value={search} onChange={(e) => setSearch(e.target.value)} />
        ) : null}
        {loaded && biomes.length === 0 ? <p className="empty-state">{t('noBiome')}</p> : null}
        {listing && biomes.length > 0 && !hasItems ? <p className="empty-state">{t('empty')}</p> : null}
        {hasItems && rows.length === 0 ? <p className="empty-state">{t('noMatch')}</p> : null}
        <ul className="bench-list">
          {rows.map((r) => {
            const done = r.closedSteps.length;
            const timer = nextTimer(r);
            const late = timer && timer.deadline < now;
            const when = timer ? new Date(timer.deadline).toLocaleTimeString(i18n.language, { timeStyle: 'short' }) : '';
            return (
              <li key={`${r.directory}/${r.folder}`} className="bench-row" data-testid={`bench-row-${r.folder}`}>
                <button
                  type="button"
                  className="bench-open"
                  onClick={() =>
                    void navigate(`/experiments?directory=${encodeURIComponent(r.directory)}&folder=${encodeURIComponent(r.folder)}`, {
                      state: { fromList: true },
                    })
                  }
                >
                  <span className="bench-title">{r.title}</span>
                  <span className="muted">{ageText(now - r.updatedAt, i18n.language, t('now'))}</span>
                </button>
                <div className="bench-facts">
                  <PhaseBadge phase={phaseOf(r)} />
                  {r.steps.length > 0 ? <span>{t('steps', { done, total: r.steps.length })}</span> : null}
                  {timer ? (
                    <span className={late ? 'bench-late' : ''}>
                      {late ? t('timerLate', { label: timer.label || t('timer'), time: when }) : t('timerAt', { label: timer.label || t('timer'), time: when })}
                    </span>
                  ) : null}
                  <span className="muted">{nameOf(r.directory)}</span>
                </div>
                {duplicates.has(`${withoutTrailingSlash(r.directory)}\u0000${r.id}`) ? <p className="bench-late">{t('duplicate')}</p> : null}
              </li>
            );
          })}
        </ul>
        {listing && listing.unreadable.length > 0 ? (
          <section className="bench-unreadable" data-testid="bench-unreadable">
            <h2>{t('unreadableTitle')}</h2>
            <p className="muted">{t('unreadableHint')}</p>
            <ul>
              {listing.unreadable.map((u) => (
                <li key={`${u.directory}/${u.path}`}>
                  {nameOf(u.directory)} · {u.path}
                </li>
              ))}
            </ul>
          </section>
        ) : null}
      </div>
    </section>
  );
}

function RecordView({ directory, folder }: { directory: string; folder: string }) {
  const { t, i18n } = useTranslation('pages', { keyPrefix: 'bench' });
  const navigate = useNavigate();
  const [details, setDetails] = useState<ExperimentDetails | null | undefined>(undefined);
  const [report, setReport] = useState<string | null | undefined>(undefined);
  const [opening, setOpening] = useState(false);
  const { t: tp } = useTranslation('pages', { keyPrefix: 'experimentPanel' });

  useEffect(() => {
    let live = true;
    const read = () =>
      void readExperiment(directory, folder).then((d) => {
        if (!live) return;
        setDetails(d);
        if (d?.report) void readReport(directory, d.report).then((text) => live && setReport(text));
        else setReport(null);
      });
    read();
    window.addEventListener('focus', read);
    return () => {
      live = false;
      window.removeEventListener('focus', read);
    };
  }, [directory, folder]);

  const facts = details ? details.events.length : 0;
  return (
    <section className="screen bench-screen" data-screen="experiment-record">
      <PageHeader
        title={details?.title ?? folder}
        actions={
          <>
            {details && (
              <button
                type="button"
                data-testid="bench-open-assistant"
                disabled={opening}
                onClick={() => {
                  setOpening(true);
                  openRecordAssistant(details, null, (to) => void navigate(to))
                    .catch((error: unknown) => toast.error(error))
                    .finally(() => setOpening(false));
                }}
              >
                {tp('openAssistant')}
              </button>
            )}
            <button type="button" onClick={() => void navigate(-1)}>
              {t('back')}
            </button>
          </>
        }
      />
      <div className="bench-body">
        {details === undefined ? <p className="muted">{t('reading')}</p> : null}
        {details === null ? (
          <p className="bench-late" role="alert">
            {t('gone')}
          </p>
        ) : null}
        {details ? (
          <>
            <div className="bench-facts">
              <PhaseBadge phase={phaseOf(details)} />
              {details.steps.length > 0 ? <span>{t('steps', { done: details.closedSteps.length, total: details.steps.length })}</span> : null}
            </div>
            <section className="bench-card" data-testid="bench-report">
              <h2>{t('report')}</h2>
              {details.report === null ? <p className="muted">{t('noReport')}</p> : null}
              {details.report !== null && report === undefined ? <p className="muted">{t('reading')}</p> : null}
              {details.report !== null && report === null ? <p className="muted">{t('unreadableReport')}</p> : null}
              {report ? <pre className="bench-report">{report}</pre> : null}
            </section>
            <section className="bench-card" data-testid="bench-journal">
              <h2>
                {t('journal')} · {t('facts', { count: facts })}
              </h2>
              {details.unreadableLines > 0 ? <p className="bench-late">{t('badLines', { count: details.unreadableLines })}</p> : null}
              {facts === 0 ? <p className="muted">{t('nothingYet')}</p> : null}
              <ol className="bench-events">
                {details.events.map((e) => {
                  const at = e.occurredAt ?? Date.parse(e.recordedAt);
                  return (
                    <li key={e.id}>
                      <span className="muted bench-time">
                        {Number.isFinite(at) ? new Date(at).toLocaleTimeString(i18n.language, { timeStyle: 'short' }) : '—'}
                      </span>
                      <strong>{t(`events.${e.type}`, { defaultValue: e.type })}</strong>
                      <span>{eventSummary(e)}</span>
                      {e.correctedBy.length > 0 ? <span className="muted">{t('corrected')}</span> : null}
                    </li>
                  );
                })}
              </ol>
            </section>
          </>
        ) : null}
      </div>
    </section>
  );
}
