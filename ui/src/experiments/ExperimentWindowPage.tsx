// The page of an experiment window: the experiment panel beside the assistant's
// conversation and a composer. It holds no agent client: the main window pushes it the
// conversation's state and runs every action it asks for.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from '../i18n';
import { useSearchParams } from 'react-router';
import type { Block } from '../agents/conversation/thread';
import type { PermissionRequest, QuestionRequest } from '../agents/runtimeStore';
import { closeThisWindow } from '../bridge/windowHelpers';
import { PermissionCard, QuestionCard } from '../live/composer/RequestCards';
import { Thread, type ThreadHandlers } from '../live/thread/Thread';
import { Toasts } from '../shell/Toasts';
import { ExperimentPanel, useSayKeys } from './ExperimentPanel';
import { DESTROYED_EVENT, experimentWindowAvailable, openFileWindow, shellBus } from './experimentWindow';
import { useExperimentLookup } from './useExperimentLookup';
import { askMainWindow, sayInMainWindow, watchMainWindow, type ExperimentWindowState } from './windowProtocol';
import './experimentPanel.css';

const NO_HANDLERS: ThreadHandlers = {};

export function ExperimentWindowPage() {
  const [params] = useSearchParams();
  const sessionId = params.get('session');
  const { t } = useTranslation('pages', { keyPrefix: 'experimentPanel' });
  if (!experimentWindowAvailable(sessionId)) {
    return (
      <div role="alert" className="exp-window-invalid">
        {t('invalidLink')}
      </div>
    );
  }
  return <ExperimentWindow sessionId={sessionId as string} />;
}

function useWide(limit = 1000): boolean {
  const [wide, setWide] = useState(() => window.innerWidth >= limit);
  useEffect(() => {
    const on = () => setWide(window.innerWidth >= limit);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, [limit]);
  return wide;
}

function ExperimentWindow({ sessionId }: { sessionId: string }) {
  const { t } = useTranslation('pages', { keyPrefix: 'experimentPanel' });
  const [state, setState] = useState<ExperimentWindowState | null>(null);
  const [failed, setFailed] = useState(false);
  const [text, setText] = useState('');
  const wide = useWide();
  const scroller = useRef<HTMLDivElement>(null);
  const atBottom = useRef(true);

  useEffect(
    () =>
      watchMainWindow(shellBus, sessionId, setState, {
        destroyedEvent: DESTROYED_EVENT,
        onMainGone: () => void closeThisWindow(),
      }),
    [sessionId],
  );

  const say = useCallback(
    async (sentence: string, attachments: string[] = [], references: string[] = []) => {
      setFailed(false);
      try {
        await sayInMainWindow(shellBus, sessionId, sentence, attachments, references);
        return true;
      } catch {
        setFailed(true);
        return false;
      }
    },
    [sessionId],
  );
  const keys = useSayKeys(state?.working ?? false, (s) => say(s));
  const bound = state?.experimentFolder && state.experimentId ? { folder: state.experimentFolder, experimentId: state.experimentId } : null;
  const record = useExperimentLookup({
    sessionId,
    folder: state?.directory ?? null,
    working: state?.working ?? false,
    visible: !!state,
    withAssistant: state?.withAssistant ?? false,
    bound,
  });
  const blocks = (state?.blocks ?? []) as readonly Block[];
  useEffect(() => {
    const box = scroller.current;
    if (box && atBottom.current) box.scrollTop = box.scrollHeight;
  }, [blocks]);

  const disabled = !state || state.locked || state.compacting;
  const question = state?.question as QuestionRequest | null;
  const permission = state?.permission as PermissionRequest | null;
  const biome = useMemo(() => (state?.biomeName ? { name: state.biomeName, icon: state.biomeIcon } : null), [state?.biomeName, state?.biomeIcon]);
  const ask = (type: 'conversation' | 'files' | 'stop') => askMainWindow(shellBus, { type, sessionId });
  const send = async () => {
    const message = text.trim();
    if (!message || disabled) return;
    if (await say(message)) setText('');
  };

  return (
    <div className="exp-window" data-testid="experiment-window">
      <header className="exp-window-header">
        {state?.originAvailable !== false && (
          <>
            <button type="button" className="exp-button" title={t('filesTitle')} onClick={() => ask('files')}>
              {t('files')}
            </button>
            <button type="button" className="exp-button" onClick={() => ask('conversation')}>
              {t('fullConversation')}
            </button>
          </>
        )}
      </header>
      <div className={`exp-window-body${wide ? ' row' : ''}`}>
        {state && record !== undefined && (
          <ExperimentPanel
            record={record}
            biome={biome}
            wide={wide}
            disabled={disabled}
            keys={keys}
            onOpenReport={(path) => state.directory && void openFileWindow(state.directory, path)}
          />
        )}
        <div className="exp-window-conversation">
          <div
            className="exp-window-thread"
            ref={scroller}
            onScroll={(e) => {
              const box = e.currentTarget;
              atBottom.current = box.scrollHeight - box.scrollTop - box.clientHeight < 40;
            }}
          >
            <Thread blocks={blocks} streaming={state?.working ?? false} desktop baseDir={state?.directory ?? null} handlers={NO_HANDLERS} />
            {state?.working && <div className="exp-window-working">{question || permission ? t('waiting') : t('working')}</div>}
          </div>
          <div className="exp-window-dock">
            {question ? (
              <QuestionCard
                request={question}
                onAnswer={(requestId, answers) => askMainWindow(shellBus, { type: 'answer', sessionId, requestId, answers })}
                onSkip={(requestId) => askMainWindow(shellBus, { type: 'reject', sessionId, requestId })}
              />
            ) : permission ? (
              <PermissionCard
                request={permission}
                onReply={(requestId, reply) => askMainWindow(shellBus, { type: 'permission', sessionId, requestId, reply })}
              />
            ) : null}
            {failed && (
              <div role="alert" className="exp-window-failed">
                {t('notSent')}
              </div>
            )}
            <form
              className="exp-window-composer"
              onSubmit={(e) => {
                e.preventDefault();
                void send();
              }}
            >
              <textarea
                aria-label={t('say')}
                placeholder={disabled ? t('connect') : t('say')}
                disabled={disabled}
                value={text}
                onChange={(e) => setText(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' && !e.shiftKey) {
                    e.preventDefault();
                    void send();
                  }
                }}
              />
              {state?.working ? (
                <button type="button" className="exp-button" onClick={() => ask('stop')}>
                  {t('stop')}
                </button>
              ) : (
                <button type="submit" className="exp-button primary" disabled={disabled || !text.trim()}>
                  {t('send')}
                </button>
              )}
            </form>
          </div>
        </div>
      </div>
      <Toasts />
    </div>
  );
}
