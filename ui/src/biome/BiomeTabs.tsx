// The Home, Conversations, Sources and Brain tabs of a biome's page.
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from '../i18n';
import { useNavigate } from 'react-router';
import { useRuntimeStore } from '../agents/runtimeStore';
import { biomeRequest, previewDetachedUrl, readDetachedArtifact, type ProjectRecord } from '../bridge/commands';
import { biomeErrorText } from '../bridge/errors';
import { hostCaps } from '../bridge/host';
import { openTranscriptDraft } from '../live/handoff/continueConversation';
import { useAccessStore } from '../shell/access';
import { listExperiments } from '../experiments/records';
import { BrainGalaxy } from '../galaxy/BrainGalaxy';
import { readDocuments } from './brainLogic';
import { useUiStore } from '../shell/uiStore';
import { ageOf, byType, conversationRows, experimentMarked, peopleOf, typeFilter, type BiomeData, type ConversationRow, type TypeFilter } from './pageLogic';

const HOME_PAGE = '.quamor/home.html';

// The address of the biome's own home page, or null when it has none.
function useHomePage(project: ProjectRecord): string | null | undefined {
  const [url, setUrl] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    if (!hostCaps.desktopWindow) {
      setUrl(null);
      return;
    }
    void readDetachedArtifact(project.path, HOME_PAGE)
      .then((read) => (read ? previewDetachedUrl(project.path, HOME_PAGE) : null))
      .then(
        (address) => live && setUrl(address ?? null),
        () => live && setUrl(null),
      );
    return () => {
      live = false;
    };
  }, [project.path]);
  return url;
}

export function HomeTab({ project, showGalaxy, documents }: { project: ProjectRecord; showGalaxy: boolean; documents: unknown[] }) {
  const { t } = useTranslation('pages', { keyPrefix: 'biomePage.home' });
  const url = useHomePage(project);
  const brainDocs = useMemo(() => readDocuments(documents), [documents]);
  if (url === undefined) return null;
  return (
    <div className="biome-home">
      {showGalaxy && project.webWorkspaceId ? (
        <>
          <BrainGalaxy cloudId={project.webWorkspaceId} documents={brainDocs} hero biome={project} />
          <p className="muted" data-testid="biome-brain-documents">
            {t('documents', { count: documents.length })}
          </p>
        </>
      ) : null}
      {url ? (
        // Scripts only: the agent-written page may animate itself but reaches nothing of the
        // application (no same origin, no forms, no top navigation, no popups).
        <iframe className="biome-home-frame" title={project.name} src={url} sandbox="allow-scripts" data-testid="biome-home-frame" />
      ) : null}
      {!url && !showGalaxy ? <ConversationsTab project={project} threads={[]} writable={false} linked={false} localOnly /> : null}
    </div>
  );
}

export function ConversationsTab({
  project,
  threads,
  writable,
  linked,
  localOnly,
}: {
  project: ProjectRecord;
  threads: BiomeData['threads'];
  writable: boolean;
  linked: boolean;
  localOnly?: boolean;
}) {
  const { t } = useTranslation('pages', { keyPrefix: 'biomePage.conversations' });
  const navigate = useNavigate();
  const sessions = useRuntimeStore((s) => s.sessions);
  const readOnly = useAccessStore((s) => s.webReadOnly);
  const [person, setPerson] = useState<string>('everyone');
  const [type, setType] = useState<TypeFilter>('all');
  const [open, setOpen] = useState<ConversationRow | null>(null);
  const experimentsOn = useUiStore((s) => s.betaExperimentsEnabled) && !hostCaps.cloudWeb;
  const experimentIds = useExperimentConversations(project, sessions, experimentsOn);
  const rows = useMemo(
    () => conversationRows(project, sessions, localOnly ? [] : threads, { writable: writable && !readOnly, experimentIds }),
    [project, sessions, threads, localOnly, writable, readOnly, experimentIds],
  );
  const marked = useMemo(() => new Set(rows.filter((r) => sessions.some((s) => s.id === r.id && experimentMarked(s))).map((r) => r.id)), [rows, sessions]);
  const types = typeFilter(rows, marked, experimentsOn);
  const people = peopleOf(rows);
  const chosen = people.includes(person) ? person : 'everyone';
  const typed = byType(rows, types.offered ? type : 'all', types.hideExperiments);
  const shown = chosen === 'everyone' ? typed : typed.filter((r) => r.person === chosen);
  const personName = (p: string) => (p === 'you' ? t('you') : p.slice(3) || t('member'));
  const now = Date.now();

  if (open) return <SharedThread project={project} row={open} writable={writable && !readOnly && linked} onBack={() => setOpen(null)} />;
  return (
    <div className="biome-conversations">
      <div className="biome-source-add">
        {people.length > 1 ? (
          <select aria-label={t('person')} value={chosen} onChange={(e) => setPerson(e.target.value)}>
            <option value="everyone">{t('everyone')}</option>
            {people.map((p) => (
              <option key={p} value={p}>
                {personName(p)}
              </option>
            ))}
          </select>
        ) : null}
        {types.offered ? (
          <select aria-label={t('type')} value={type} onChange={(e) => setType(e.target.value as TypeFilter)}>
            <option value="all">{t('types.all')}</option>
            <option value="experiments">{t('types.experiments')}</option>
            <option value="conversations">{t('types.conversations')}</option>
          </select>
        ) : null}
      </div>
      {rows.length === 0 ? <p className="empty-state">{t('empty')}</p> : shown.length === 0 ? <p className="empty-state">{t('noMatch')}</p> : null}
      <ul className="biome-conversation-list" aria-label={t('listLabel', { project: project.name })}>
        {shown.map((row) => {
          const age = ageOf(row.updated, now);
          return (
            <li key={row.id}>
              <button
                type="button"
                className="biome-conversation"
                onClick={() => (row.openLocal ? void navigate(`/live/${encodeURIComponent(row.id)}`) : setOpen(row))}
              >
                <span className="biome-conversation-icon" role="img" aria-label={row.experiment ? t('experiment') : t('conversation')}>
                  {row.experiment ? '⚗' : '💬'}
                </span>
                <span className="biome-conversation-text">
                  <span className="biome-conversation-title">{row.title || t('untitled')}</span>
                  {row.person !== 'you' ? <span className="muted">{[row.author || t('member'), row.engine].filter(Boolean).join(' · ')}</span> : null}
                </span>
                <span className="muted biome-conversation-age">{t(`age.${age.unit}`, { count: age.n })}</span>
              </button>
            </li>
          );
        })}
      </ul>
    </div>
  );
}

