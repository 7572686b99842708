// The instruction queue of one conversation: what waits to be sent after the current turn,
// with pause and resume, editing and removal, and the uncertain and failed deliveries.
import { memo, useEffect, useState } from 'react';
import { useTranslation, type KeysUnder } from '../../i18n';
import { useEngineStore } from '../../agents/engineStore';
import { useRuntimeStore, type QueueItem } from '../../agents/runtimeStore';
import { toast } from '../../base/toastStore';
import { editQueuedPrompt, removeQueuedPrompt, resolveQueuedPrompt } from './queueActions';

const isDelegation = (item: QueueItem) => item.id.startsWith('agent-task:') || item.id.startsWith('agent-result:');
const EMPTY: QueueItem[] = [];

function stateWord(state: string): KeysUnder<'session:lc.queue.state.'> {
  if (state === 'dispatching') return 'inProgress';
  if (state === 'unknown') return 'check';
  if (state === 'failed') return 'notSent';
  return 'waiting';
}

function ItemRow({ item, first, sessionId, busy }: { item: QueueItem; first: boolean; sessionId: string; busy: boolean }) {
  const { t } = useTranslation('session');
  const [editing, setEditing] = useState<string | null>(null);
  const delegated = isDelegation(item);
  const editable = !delegated && (item.state === 'queued' || item.state === 'failed');
  const ready = useEngineStore((s) => s.status === 'ready');
  const save = async () => {
    const text = editing?.trim();
    if (!text) return;
    try {
      await editQueuedPrompt(item.id, text);
      setEditing(null);
    } catch (error) {
      // A failed edit leaves the editor open with the text.
      toast.error(error);
    }
  };
  const error = (item as QueueItem & { error?: string }).error;
  const warning =
    delegated || (item.state !== 'unknown' && item.state !== 'failed')
      ? null
      : item.state === 'unknown'
        ? t('lc.queue.uncertain')
        : (error ?? t('lc.queue.failed'));
  const n = item.attachments?.length ?? 0;
  return (
    <li className="lc-queue-item" data-state={item.state}>
      {editing === null ? (
        <div className="lc-queue-line">
          <span className="lc-queue-text" title={item.text}>
            {item.text}
          </span>
          {n > 0 && <span className="lc-muted">📎 {n}</span>}
          {editable && (
            <>
              <button type="button" aria-label={t('lc.queue.edit')} title={t('lc.queue.edit')} onClick={() => setEditing(item.text)}>
                ✎
              </button>
              <button
                type="button"
                aria-label={t('lc.queue.remove')}
                title={t('lc.queue.remove')}
                onClick={() => void removeQueuedPrompt(item.id).catch(toast.error)}
              >
                ×
              </button>
            </>
          )}
        </div>
      ) : (
        <div className="lc-queue-edit">
          <textarea
            rows={2}
            autoFocus
            aria-label={t('lc.queue.edit')}
            value={editing}
            onChange={(e) => setEditing(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.shiftKey) {
                e.preventDefault();
                void save();
              }
              if (e.key === 'Escape') setEditing(null);
            }}
          />
          <button type="button" onClick={() => setEditing(null)}>
            {t('lc.queue.cancelEdit')}
          </button>
          <button type="button" onClick={() => void save()}>
            {t('lc.queue.save')}
          </button>
        </div>
      )}
      <div className="lc-muted lc-queue-state">
        {delegated && `${item.id.startsWith('agent-task:') ? t('lc.queue.delegated') : t('lc.queue.report')} · `}
        {t(`lc.queue.state.${stateWord(item.state)}`)}
        {item.id.startsWith('agent-task:') && ` ${t('lc.queue.manage')}`}
      </div>
      {warning && (
        <div className="lc-warning" role="alert">
          {warning}
          {first && (
            <button type="button" disabled={busy || !ready} onClick={() => void resolveQueuedPrompt(sessionId, item.id, true).catch(toast.error)}>
              {item.state === 'unknown' ? t('lc.queue.resendChecked') : t('lc.retry')}
            </button>
          )}
          {first && item.state === 'unknown' && (
            <button type="button" onClick={() => void resolveQueuedPrompt(sessionId, item.id, false).catch(toast.error)}>
              {t('lc.queue.markReceived')}
            </button>
          )}
        </div>
      )}
    </li>
  );
}

// The card reads only whether there is anything to show; the turn's state, which changes
// while a reply streams, is read by the card's body, drawn only when it shows.
export const QueueCard = memo(function QueueCard({ sessionId }: { sessionId: string }) {
  const items = useRuntimeStore((s) => s.queuedPrompts[sessionId] ?? EMPTY);
  const error = useRuntimeStore((s) => s.queueError);
  useEffect(() => {
    void useRuntimeStore.getState().loadQueuedPrompts();
  }, []);
  if (items.length === 0 && !error) return null;
  return <QueueBody sessionId={sessionId} items={items} error={error} />;
});

function QueueBody({ sessionId, items, error }: { sessionId: string; items: readonly QueueItem[]; error: string | null }) {
  const { t } = useTranslation('session');
  const running = useRuntimeStore((s) => s.queueRunning[sessionId] === true);
  const sending = useRuntimeStore((s) => s.sendingSessions[sessionId] === true);
  const turnRuns = useEngineStore((s) => s.runningSessions[sessionId] === true);
  const ready = useEngineStore((s) => s.status === 'ready');
  const first = items[0];
  const busy = turnRuns || sending;
  return (
    <section className="lc-card lc-queue" aria-label={t('lc.queue.section')}>
      <header>
        <strong>{running ? t('lc.queue.running') : t('lc.queue.paused')}</strong>
        {running ? (
          <button type="button" onClick={() => useRuntimeStore.getState().pausePromptQueue(sessionId)}>
            {t('lc.queue.pause')}
          </button>
        ) : (
          first?.state === 'queued' &&
          !isDelegation(first) && (
            <button type="button" disabled={busy || !ready || !!error} onClick={() => void useRuntimeStore.getState().resumePromptQueue(sessionId)}>
              {t('lc.queue.resume')}
            </button>
          )
        )}
      </header>
      {error && (
        <div className="lc-warning" role="alert">
          {error}
          <button type="button" onClick={() => void useRuntimeStore.getState().loadQueuedPrompts(true)}>
            {t('lc.queue.refresh')}
          </button>
        </div>
      )}
      <ul className="lc-queue-list">
        {items.map((item, i) => (
          <ItemRow key={item.id} item={item} first={i === 0} sessionId={sessionId} busy={busy} />
        ))}
      </ul>
    </section>
  );
}
