// "From your other devices": the private transcripts the person's other devices published,
// read from the cloud through `agent_transcript` (the gateway in a web client). A row opens
// a reader in the section's place, and "Continue here" copies the transcript into a new
// folder with its hand-off note and opens a draft there.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from '../../i18n';
import { useNavigate } from 'react-router';
import { preferredAccount } from '../../agents/acp/accounts';
import { readBindings } from '../../agents/acp/bindings';
import { agentTranscript } from '../../bridge/commands';
import { hostCaps } from '../../bridge/host';
import { openTranscriptDraft } from '../../live/handoff/continueConversation';
import { useUiStore } from '../../shell/uiStore';
import { engineLabel, otherDeviceRows, type RemoteTranscriptRow } from './historyLogic';

export const OTHER_DEVICES_PERIOD_MS = 300_000;

type Listed = { scope: string; answer: unknown } | 'failed' | null;

const bindings = () => {
  try {
    return readBindings(localStorage);
  } catch {
    return {};
  }
};
const text = (v: unknown) =>
  v && typeof v === 'object' && typeof (v as { transcript?: unknown }).transcript === 'string' ? (v as { transcript: string }).transcript : '';

export function OtherDevices({ owner, query, readOnly, onCount }: { owner: string; query: string; readOnly: boolean; onCount(n: number): void }) {
  const { t } = useTranslation('pages', { keyPrefix: 'historyScreen' });
  const navigate = useNavigate();
  const setComposerDraft = useUiStore((s) => s.setComposerDraft);
  const [listed, setListed] = useState<Listed>(null);
  const [open, setOpen] = useState<RemoteTranscriptRow | null>(null);
  const [reading, setReading] = useState<string | 'failed' | null>(null);
  const [continuing, setContinuing] = useState(false);
  const latest = useRef(0);
  const desktop = !hostCaps.web;

  // Only the latest list request applies its answer; an answer for another account fails.
  const refresh = useCallback(async () => {
    const ticket = ++latest.current;
    try {
      const answer = await agentTranscript({ action: 'list' });
      if (ticket !== latest.current) return;
      const { scope } = otherDeviceRows(answer, owner, desktop, {}, '');
      setListed({ scope, answer });
    } catch {
      if (ticket === latest.current) setListed('failed');
    }
  }, [owner, desktop]);

  useEffect(() => {
    void refresh();
    const timer = setInterval(() => void refresh(), OTHER_DEVICES_PERIOD_MS);
    const again = () => void refresh();
    window.addEventListener('focus', again);
    window.addEventListener('online', again);
    return () => {
      latest.current += 1;
      clearInterval(timer);
      window.removeEventListener('focus', again);
      window.removeEventListener('online', again);
    };
  }, [refresh]);

  const rows = useMemo(
    () => (listed && listed !== 'failed' ? otherDeviceRows(listed.answer, owner, desktop, bindings(), query).rows : []),
    [listed, owner, desktop, query],
  );
  useEffect(() => onCount(rows.length), [rows.length, onCount]);
  // A section that goes (signed out, another filter) counts none.
  useEffect(() => () => onCount(0), [onCount]);
  const scope = listed && listed !== 'failed' ? listed.scope : '';

  const read = useCallback(
    async (row: RemoteTranscriptRow) => {
      setReading(null);
      try {
        setReading(text(await agentTranscript({ action: 'read', scope, engine: row.engine, sessionId: row.sessionId })));
      } catch {
        setReading('failed');
      }
    },
    [scope],
  );

  const continueHere = async (row: RemoteTranscriptRow) => {
    setContinuing(true);
    try {
      if (hostCaps.cloudWeb) {
        const transcript = text(await agentTranscript({ action: 'read', scope, engine: row.engine, sessionId: row.sessionId }));
        await navigate('/live');
        setComposerDraft(`${t('continueDraft', { title: row.title, interpolation: { escapeValue: false } })}\n\n${transcript}`);
        return;
      }
      const preferred = await preferredAccount(row.engine, hostCaps.web).catch(() => null);
      const copied = (await agentTranscript({ action: 'copy', scope, engine: row.engine, sessionId: row.sessionId })) as {
        source?: unknown;
        handoff?: unknown;
        title?: unknown;
      } | null;
      if (!copied || typeof copied.source !== 'string' || typeof copied.handoff !== 'string') throw new Error('Private history is unavailable.');
      await openTranscriptDraft(
        {
          folder: copied.source,
          title: typeof copied.title === 'string' ? copied.title : row.title,
          sourceName: engineLabel(row.engine),
          transcript: '',
          handoffPath: copied.handoff,
          preferredRuntime: preferred,
        },
        null,
      );
      await navigate('/live');
    } catch {
      setReading('failed');
    } finally {
      setContinuing(false);
    }
  };

  if (listed === 'failed') {
    return (
      <p className="muted history-status" data-testid="history-devices-unavailable">
        {t('transcriptsUnavailable')}
        <button type="button" onClick={() => void refresh()}>
          {t('retry')}
        </button>
      </p>
    );
  }
  if (open) {
    return (
      <div className="history-devices history-reader" data-testid="history-transcript">
        <button type="button" className="link" onClick={() => setOpen(null)}>
          {t('backToConversations')}
        </button>
        <h2 className="history-group-title">{open.title}</h2>
        <span className="settings-badge">{engineLabel(open.engine)}</span>
        {reading === 'failed' ? (
          <p className="muted history-status">
            {t('transcriptsUnavailable')}
            <button type="button" onClick={() => void read(open)}>
              {t('retry')}
            </button>
          </p>
        ) : (
          <pre className="history-transcript-text">{reading ?? t('transcriptLoading')}</pre>
        )}
        {readOnly ? null : (
          <button type="button" className="primary" disabled={continuing} onClick={() => void continueHere(open)} data-testid="history-continue">
            {t('continueHere')}
          </button>
        )}
      </div>
    );
  }
  if (!scope || rows.length === 0) return null;
  return (
    <div className="history-group history-devices" data-testid="history-devices">
      <h2 className="history-group-title">{t('otherDevices')}</h2>
      {rows.map((row) => (
        <div key={`${row.engine}:${row.sessionId}`} className="history-row">
          <button
            type="button"
            className="history-title link"
            onClick={() => {
              setOpen(row);
              void read(row);
            }}
          >
            {row.title}
          </button>
          <span className="settings-badge">{engineLabel(row.engine)}</span>
        </div>
      ))}
    </div>
  );
}