// The conversation ids the biome's experiment records list, read again whenever the
// newest conversation of the store changes, and only while experiments are on.
function useExperimentConversations(project: ProjectRecord, sessions: readonly { updated: number; created: number }[], on: boolean): ReadonlySet<string> {
  const [ids, setIds] = useState<ReadonlySet<string>>(new Set());
  const newest = sessions.reduce((max, s) => Math.max(max, s.updated || s.created || 0), 0);
  useEffect(() => {
    if (!on || !hostCaps.desktop) {
      setIds(new Set());
      return;
    }
    let live = true;
    listExperiments(project.path).then(
      (listing) => live && setIds(new Set(listing.items.flatMap((record) => record.conversationIds))),
      () => live && setIds(new Set()),
    );
    return () => {
      live = false;
    };
  }, [project.path, on, newest]);
  return ids;
}

function SharedThread({ project, row, writable, onBack }: { project: ProjectRecord; row: ConversationRow; writable: boolean; onBack(): void }) {
  const { t } = useTranslation('pages', { keyPrefix: 'biomePage.conversations' });
  const { t: tt } = useTranslation();
  const [transcript, setTranscript] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  useEffect(() => {
    let live = true;
    biomeRequest<{ transcript?: unknown }>(project.id, { action: 'thread', sessionId: row.id }).then(
      (answer) => live && setTranscript(typeof answer?.transcript === 'string' ? answer.transcript : ''),
      (e: unknown) => live && setError(biomeErrorText(e, tt)),
    );
    return () => {
      live = false;
    };
  }, [project.id, row.id, tt]);
  const author = [row.author, row.engine].filter(Boolean).join(' · ');
  async function startOwn() {
    setWorking(true);
    setError(null);
    try {
      let handoff: string | null = null;
      if (hostCaps.web) handoff = (await biomeRequest<{ path?: string }>(project.id, { action: 'copy', sessionId: row.id }))?.path ?? null;
      await openTranscriptDraft({ folder: project.path, title: row.title, sourceName: author, transcript: transcript ?? '', handoffPath: handoff }, null);
    } catch (e) {
      setError(biomeErrorText(e, tt));
    } finally {
      setWorking(false);
    }
  }
  return (
    <div className="biome-thread">
      <button type="button" onClick={onBack}>
        {t('back')}
      </button>
      <h3>{row.title || t('untitled')}</h3>
      {author ? <p className="muted">{author}</p> : null}
      {error ? (
        <p className="biome-alert" role="alert">
          {error}
        </p>
      ) : null}
      {transcript !== null ? <pre className="biome-transcript">{transcript}</pre> : null}
      {writable && transcript !== null && !hostCaps.cloudWeb ? (
        <button type="button" className="primary" disabled={working} onClick={() => void startOwn()}>
          {t('startOwn')}
        </button>
      ) : null}
    </div>
  );
}
