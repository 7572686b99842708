// The help drawer: questions to the dedicated "help" agent, its answers, the places it opened
// and the cards it proposed. A side panel of 360 px (a bottom sheet on narrow screens).
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { useEngineStore } from '../../agents/engineStore';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { Markdown } from '../../markdown/Markdown';
import { tr } from '../../i18n';
import { useToastStore } from '../toastStore';
import { useOverlayStore } from '../overlayStore';
import { guideText, helpContext, cut80 } from './context';
import { installKeyWatch, questionOf, sendHelpQuestion, setHelpNavigate, targetEnv, helpWorld } from './actions';
import { HelpCard } from './HelpCard';
import { useHelpStore } from './helpStore';
import { redactError } from './redact';
import { startTour } from './tourStore';
import './help.css';

const RECONCILE_MS = 15000;
const ERROR_WINDOW_MS = 30 * 60 * 1000;

function appState(): unknown {
  const rt = useRuntimeStore.getState();
  const help = useHelpStore.getState();
  const engine = useEngineStore.getState();
  const world = helpWorld();
  const current = rt.sessions.find((s) => s.id === rt.currentId);
  const model = engine.catalog.defaultModel;
  const card = Object.values(help.cards).filter((c) => c.sessionId === help.conversation?.id).sort((a, b) => b.at - a.at)[0];
  return {
    screen: location.pathname,
    language: document.documentElement.lang || 'en',
    conversation: current ? { id: current.id, title: cut80(current.title), engine: 'quamor', model: rt.sessionModels[current.id] ?? null } : null,
    default_model: model ? `${model.providerID}/${model.id}` : null,
    connectors: [],
    biomes: world.biomes.slice(0, 40).map((b) => ({ id: b.id, name: cut80(b.name), in_lab_cloud: b.shared, shared: b.shared })),
    conversations: rt.sessions
      .filter((s) => !s.parentId && !s.archived && s.metadata?.help !== true)
      .sort((a, b) => b.updated - a.updated)
      .slice(0, 30)
      .map((s) => ({ id: s.id, title: cut80(s.title), biome: world.conversations.find((c) => c.id === s.id)?.biome ?? null })),
    recent_errors: useToastStore
      .getState()
      .recentErrors.filter((e) => Date.now() - e.at < ERROR_WINDOW_MS)
      .map((e) => ({ message: redactError(e.message), seconds_ago: Math.round((Date.now() - e.at) / 1000) })),
    last_requests: help.requests
      .filter((r) => r.sessionId === help.conversation?.id)
      .slice(-5)
      .map((r) => ({ target: r.target, anchor: r.anchor ?? null, outcome: r.outcome })),
    last_card: card ? { status: card.status, steps: card.raw, done: card.done, stopped_at_step: card.step ?? null, reason: card.reason ?? null, error: card.detail ?? null } : null,
  };
}

function ShowOutcomeLine({ callId }: { callId: string }) {
  const { t } = useTranslation('session');
  const request = useHelpStore((s) => s.requests.find((r) => r.callId === callId));
  if (!request) return null;
  const screen = request.screen ?? '';
  const key = { opened: 'opened', highlighted: 'highlighted', not_found: 'notFound', unknown: 'unknown', busy: 'busy', offered: 'offered' }[request.outcome];
  return <p className="help-outcome">{t(`help.show.${key}`, { screen, interpolation: { escapeValue: false } })}</p>;
}

