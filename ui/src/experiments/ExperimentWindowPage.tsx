// The page of an experiment window: the experiment panel beside the assistant's
// conversation and a composer. It holds no agent client: the main window pushes it the
// conversation's state and runs every action it asks for.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from '../i18n';
import { useSearchParams } from 'react-router';
import type { Block } from '../agents/conversation/thread';
import type { PermissionRequest, QuestionRequest } from '../agents/runtimeStore';
import { closeThisWindow } from '../bridge/windowHelpers';
import type { ConfigOption } from '../agents/acp/runtime';
import { ConnectorsButton } from '../live/composer/Connectors';
import { selectedConnectors, type Connector } from '../live/composer/mentions';
import { composeMessage } from '../live/composer/message';
import { PermissionCard, QuestionCard } from '../live/composer/RequestCards';
import { Thread, type ThreadHandlers } from '../live/thread/Thread';
import { Toasts } from '../shell/Toasts';
import { ExperimentPanel, useSayKeys } from './ExperimentPanel';
import { DESTROYED_EVENT, experimentWindowAvailable, openFileWindow, shellBus } from './experimentWindow';
import { useExperimentLookup } from './useExperimentLookup';
import { askMainWindow, modelVariants, sayInMainWindow, watchMainWindow, type CallType, type ExperimentWindowState } from './windowProtocol';
import '../live/composer/composer.css';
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

interface ModelChoice {
  value: string;
  name: string;
  unavailable: boolean;
}

// The catalogue's models as "provider/model" choices, grouped under their provider's name.
function modelChoices(providers: unknown): { group: string; models: ModelChoice[] }[] {
  if (!Array.isArray(providers)) return [];
  return (providers as { id?: unknown; name?: unknown; models?: unknown }[]).map((group) => ({
    group: String(group?.name ?? group?.id ?? ''),
    models: (Array.isArray(group?.models)
      ? (group.models as { id?: unknown; name?: unknown; providerID?: unknown; available?: unknown; unavailable?: unknown }[])
      : []
    ).map((m) => ({
      value: `${String(m.providerID ?? group.id)}/${String(m.id)}`,
      name: String(m.name ?? m.id),
      unavailable: m.available === false || m.unavailable === true,
    })),
  }));
}

// The model of the conversation, chosen in the main window: the engine's catalogue and the
// reasoning variants for an engine conversation, the model and thought-level options for an
// outside agent's (a choice made during a turn shows as pending until the turn ends).
function ModelControls({ state, disabled }: { state: ExperimentWindowState; disabled: boolean }) {
  const { t } = useTranslation('pages', { keyPrefix: 'experimentPanel' });
  const ask = (type: CallType, extra: Record<string, unknown>) => askMainWindow(shellBus, { ...extra, type, sessionId: state.sessionId });
  if (state.acp) {
    const options = (state.configOptions ?? []) as ConfigOption[];
    const pending = (state.pendingOptions ?? {}) as Record<string, string>;
    return (
      <div className="exp-window-models">
        {options.map((option) => (
          <select
            key={option.id}
            aria-label={option.name}
            disabled={disabled}
            value={pending[option.id] ?? option.currentValue}
            onChange={(e) => ask('model-config', { configId: option.id, value: e.target.value })}
          >
            {option.options.map((v) => (
              <option key={v.value} value={v.value}>
                {v.name}
              </option>
            ))}
          </select>
        ))}
      </div>
    );
  }
  const groups = modelChoices(state.providers);
  const known = groups.some((g) => g.models.some((m) => m.value === state.model));
  const variants = modelVariants(state.providers, state.model) ?? [];
  return (
    <div className="exp-window-models">
      <select aria-label={t('model')} disabled={disabled} value={state.model ?? ''} onChange={(e) => ask('model', { model: e.target.value })}>
        {!known && <option value={state.model ?? ''}>{state.model ?? t('noModel')}</option>}
        {groups.map((g) => (
          <optgroup key={g.group} label={g.group}>
            {g.models.map((m) => (
              <option key={m.value} value={m.value} disabled={m.unavailable}>
                {m.name}
              </option>
            ))}
          </optgroup>
        ))}
      </select>
      {variants.length > 0 && (
        <select
          aria-label={t('variant')}
          disabled={disabled}
          value={state.variant && variants.includes(state.variant) ? state.variant : ''}
          onChange={(e) => ask('variant', { variant: e.target.value || null })}
        >
          <option value="">{t('variantDefault')}</option>
          {variants.map((v) => (
            <option key={v} value={v}>
              {v}
            </option>
          ))}
        </select>
      )}
    </div>
  );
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
  const connectors = (state?.connectors ?? []) as readonly Connector[];
  const connectorState = useMemo(
    () => ({
      list: state ? [...connectors] : null,
      note: null,
      loading: false,
      load: () => askMainWindow(shellBus, { type: 'connectors', sessionId }),
    }),
    [state, connectors, sessionId],
  );
  const send = async () => {
    if (!text.trim() || disabled) return;
    // The connectors named in the text go as the connectors line, as from the composer.
    const message = composeMessage(text, [], selectedConnectors(text, connectors));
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
              <div className="exp-window-tools">
                <ConnectorsButton text={text} setText={setText} connectors={connectorState} manage={false} />
                {state && <ModelControls state={state} disabled={disabled} />}
              </div>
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
