// The Bench ("/experiments"): the experiments of every biome with their phase, steps and
// next timer, and one experiment's record (report, journal and files) when the address
// names its biome folder and experiment folder. Nothing here writes an experiment file.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { knownKey, useTranslation } from '../i18n';
import { useLocation, useNavigate, useSearchParams } from 'react-router';
import { useEngineStore } from '../agents/engineStore';
import { useRuntimeStore } from '../agents/runtimeStore';
import { copyProtocolToBiome } from '../bridge/commands/projects';
import type { ProjectRecord } from '../bridge/commands';
import { ageText } from '../biome/biomesLogic';
import { PageHeader } from '../shell/PageHeader';
import {
  duplicateIds,
  listAllExperiments,
  listAllProtocols,
  nextTimer,
  phaseOf,
  readExperiment,
  readReport,
  type ExperimentDetails,
  type ExperimentRecord,
  type Listing,
  type ProtocolRecord,
} from './records';
import { BiomePicker } from './BiomePicker';
import { PAUSE_SENTENCE, benchPrompts, continueExperiment, startOnBench } from './starter';
import { EXPERIMENT_AGENT } from './experimentWindow';
import { durationText, EVENT_TYPES, eventSummary } from './eventText';
import { PhaseBadge } from './PhaseBadge';
import { ExperimentSteps } from './ExperimentPanel';
import { openFileWindow } from './experimentWindow';
import { toast } from '../base/toastStore';
import './bench.css';
import '../biome/biome.css';
import { withoutTrailingSlash } from '../base/paths';

export const usable = (projects: readonly ProjectRecord[]) => projects.filter((p) => p.importMode !== 'in-place' && !p.imported);

// The Bench's actions wait for the engine: each one starts or addresses a conversation.
export const useBenchReady = () => useEngineStore((s) => s.status === 'ready');

export function BenchScreen() {
  const [params] = useSearchParams();
  const directory = params.get('directory');
  const folder = params.get('folder');
  if (directory && folder) return <RecordView directory={directory} folder={folder} />;
  return params.get('tab') === 'protocols' ? <ProtocolList biome={params.get('biome')} /> : <BenchList biome={params.get('biome')} />;
}

function BenchList({ biome }: { biome: string | null }) {
  const { t, i18n } = useTranslation('pages', { keyPrefix: 'bench' });
  const navigate = useNavigate();
  const projects = useRuntimeStore((s) => s.projects);
  const loaded = useRuntimeStore((s) => s.projectsLoaded);
  const biomes = useMemo(() => usable(projects), [projects]);
  const [search, setSearch] = useState('');
  const [activity, setActivity] = useState<'all' | 'running' | 'idle'>('all');
  const folders = biomes.map((p) => p.path).join('\n');

  const listing = useBiomeListing(loaded, folders, listAllExperiments);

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
  const ready = useBenchReady();

  return (
    <section className="screen bench-screen" data-screen="experiments">
      <PageHeader
        title={t('title')}
        actions={
          hasItems ? (
            <>
              <BiomeFilter biomes={biomes} chosen={chosen} tab="" />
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
                  <button
                    type="button"
                    className="bench-row-action"
                    disabled={!ready}
                    onClick={() =>
                      void startOnBench(
                        { folder: r.directory, agent: null, prompt: benchPrompts.protocolFromExperiment(r.title, r.folder) },
                        (to) => void navigate(to),
                      )
                    }
                  >
                    {t('makeProtocol')}
                  </button>
                </div>
                {duplicates.has(`${withoutTrailingSlash(r.directory)}\u0000${r.id}`) ? <p className="bench-late">{t('duplicate')}</p> : null}
              </li>
            );
          })}
        </ul>
        {listing ? <UnreadableFolders unreadable={listing.unreadable} nameOf={nameOf} /> : null}
      </div>
    </section>
  );
}

