// The Brain tab of a biome's page: the brain's written overview, a search over it, the
// documents it holds with switches for the biome's own files, the reading status and the
// pending changes with "Save changes", and below the biome's memory.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Spinner } from '../base/motion';
import { knownKey, useTranslation } from '../i18n';
import { create } from 'zustand';
import { biomeRequest, biomeSources, type BiomeSource, type ProjectRecord } from '../bridge/commands';
import { biomeErrorText, errorText } from '../bridge/errors';
import { hostCaps } from '../bridge/host';
import { openExternal } from '../bridge/windowHelpers';
import { openFileWindow } from '../files/openers';
import { BrainGalaxy } from '../galaxy/BrainGalaxy';
import { useBrainMap } from '../galaxy/brainGalaxyLogic';
import { MemoryEditor } from '../screens/settings/MemorySection';
import {
  canSwitch,
  chooseFile,
  folderSwitch,
  readDocuments,
  readOverview,
  saveRequests,
  SEARCH_MAX,
  searchHits,
  sourceName,
  statusOf,
  ORIGINS,
  OVERVIEW_NOTES,
  type BrainDocument,
  type FileChoices,
  type Hit,
  type Numbered,
  type Overview,
  sourceSaveRequests,
} from './brainLogic';
import type { BrainState } from './pageLogic';
import { ReadingStatus } from './ReadingStatus';
import { baseName } from '../base/paths';
import { LinkedSourceSwitches, useSourceChoices } from './BrainSources';

// Pending file choices per biome, kept for the life of the window so that they survive
// switching tabs.
// A biome without choices reads this one object, so the selector's answer stays the same.
const NO_CHOICES: FileChoices = {};
const useChoices = create<{ files: Record<string, FileChoices>; set(id: string, choices: FileChoices): void }>()((set) => ({
  files: {},
  set: (id, choices) => set((s) => ({ files: { ...s.files, [id]: choices } })),
}));

const OVERVIEW_MS = 60000;
const READING_FILES_MS = 5000;

function useDateText() {
  const { i18n } = useTranslation();
  return useCallback(
    (value: string | null) => {
      if (!value) return '';
      const time = Date.parse(value);
      return Number.isNaN(time) ? value : new Intl.DateTimeFormat(i18n.language, { day: 'numeric', month: 'long' }).format(time);
    },
    [i18n.language],
  );
}

function openSource(project: ProjectRecord, source: { path: string | null; link: string | null }) {
  if (source.path) void openFileWindow(project.path, source.path);
  else if (source.link) openExternal(source.link);
}

function Paragraphs({ project, body }: { project: ProjectRecord; body: Numbered }) {
  const { t } = useTranslation('pages', { keyPrefix: 'biomePage.brain.overview' });
  const byNumber = new Map(body.sources.map((s) => [s.n, s.source]));
  return (
    <>
      {body.paragraphs.map((paragraph, i) => (
        <p key={i}>
          {paragraph.map((run, j) => (
            <span key={j}>
              {run.text}
              {run.refs.map((n) => {
                const source = byNumber.get(n);
                const openable = !!source && (!!source.path || !!source.link);
                return openable && source ? (
                  <button
                    key={n}
                    type="button"
                    className="link biome-ref"
                    aria-label={t('sourceN', { n, title: sourceName(source) })}
                    onClick={() => openSource(project, source)}
                  >
                    [{n}]
                  </button>
                ) : (
                  <span key={n} className="biome-ref">
                    [{n}]
                  </span>
                );
              })}
            </span>
          ))}
        </p>
      ))}
      {body.sources.length > 0 ? (
        <>
          <h4>{t('sources')}</h4>
          <ol className="biome-overview-sources">
            {body.sources.map((s) => (
              <li key={s.n} value={s.n}>
                {sourceName(s.source)}
              </li>
            ))}
          </ol>
        </>
      ) : null}
    </>
  );
}