export function HelpDrawer() {
  const { t } = useTranslation('session');
  const navigate = useNavigate();
  const setOpen = useOverlayStore((s) => s.setHelpOpen);
  const conversation = useHelpStore((s) => s.conversation);
  const cards = useHelpStore((s) => s.cards);
  const requests = useHelpStore((s) => s.requests);
  const status = useEngineStore((s) => s.status);
  const switching = useEngineStore((s) => s.switching);
  const agents = useEngineStore((s) => s.catalog.agents);
  const defaultModel = useEngineStore((s) => s.catalog.defaultModel);
  const running = useEngineStore((s) => (conversation ? s.runningSessions[conversation.id] === true : false));
  const thread = useRuntimeStore((s) => (conversation ? s.threads[conversation.id] : undefined));
  const [text, setText] = useState('');
  const [asked, setAsked] = useState<string | null>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  const body = useRef<HTMLDivElement>(null);

  const available = agents.some((a) => a.id === 'help') && defaultModel !== null;
  useEffect(() => setHelpNavigate((path, state) => void navigate(path, { state })), [navigate]);
  useEffect(() => installKeyWatch(), []);
  useEffect(() => {
    const back = document.activeElement as HTMLElement | null;
    field.current?.focus();
    return () => back?.focus?.();
  }, []);
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => void useRuntimeStore.getState().reconcileRunning(), RECONCILE_MS);
    return () => clearInterval(timer);
  }, [running]);
  useEffect(() => {
    body.current?.scrollTo({ top: body.current.scrollHeight });
  }, [thread, cards, requests, asked]);

  const blocks = thread?.blocks ?? [];
  const ready = status === 'ready' && !switching;
  const send = async () => {
    const question = text.trim();
    if (!question || !ready) return;
    setText('');
    setAsked(question);
    try {
      await sendHelpQuestion(question, helpContext(guideText(targetEnv()), appState()));
    } catch {
      useToastStore.getState().push('error', useRuntimeStore.getState().error ?? tr('session:help.drawer.sendFailed'));
      setAsked(null);
    }
  };
  const onKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      void send();
    }
  };
  const shownBlocks = useMemo(() => blocks.filter((b) => b.kind === 'user' || b.kind === 'agent' || b.kind === 'tool-call'), [blocks]);
  const hasUser = shownBlocks.some((b) => b.kind === 'user');

  return (
    <aside className="help-drawer" data-help-panel role="complementary" aria-label={t('help.title')}>
      <header>
        <h2>{t('help.title')}</h2>
        <button
          type="button"
          disabled={running || (!conversation && !asked)}
          onClick={() => {
            useHelpStore.getState().setConversation(null);
            setAsked(null);
          }}
        >
          {t('help.drawer.newQuestion')}
        </button>
        <button type="button" aria-label={t('help.drawer.close')} onClick={() => setOpen(false)}>
          ×
        </button>
      </header>
      {!available ? (
        <div className="help-empty">
          <p>{t('help.drawer.noModel')}</p>
          <button
            type="button"
            onClick={() => {
              setOpen(false);
              void navigate('/live');
              startTour();
            }}
          >
            {t('help.drawer.takeTour')}
          </button>
        </div>
      ) : (
        <>
          <div className="help-body" ref={body}>
            {shownBlocks.length === 0 && !asked ? (
              <div className="help-empty">
                <p>{t('help.drawer.emptyTitle')}</p>
                <p>{t('help.drawer.emptyBody')}</p>
              </div>
            ) : null}
            {shownBlocks.map((b, i) => {
              if (b.kind === 'user') return <p key={i} className="help-question">{questionOf(b.text)}</p>;
              if (b.kind === 'agent') return <Markdown key={i} text={b.markdown} />;
              return null;
            })}
            {asked && !hasUser ? <p className="help-question">{asked}</p> : null}
            {requests.filter((r) => r.sessionId === conversation?.id).map((r) => <ShowOutcomeLine key={r.callId} callId={r.callId} />)}
            {Object.values(cards)
              .filter((c) => c.sessionId === conversation?.id)
              .map((c) => <HelpCard key={c.callId} callId={c.callId} />)}
          </div>
          <footer>
            <textarea
              ref={field}
              aria-label={t('help.drawer.field')}
              placeholder={t('help.drawer.placeholder')}
              value={text}
              onChange={(e) => setText(e.target.value)}
              onKeyDown={onKey}
            />
            {running && conversation ? (
              <button type="button" onClick={() => void useRuntimeStore.getState().interrupt(conversation.id)}>
                {t('help.drawer.stop')}
              </button>
            ) : (
              <button type="button" disabled={!text.trim() || !ready} onClick={() => void send()}>
                {t('help.drawer.send')}
              </button>
            )}
          </footer>
        </>
      )}
    </aside>
  );
}

// The outline around a control the help agent pointed at: follows it every 100 ms, gives up
// after ten checks without it, and goes away on any pointer press or Escape.
export function HelpHighlight() {
  const { t } = useTranslation('session');
  const highlight = useHelpStore((s) => s.highlight);
  const [rect, setRect] = useState<DOMRect | null>(null);
  useEffect(() => {
    if (!highlight) return;
    let misses = 0;
    const clear = () => useHelpStore.getState().setHighlight(null);
    const timer = setInterval(() => {
      const el = [...document.querySelectorAll(`[data-tour="${CSS.escape(highlight.anchor)}"]`)][0];
      if (!el) {
        misses += 1;
        if (misses >= 10) clear();
        return;
      }
      misses = 0;
      setRect(el.getBoundingClientRect());
    }, 100);
    const onKey = (e: globalThis.KeyboardEvent) => e.key === 'Escape' && clear();
    window.addEventListener('pointerdown', clear, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      clearInterval(timer);
      window.removeEventListener('pointerdown', clear, true);
      window.removeEventListener('keydown', onKey, true);
      setRect(null);
    };
  }, [highlight]);
  if (!highlight) return null;
  return (
    <>
      <span className="sr-only" role="status">{t('help.show.outlined', { label: highlight.label })}</span>
      {rect ? <div className="help-highlight" style={{ left: rect.left - 4, top: rect.top - 4, width: rect.width + 8, height: rect.height + 8 }} /> : null}
    </>
  );
}