function RecordView({ directory, folder }: { directory: string; folder: string }) {
  const { t, i18n } = useTranslation('pages', { keyPrefix: 'bench' });
  const navigate = useNavigate();
  const location = useLocation();
  const fromList = (location.state as { fromList?: boolean } | null)?.fromList === true;
  const [details, setDetails] = useState<ExperimentDetails | null | undefined>(undefined);
  const [report, setReport] = useState<string | null | undefined>(undefined);
  const [busy, setBusy] = useState<'open' | 'pause' | 'report' | null>(null);
  const { t: tp } = useTranslation('pages', { keyPrefix: 'experimentPanel' });
  const ready = useBenchReady();
  const projects = useRuntimeStore((s) => s.projects);
  const biome = usable(projects).find((p) => withoutTrailingSlash(p.path) === withoutTrailingSlash(directory)) ?? null;
  // A record opened from its address comes before any list: its biome is read here.
  useEffect(() => {
    if (!useRuntimeStore.getState().projectsLoaded) void useRuntimeStore.getState().refreshProjects();
  }, []);
  // A folder that is no project has no record to show.
  const loaded = useRuntimeStore((s) => s.projectsLoaded);
  const known = projects.some((p) => withoutTrailingSlash(p.path) === withoutTrailingSlash(directory));
  useEffect(() => {
    if (loaded && !known) void navigate('/live', { replace: true });
  }, [loaded, known, navigate]);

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
  const canAct = ready && !!biome && busy === null;
  // Each action continues the experiment with its assistant, or starts its conversation.
  const act = (kind: 'open' | 'pause' | 'report', sentence?: string, prompt?: string) => {
    if (!details) return;
    setBusy(kind);
    continueExperiment(details, (to) => void navigate(to), sentence, prompt)
      .catch((error: unknown) => toast.error(error))
      .finally(() => setBusy(null));
  };
  const askReport = () => details && act('report', benchPrompts.report(details.title), benchPrompts.reportPrompt(details.title, details.folder));
  const back = () => (fromList ? void navigate(-1) : void navigate(biome ? `/experiments?biome=${encodeURIComponent(biome.id)}` : '/experiments'));
  return (
    <section className="screen bench-screen" data-screen="experiment-record">
      <PageHeader
        title={details?.title ?? folder}
        actions={
          <>
            <button type="button" onClick={back}>
              {t('back')}
            </button>
            {details?.active ? (
              <button type="button" data-testid="bench-pause" disabled={!canAct} onClick={() => act('pause', PAUSE_SENTENCE)}>
                {tp('pause')}
              </button>
            ) : null}
            {details && (
              <button type="button" data-testid="bench-open-assistant" disabled={!canAct} onClick={() => act('open')}>
                {tp('openAssistant')}
              </button>
            )}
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
              <h2>
                {t('report')}
                {details.report !== null ? (
                  <button type="button" className="bench-inline" disabled={!canAct} onClick={askReport}>
                    {tp('newReport')}
                  </button>
                ) : null}
              </h2>
              {details.report === null ? (
                <>
                  <p className="muted">{t('noReport')}</p>
                  <button type="button" data-testid="bench-ask-report" disabled={!canAct} onClick={askReport}>
                    {t('askReport')}
                  </button>
                </>
              ) : null}
              {details.report !== null && report === undefined ? <p className="muted">{t('reading')}</p> : null}
              {details.report !== null && report === null ? <p className="muted">{t('unreadableReport')}</p> : null}
              {report ? <pre className="bench-report">{report}</pre> : null}
            </section>
            <RecordDetails details={details} directory={directory} />
            <section className="bench-card" data-testid="bench-journal">
              <h2>
                {t('journal')} · {t('facts', { count: facts })}
              </h2>
              {details.unreadableLines > 0 ? <p className="bench-late">{t('badLines', { count: details.unreadableLines })}</p> : null}
              {facts === 0 ? <p className="muted">{t('nothingYet')}</p> : null}
              <ol className="bench-events">
                {details.events.map((e) => {
                  const at = e.occurredAt ?? Date.parse(e.recordedAt);
                  const type = knownKey(EVENT_TYPES, e.type);
                  return (
                    <li key={e.id}>
                      <span className="muted bench-time">
                        {Number.isFinite(at) ? new Date(at).toLocaleTimeString(i18n.language, { timeStyle: 'short' }) : '—'}
                      </span>
                      <strong>{type ? t(`events.${type}`) : e.type}</strong>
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

// The protocols of every biome: a row opens into its objective and steps, and starts an
// experiment in the biome picked, copying the protocol there first when it lives elsewhere.
function ProtocolList({ biome }: { biome: string | null }) {
  const { t, i18n } = useTranslation('pages', { keyPrefix: 'bench' });
  const navigate = useNavigate();
  const projects = useRuntimeStore((s) => s.projects);
  const loaded = useRuntimeStore((s) => s.projectsLoaded);
  const biomes = useMemo(() => usable(projects), [projects]);
  const ready = useBenchReady();
  const [search, setSearch] = useState('');
  const [expanded, setExpanded] = useState<string | null>(null);
  const [copying, setCopying] = useState<ReadonlySet<string>>(new Set());
  const folders = biomes.map((p) => p.path).join('\n');

  const listing = useBiomeListing(loaded, folders, listAllProtocols);

  const byPath = (dir: string) => biomes.find((p) => withoutTrailingSlash(p.path) === withoutTrailingSlash(dir)) ?? null;
  const chosen = biomes.find((p) => p.id === biome) ?? null;
  const duplicates = useMemo(() => duplicateIds(listing?.items ?? []), [listing]);
  const needle = search.trim().toLocaleLowerCase(i18n.language);
  const has = (text: string) => text.toLocaleLowerCase(i18n.language).includes(needle);
  const rows = (listing?.items ?? [])
    .filter((p) => !chosen || p.directory === withoutTrailingSlash(chosen.path))
    .filter((p) => has(p.title) || has(p.objective) || p.steps.some((s) => has(s.title)));
  const hasItems = (listing?.items.length ?? 0) > 0;
  const go = (to: string) => void navigate(to);
  const keyOf = (p: ProtocolRecord) => `${p.directory}/${p.folder}`;

  const startFrom = async (p: ProtocolRecord, target: ProjectRecord) => {
    const source = byPath(p.directory);
    let folder = p.folder;
    if (source && source.id !== target.id) {
      const key = keyOf(p);
      setCopying((now) => new Set(now).add(key));
      try {
        const copied = await copyProtocolToBiome(source.id, p.folder, target.id);
        if (copied.kind === 'conflict') {
          void navigate(`/experiments?tab=protocols&biome=${encodeURIComponent(target.id)}`, { replace: true });
          toast.error(t('copyConflict', { biome: target.name, version: String(copied.version), interpolation: { escapeValue: false } }));
          return;
        }
        folder = copied.folder;
      } catch (error) {
        toast.error(error);
        return;
      } finally {
        setCopying((now) => {
          const next = new Set(now);
          next.delete(key);
          return next;
        });
      }
    }
    await startOnBench({ folder: target.path, agent: EXPERIMENT_AGENT, prompt: benchPrompts.experimentFromProtocol(p.title, folder, p.version) }, go);
  };

  const now = Date.now();
  return (
    <section className="screen bench-screen" data-screen="protocols">
      <PageHeader title={t('protocols')} actions={hasItems ? <BiomeFilter biomes={biomes} chosen={chosen} tab="protocols" /> : null} />
      <div className="bench-body">
        {hasItems ? (
          <input type="search" aria-label={t('search')} placeholder={t('search')} value={search} onChange={(e) => setSearch(e.target.value)} />
        ) : null}
        {loaded && biomes.length === 0 ? <p className="empty-state">{t('noBiome')}</p> : null}
        {listing && biomes.length > 0 && !hasItems ? <p className="empty-state">{t('noProtocol')}</p> : null}
        {hasItems && rows.length === 0 ? <p className="empty-state">{t('noMatch')}</p> : null}
        <ul className="bench-list">
          {rows.map((p) => {
            const key = keyOf(p);
            const open = expanded === key;
            const home = byPath(p.directory);
            return (
              <li key={key} className="bench-row" data-testid={`protocol-row-${p.folder}`}>
                <button type="button" className="bench-open" aria-expanded={open} onClick={() => setExpanded(open ? null : key)}>
                  <span className="bench-title">{p.title}</span>
                  {/* A protocol without an update time shows no age, not one counted from 1970. */}
                  {p.updatedAt > 0 ? <span className="muted">{ageText(now - p.updatedAt, i18n.language, t('now'))}</span> : null}
                </button>
                <div className="bench-facts">
                  <span>{t('version', { version: p.version })}</span>
                  <span>{t('protocolSteps', { count: p.steps.length })}</span>
                  {p.origin ? (
                    <span className="muted">
                      {p.origin.kind === 'experiment' ? t('fromExperiment', { name: p.origin.name }) : t('fromDocument', { name: p.origin.name })}
                    </span>
                  ) : null}
                  <span className="muted">{home?.name ?? p.directory}</span>
                  <BiomePicker
                    biomes={biomes}
                    label={t('startExperiment')}
                    look="row"
                    first={home?.id}
                    disabled={!ready || copying.has(key)}
                    testId={`protocol-start-${p.folder}`}
                    onPick={(b) => {
                      const target = biomes.find((x) => x.id === b.id);
                      if (target) void startFrom(p, target);
                    }}
                  />
                  <button
                    type="button"
                    className="bench-row-action"
                    disabled={!ready}
                    onClick={() => void startOnBench({ folder: p.directory, agent: null, prompt: benchPrompts.editProtocol(p.title, p.folder) }, go)}
                  >
                    {t('editProtocol')}
                  </button>
                  <button
                    type="button"
                    className="bench-row-action"
                    disabled={!ready}
                    onClick={() => void startOnBench({ folder: p.directory, agent: null, prompt: benchPrompts.duplicateProtocol(p.title, p.folder) }, go)}
                  >
                    {t('duplicateProtocol')}
                  </button>
                </div>
                {duplicates.has(`${p.directory}\u0000${p.id}`) ? <p className="bench-late">{t('duplicate')}</p> : null}
                {open ? (
                  <div className="bench-protocol">
                    {p.objective ? (
                      <p>
                        <strong>{t('objective')}</strong> {p.objective}
                      </p>
                    ) : null}
                    <ol>
                      {p.steps.map((step) => (
                        <li key={step.id}>
                          <strong>{step.title || step.instruction}</strong>
                          {step.plannedSeconds ? <span className="muted"> · {durationText(step.plannedSeconds, i18n.language)}</span> : null}
                          {step.title && step.instruction ? <p className="muted">{step.instruction}</p> : null}
                        </li>
                      ))}
                    </ol>
                    {p.ambiguities.length > 0 ? (
                      <>
                        <h3>{t('ambiguities')}</h3>
                        <ul>
                          {p.ambiguities.map((a) => (
                            <li key={a}>{a}</li>
                          ))}
                        </ul>
                      </>
                    ) : null}
                  </div>
                ) : null}
              </li>
            );
          })}
        </ul>
        {listing ? <UnreadableFolders unreadable={listing.unreadable} nameOf={(dir) => byPath(dir)?.name ?? dir} /> : null}
      </div>
    </section>
  );
}

// The biome filter of both lists; choosing replaces the history entry.
function BiomeFilter({ biomes, chosen, tab }: { biomes: readonly ProjectRecord[]; chosen: ProjectRecord | null; tab: '' | 'protocols' }) {
  const { t } = useTranslation('pages', { keyPrefix: 'bench' });
  const navigate = useNavigate();
  const go = (id: string) => {
    const q = new URLSearchParams();
    if (tab) q.set('tab', tab);
    if (id) q.set('biome', id);
    const query = q.toString();
    void navigate(`/experiments${query ? `?${query}` : ''}`, { replace: true });
  };
  return (
    <select aria-label={t('biome')} value={chosen?.id ?? ''} onChange={(e) => go(e.target.value)}>
      <option value="">{t('allBiomes')}</option>
      {biomes.map((p) => (
        <option key={p.id} value={p.id}>
          {p.name}
        </option>
      ))}
    </select>
  );
}

// The folders of the shown biomes whose file did not read, one line each.
function UnreadableFolders({ unreadable, nameOf }: { unreadable: Listing<unknown>['unreadable']; nameOf: (directory: string) => string }) {
  const { t } = useTranslation('pages', { keyPrefix: 'bench' });
  if (unreadable.length === 0) return null;
  return (
    <section className="bench-unreadable" data-testid="bench-unreadable">
      <h2>{t('unreadableTitle')}</h2>
      <p className="muted">{t('unreadableHint')}</p>
      <ul>
        {unreadable.map((u) => (
          <li key={`${u.directory}/${u.path}`}>
            {nameOf(u.directory)} · {u.path}
          </li>
        ))}
      </ul>
    </section>
  );
}

// One listing over the shown biomes, read again when they change and when the window
// gains focus; a superseded read is dropped.
function useBiomeListing<T>(loaded: boolean, folders: string, list: (directories: string[]) => Promise<Listing<T>>): Listing<T> | null {
  const [listing, setListing] = useState<Listing<T> | null>(null);
  useEffect(() => {
    void useRuntimeStore.getState().refreshProjects();
  }, []);
  useEffect(() => {
    if (!loaded) return;
    let live = true;
    const read = () => void list(folders ? folders.split('\n') : []).then((l) => live && setListing(l));
    read();
    window.addEventListener('focus', read);
    return () => {
      live = false;
      window.removeEventListener('focus', read);
    };
  }, [loaded, folders, list]);
  return listing;
}

const KINDS = new Set(['raw_instrument_data', 'photo', 'document', 'protocol_source', 'processed_data', 'other']);

// Details, protocol and files of an opened record.
function RecordDetails({ details, directory }: { details: ExperimentDetails; directory: string }) {
  const { t, i18n } = useTranslation('pages', { keyPrefix: 'bench' });
  const rows: { label: string; value: ReactNode }[] = [];
  if (details.objective) rows.push({ label: t('objective'), value: details.objective });
  if (details.hypotheses.length > 0)
    rows.push({
      label: t('hypotheses'),
      value: (
        <ul>
          {details.hypotheses.map((h) => (
            <li key={h}>{h}</li>
          ))}
        </ul>
      ),
    });
  for (const field of details.fields) rows.push({ label: field.name, value: field.value || '—' });
  if (details.samples.length > 0) rows.push({ label: t('samples'), value: details.samples.join(', ') });
  if (details.groups.length > 0) rows.push({ label: t('groups'), value: details.groups.join(', ') });
  const people = details.participants.filter((p) => p !== 'system');
  if (people.length > 1) rows.push({ label: t('participants'), value: people.join(', ') });
  const stepText = (id: string | null) => {
    if (!id) return '';
    const at = details.steps.findIndex((s) => s.id === id);
    const step = details.steps[at];
    return step ? t('fileStep', { position: at + 1, title: step.title || step.instruction }) : id;
  };
  return (
    <>
      <section className="bench-card" data-testid="bench-details">
        <h2>{t('details')}</h2>
        {rows.length === 0 ? <p className="muted">{t('noDetails')}</p> : null}
        <dl className="bench-details">
          {rows.map((r, i) => (
            <div key={`${r.label}-${i}`}>
              <dt>{r.label}</dt>
              <dd>{r.value}</dd>
            </div>
          ))}
        </dl>
      </section>
      <section className="bench-card" data-testid="bench-protocol">
        <h2>
          {t('protocol')}
          {details.protocolTitle ? ` · ${details.protocolTitle}` : ''}
        </h2>
        {details.steps.length > 0 ? (
          <ExperimentSteps record={details} detailed skipped={details.skippedSteps} />
        ) : (
          <p className="muted">{t('noProtocolSteps')}</p>
        )}
      </section>
      <section className="bench-card" data-testid="bench-files">
        <h2>{t('files')}</h2>
        {details.files.length === 0 ? <p className="muted">{t('noFiles')}</p> : null}
        <ul className="bench-files">
          {details.files.map((f) => (
            <li key={f.path}>
              <button type="button" className="bench-file" onClick={() => void openFileWindow(directory, f.path)}>
                <span>{f.name}</span>
                <span className="muted">
                  {[
                    KINDS.has(f.kind) ? t(`kind.${f.kind}` as 'kind.other') : f.kind,
                    stepText(f.stepId),
                    f.samples.length > 0 ? t('fileSamples', { names: f.samples.join(', ') }) : '',
                    f.importedAt ? new Date(f.importedAt).toLocaleString(i18n.language, { dateStyle: 'medium', timeStyle: 'short' }) : '',
                  ]
                    .filter(Boolean)
                    .join(' · ')}
                </span>
              </button>
              {f.note ? <p className="muted">{f.note}</p> : null}
            </li>
          ))}
        </ul>
      </section>
    </>
  );
}