function OverviewCard({ project }: { project: ProjectRecord }) {
  const { t } = useTranslation('pages', { keyPrefix: 'biomePage.brain.overview' });
  const { t: tt } = useTranslation();
  const date = useDateText();
  const [overview, setOverview] = useState<Overview | null | 'hidden'>(null);
  const [error, setError] = useState<string | null>(null);
  const ask = useRef(0);
  const load = useCallback(() => {
    const mine = ++ask.current;
    biomeRequest(project.id, { action: 'brainOverview' }).then(
      (answer) => {
        if (mine !== ask.current) return;
        setOverview(readOverview(answer) ?? 'hidden');
        setError(null);
      },
      (e: unknown) => {
        if (mine !== ask.current) return;
        if (errorText(e) === 'notFound') setOverview('hidden');
        else setError(biomeErrorText(e, tt));
      },
    );
  }, [project.id, tt]);
  useEffect(load, [load]);
  const state = overview && overview !== 'hidden' ? overview.state : null;
  useEffect(() => {
    if (state !== 'building' && state !== 'waiting') return;
    const timer = window.setInterval(load, OVERVIEW_MS);
    return () => window.clearInterval(timer);
  }, [state, load]);
  if (overview === 'hidden') return null;
  if (error)
    return (
      <section className="biome-card" aria-label={t('title')}>
        <p role="alert">{error}</p>
        <button type="button" onClick={load}>
          {t('retry')}
        </button>
      </section>
    );
  if (!overview) return null;
  const note = knownKey(OVERVIEW_NOTES, overview.state);
  const line =
    overview.state === 'ready'
      ? t('ready', { count: overview.documents, date: date(overview.builtAt), model: overview.model ?? '—' })
      : overview.state === 'building'
        ? t('building', { sheets: overview.sheets, documents: overview.progressDocuments })
        : overview.state === 'failed'
          ? t('failed', { error: overview.error ?? '' })
          : note
            ? t(note)
            : '';
  return (
    <section className="biome-card biome-overview" aria-label={t('title')} data-testid="biome-overview">
      <h3>{t('title')}</h3>
      {line ? <p className="muted">{line}</p> : null}
      <Paragraphs project={project} body={overview.body} />
      {overview.themes.length > 0 ? (
        <>
          <h4>{t('themes')}</h4>
          {overview.themes.map((theme, i) => (
            <details key={i}>
              <summary>
                {theme.title} · {t('themeCount', { count: theme.documents })}
              </summary>
              <Paragraphs project={project} body={theme.body} />
            </details>
          ))}
        </>
      ) : null}
    </section>
  );
}

