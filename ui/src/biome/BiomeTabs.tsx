// The Home, Conversations, Sources and Brain tabs of a biome's page.
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { useRuntimeStore } from '../agents/runtimeStore';
import { biomeRequest, previewDetachedUrl, readDetachedArtifact, type ProjectRecord } from '../bridge/commands';
import { biomeErrorText } from '../bridge/errors';
import { isCloudWebClient, isDesktopShell, isWebClient } from '../bridge/host';
import { openTranscriptDraft } from '../live/handoff/continueConversation';
import { useAccessStore } from '../shell/access';
import { conversationRows, peopleOf, type BiomeData, type ConversationRow } from './pageLogic';

const HOME_PAGE = '.quamor/home.html';

// The address of the biome's own home page, or null when it has none.
function useHomePage(project: ProjectRecord): string | null | undefined {
  const [url, setUrl] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    if (!isDesktopShell || isWebClient) {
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
  if (url === undefined) return null;
  return (
    <div className="biome-home">
      {showGalaxy ? (
        <p className="muted" data-testid="biome-brain-documents">
          {t('documents', { count: documents.length })}
        </p>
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
  const [open, setOpen] = useState<ConversationRow | null>(null);
  const rows = useMemo(
    () => conversationRows(project, sessions, localOnly ? [] : threads, { writable: writable && !readOnly }),
    [project, sessions, threads, localOnly, writable, readOnly],
  );
  const people = peopleOf(rows);
  const chosen = people.includes(person) ? person : 'everyone';
  const shown = chosen === 'everyone' ? rows : rows.filter((r) => r.person === chosen);
  const personName = (p: string) => (p === 'you' ? t('you') : p.slice(3) || t('member'));

  if (open) return <SharedThread project={project} row={open} writable={writable && !readOnly && linked} onBack={() => setOpen(null)} />;
  return (
    <div className="biome-conversations">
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
      {rows.length === 0 ? <p className="empty-state">{t('empty')}</p> : shown.length === 0 ? <p className="empty-state">{t('noMatch')}</p> : null}
      <ul className="biome-conversation-list" aria-label={t('listLabel', { project: project.name })}>
        {shown.map((row) => (
          <li key={row.id}>
            <button
              type="button"
              className="biome-conversation"
              onClick={() => (row.openLocal ? void navigate(`/live/${encodeURIComponent(row.id)}`) : setOpen(row))}
            >
              <span className="biome-conversation-title">{row.title || t('untitled')}</span>
              {row.person !== 'you' ? <span className="muted">{personName(row.person)}</span> : null}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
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
      if (isWebClient) handoff = (await biomeRequest<{ path?: string }>(project.id, { action: 'copy', sessionId: row.id }))?.path ?? null;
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
      {writable && transcript !== null && !isCloudWebClient ? (
        <button type="button" className="primary" disabled={working} onClick={() => void startOwn()}>
          {t('startOwn')}
        </button>
      ) : null}
    </div>
  );
}