function SearchCard({ project }: { project: ProjectRecord }) {
  const { t } = useTranslation('pages', { keyPrefix: 'biomePage.brain.search' });
  const { t: tt } = useTranslation();
  const [query, setQuery] = useState('');
  const [hits, setHits] = useState<Hit[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const ask = useRef(0);
  const run = async () => {
    if (!query.trim()) return;
    const mine = ++ask.current;
    setBusy(true);
    setError(null);
    try {
      const answer = await biomeRequest(project.id, { action: 'brainSearch', query });
      if (mine === ask.current) setHits(searchHits(answer));
    } catch (e) {
      if (mine === ask.current) setError(biomeErrorText(e, tt));
    } finally {
      if (mine === ask.current) setBusy(false);
    }
  };
  return (
    <section className="biome-card biome-search" aria-label={t('label')}>
      <form
        className="biome-source-add"
        onSubmit={(e) => {
          e.preventDefault();
          void run();
        }}
      >
        <input type="search" aria-label={t('label')} placeholder={t('label')} maxLength={SEARCH_MAX} value={query} onChange={(e) => setQuery(e.target.value)} />
        <button type="submit" disabled={busy || !query.trim()}>
          {t('button')}
        </button>
      </form>
      <p className="muted" role="status">
        {busy ? t('searching') : hits && hits.length === 0 ? t('nothing') : ''}
      </p>
      {error ? <p role="alert">{error}</p> : null}
      {hits && hits.length > 0 ? (
        <ul className="biome-hits">
          {hits.map((hit) => (
            <li key={hit.id}>
              <strong>
                {hit.title}
                {hit.page !== null ? ` · ${t('page', { page: hit.page })}` : ''}
              </strong>
              <p className="biome-hit-snippet">{hit.content}</p>
              {hit.link ? (
                <button type="button" className="link" onClick={() => openExternal(hit.link ?? '')}>
                  {t('openInBrowser')}
                </button>
              ) : null}
            </li>
          ))}
        </ul>
      ) : null}
    </section>
  );
}

interface Folder {
  name: string;
  path: string;
  folders: Map<string, Folder>;
  files: BrainDocument[];
}
function treeOf(docs: BrainDocument[]): Folder {
  const root: Folder = { name: '', path: '', folders: new Map(), files: [] };
  for (const doc of docs) {
    const parts = (doc.path ?? doc.id).split('/');
    let node = root;
    for (const part of parts.slice(0, -1)) {
      const path = node.path ? `${node.path}/${part}` : part;
      let next = node.folders.get(part);
      if (!next) node.folders.set(part, (next = { name: part, path, folders: new Map(), files: [] }));
      node = next;
    }
    node.files.push(doc);
  }
  return root;
}
function filesUnder(folder: Folder): BrainDocument[] {
  return [...folder.files, ...[...folder.folders.values()].flatMap(filesUnder)];
}

export function BrainTab({ project, linked, brain, onReload }: { project: ProjectRecord; linked: boolean; brain: BrainState | null; onReload: () => void }) {
  const { t } = useTranslation('pages', { keyPrefix: 'biomePage.brain' });
  const { t: tt } = useTranslation();
  const date = useDateText();
  const choices = useChoices((s) => s.files[project.id] ?? NO_CHOICES);
  const setChoices = useChoices((s) => s.set);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const docs = useMemo(() => readDocuments(brain?.documents ?? []), [brain?.documents]);
  const on = !!brain?.enabled;
  const role = brain?.role ?? null;
  const editor = role === 'editor' || role === 'admin';

  // While a document is being read the brain files are asked for every 5 s.
  const reading = on && docs.some((d) => d.state === 'reading');
  // When a reading ends the brain files are read again and the galaxy is refreshed.
  const readingEnded = useCallback(() => {
    onReload();
    if (project.webWorkspaceId) useBrainMap.getState().refresh(project.webWorkspaceId);
  }, [onReload, project.webWorkspaceId]);
  useEffect(() => {
    if (!reading) return;
    const timer = window.setInterval(onReload, READING_FILES_MS);
    return () => window.clearInterval(timer);
  }, [reading, onReload]);

  const biomeFiles = docs.filter((d) => d.origin === 'biome');
  const others = docs.filter((d) => d.origin !== 'biome');
  const byOrigin = new Map<string, BrainDocument[]>();
  for (const doc of others) byOrigin.set(doc.origin, [...(byOrigin.get(doc.origin) ?? []), doc]);
  const wanted = (doc: BrainDocument) => (doc.path !== null && doc.path in choices ? !!choices[doc.path] : doc.inBrain);
  const switchable = (doc: BrainDocument) => canSwitch(doc, role, on) && (on || wanted(doc) || doc.inBrain);
  const flip = (doc: BrainDocument, value: boolean) => {
    if (!doc.path || !switchable(doc)) return;
    if (value && !on) return;
    setChoices(project.id, chooseFile(useChoices.getState().files[project.id] ?? {}, doc.path, value, doc.inBrain));
  };
  const flipAll = (files: BrainDocument[], value: boolean) => {
    let next = useChoices.getState().files[project.id] ?? {};
    for (const doc of files) if (doc.path && switchable(doc) && (on || !value)) next = chooseFile(next, doc.path, value, doc.inBrain);
    setChoices(project.id, next);
  };

  // The linked sources, listed with their switches below the brain's own documents.
  const [linkedSources, setLinkedSources] = useState<BiomeSource[]>([]);
  useEffect(() => {
    if (!linked) return;
    let live = true;
    biomeSources(project.id).then(
      (list) => live && setLinkedSources(list),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [linked, project.id]);
  const sourceChoices = useSourceChoices((s) => s.sources[project.id]);
  const sourcePending = Object.values(sourceChoices ?? {});
  const pending = [...Object.values(choices), ...sourcePending.map((c) => c.on)];
  const adding = pending.filter(Boolean).length;
  const removing = pending.length - adding;
  const save = async () => {
    setSaving(true);
    setSaveError(null);
    // Each batch that went through leaves the pending list, so a failure keeps only what
    // is still to be saved.
    let left = { ...choices };
    try {
      for (const request of saveRequests(choices)) {
        await biomeRequest(project.id, request);
        left = Object.fromEntries(Object.entries(left).filter(([path]) => !request.paths.includes(path)));
      }
      // Then the linked sources' documents: removals, then what is to be read.
      const sources = useSourceChoices.getState().sources[project.id] ?? {};
      for (const request of sourceSaveRequests(sources)) await biomeRequest(project.id, request);
      useSourceChoices.getState().set(project.id, {});
    } catch (e) {
      setSaveError(biomeErrorText(e, tt));
    } finally {
      setChoices(project.id, left);
      setSaving(false);
      onReload();
      if (project.webWorkspaceId) useBrainMap.getState().refresh(project.webWorkspaceId);
    }
  };

  const status = (doc: BrainDocument) => {
    const s = statusOf(doc, on);
    return t(`status.${s.key}`, { ...s.values, date: date(s.values.date ?? null) });
  };
  const originName = (origin: string) => {
    if (origin.startsWith('service:')) return origin.slice('service:'.length);
    const known = knownKey(ORIGINS, origin);
    return known ? t(`origins.${known}`) : origin;
  };

  const fileRow = (doc: BrainDocument) => (
    <li key={doc.id} className="biome-brain-row">
      <input
        type="checkbox"
        aria-label={doc.title}
        checked={wanted(doc)}
        disabled={!switchable(doc) || (!on && !wanted(doc))}
        onChange={(e) => flip(doc, e.target.checked)}
      />
      <span className="biome-brain-name">{doc.path ? baseName(doc.path) : doc.title}</span>
      <span className={doc.state === 'failed' || doc.state === 'unreadable' ? 'biome-brain-status error' : 'biome-brain-status muted'}>
        {doc.state === 'reading' ? on ? <Spinner className="spinner" aria-hidden="true" /> : <span className="spinner" aria-hidden="true" /> : null}
        {status(doc)}
      </span>
      {doc.path && !hostCaps.cloudWeb ? (
        <button type="button" className="link" onClick={() => openSource(project, doc)}>
          {t('openPreview')}
        </button>
      ) : null}
    </li>
  );
  const folderRows = (folder: Folder) => (
    <ul className="biome-brain-rows">
      {[...folder.folders.values()]
        .sort((a, b) => a.name.localeCompare(b.name))
        .map((sub) => {
          const under = filesUnder(sub).filter(switchable);
          const state = folderSwitch(
            under.map((d) => d.id),
            (id) => wanted(under.find((d) => d.id === id)!),
          );
          return (
            <li key={sub.path}>
              <details open>
                <summary className="biome-brain-row">
                  <input
                    type="checkbox"
                    aria-label={sub.name}
                    checked={state === 'on'}
                    ref={(box) => {
                      if (box) box.indeterminate = state === 'mixed';
                    }}
                    disabled={state === null}
                    onChange={(e) => flipAll(under, e.target.checked)}
                  />
                  <span className="biome-brain-name">{sub.name}</span>
                </summary>
                {folderRows(sub)}
              </details>
            </li>
          );
        })}
      {[...folder.files].sort((a, b) => a.title.localeCompare(b.title)).map(fileRow)}
    </ul>
  );

  return (
    <div className="biome-brain" data-testid="biome-brain">
      {!linked ? <p className="muted">{t('needsCloud')}</p> : null}
      {linked && brain && !on ? (
        <>
          <p>{t('off')}</p>
          <p className="muted">{t('offHint')}</p>
        </>
      ) : null}
      {linked && project.webWorkspaceId ? <BrainGalaxy cloudId={project.webWorkspaceId} documents={docs} biome={project} /> : null}
      {linked && on && !hostCaps.cloudWeb && (brain?.chosen || (brain?.models.length ?? 0) > 0) ? <OverviewCard project={project} /> : null}
      {linked && on ? <SearchCard project={project} /> : null}
      {linked && brain ? (
        <section className="biome-card" aria-label={t('sourcesTitle')}>
          <h3>{t('sourcesTitle')}</h3>
          <p>{t('documents', { count: docs.filter((d) => d.inBrain).length })}</p>
          <h4>{t('files')}</h4>
          {biomeFiles.length > 0 ? folderRows(treeOf(biomeFiles)) : <p className="muted">{t('noFiles')}</p>}
          {[...byOrigin].map(([origin, list]) => (
            <div key={origin}>
              <h4>{originName(origin)}</h4>
              <ul className="biome-brain-rows">
                {list.map((doc) => (
                  <li key={doc.id} className="biome-brain-row">
                    <input
                      type="checkbox"
                      checked={doc.inBrain}
                      disabled
                      aria-label={doc.title}
                      title={doc.origin === 'web' ? t('webLocked') : doc.origin === 'notion' ? t('notionLocked') : undefined}
                    />
                    <span className="biome-brain-name">{doc.title}</span>
                    <span className="biome-brain-status muted">{status(doc)}</span>
                    {doc.link ? (
                      <button type="button" className="link" onClick={() => openExternal(doc.link ?? '')}>
                        {t('openInBrowser')}
                      </button>
                    ) : null}
                  </li>
                ))}
              </ul>
            </div>
          ))}
          {linkedSources.map((source) => (
            <div key={JSON.stringify(source)}>
              <h4>{source.name}</h4>
              <LinkedSourceSwitches projectId={project.id} source={source} documents={docs} editor={editor} brainOn={on} />
            </div>
          ))}
        </section>
      ) : null}
      {linked && !hostCaps.cloudWeb && (editor || saving) ? (
        <footer className="biome-card biome-brain-footer">
          <ReadingStatus project={project} onFilesChanged={readingEnded} />
          {pending.length > 0 ? (
            <p data-testid="biome-brain-pending">
              {[adding ? t('pending.add', { n: adding }) : '', removing ? t('pending.remove', { n: removing }) : ''].filter(Boolean).join(' · ')}
            </p>
          ) : null}
          {saveError ? <p role="alert">{saveError}</p> : null}
          <div className="biome-reading-buttons">
            <button
              type="button"
              disabled={saving || pending.length === 0}
              onClick={() => {
                setChoices(project.id, {});
                useSourceChoices.getState().set(project.id, {});
              }}
            >
              {t('cancel')}
            </button>
            <button type="button" className="primary" disabled={saving || pending.length === 0} onClick={() => void save()}>
              {t('save')}
            </button>
          </div>
        </footer>
      ) : linked && !hostCaps.cloudWeb ? (
        <ReadingStatus project={project} onFilesChanged={readingEnded} />
      ) : null}
      {!hostCaps.web ? (
        <section className="biome-card">
          <h3>{t('memory')}</h3>
          <MemoryEditor scope="project" directory={project.path} placeholder={t('memoryPlaceholder')} />
        </section>
      ) : null}
    </div>
  );
}
