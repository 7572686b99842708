// The help drawer: questions to the dedicated "help" agent, its answers, the places it opened
// and the cards it proposed. A side panel of 360 px (a bottom sheet on narrow screens).
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from '../../i18n';
import { useNavigate } from 'react-router';
import { bindingOf } from '../../agents/acp/bindings';
import { useCloudStore } from '../../agents/cloudStore';
import { getClient, useEngineStore, workspaceFolder } from '../../agents/engineStore';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { useBiomePageStore } from '../../biome/pageStore';
import { biomeRequest } from '../../bridge/commands';
import { hostCaps } from '../../bridge/host';
import { Markdown } from '../../markdown/Markdown';
import { tr } from '../../i18n';
import { useToastStore } from '../../base/toastStore';
import { useOverlayStore } from '../overlayStore';
import { useAccessStore } from '../access';
import { buildAppState, connectorsOf, helpAvailability, helpModelOf, inLabCloud, stateBiome, within } from './appState';
import { guideText, helpContext } from './context';
import { installKeyWatch, questionOf, sendHelpQuestion, targetEnv } from './actions';
import { HelpCard } from './HelpCard';
import { useHelpStore } from './helpStore';
import { startTour } from './tourStore';
import './help.css';

const RECONCILE_MS = 15000;

// Every input of the state, read when the question is sent; the biome's members and the
// engine's tool servers are each awaited for a bounded time and left out when slow.
async function gatherAppState(): Promise<unknown> {
  const rt = useRuntimeStore.getState();
  const help = useHelpStore.getState();
  const engine = useEngineStore.getState();
  const cloudState = useCloudStore.getState();
  const page = useBiomePageStore.getState();
  const cloud = {
    signedIn: cloudState.status === 'signedIn',
    labName: cloudState.labName,
    role: cloudState.role,
    cloudEnabled: cloudState.cloudEnabled,
    historyEnabled: cloudState.cloudHistoryEnabled,
  };
  const workspace = workspaceFolder() ?? null;
  const biome = stateBiome({ projects: rt.projects, page, workspace });
  const askMembers = biome && inLabCloud(biome, hostCaps.web, cloud);
  const client = getClient();
  const [members, config] = await Promise.all([
    askMembers ? within(biomeRequest<{ role?: unknown }>(biome.id, { action: 'members' })) : Promise.resolve(null),
    client ? within(client.readConfig()) : Promise.resolve(null),
  ]);
  const current = rt.sessions.find((s) => s.id === rt.currentId);
  const model = engine.catalog.defaultModel;
  return buildAppState({
    screen: location.pathname,
    language: document.documentElement.lang || 'en',
    web: hostCaps.web,
    cloud,
    projects: rt.projects,
    page,
    workspace,
    memberRole: typeof members?.role === 'string' ? members.role : null,
    current: current ? { session: current, agentId: bindingOf(current.id)?.agentId ?? null, model: rt.sessionModels[current.id] ?? null } : null,
    defaultModel: model ? `${model.providerID}/${model.id}` : null,
    connectors: connectorsOf(config),
    sessions: rt.sessions,
    errors: useToastStore.getState().recentErrors,
    helpConversation: help.conversation?.id ?? null,
    requests: help.requests,
    cards: Object.values(help.cards),
    now: Date.now(),
  });
}

function ShowOutcomeLine({ callId }: { callId: string }) {
  const { t } = useTranslation('session');
  const request = useHelpStore((s) => s.requests.find((r) => r.callId === callId));
  if (!request) return null;
  const screen = request.screen ?? '';
  const key = ({ opened: 'opened', highlighted: 'highlighted', not_found: 'notFound', unknown: 'unknown', busy: 'busy', offered: 'offered' } as const)[
    request.outcome
  ];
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

  const readOnly = useAccessStore((s) => s.webReadOnly);
  const [helpModel, setHelpModel] = useState<string | null>(null);
  const availability = helpAvailability({ agents, defaultModel: defaultModel ? defaultModel.id : null, helpModel, readOnly });
  const available = availability === 'ready';
  useEffect(() => {
    void useAccessStore.getState().load();
    const client = status === 'ready' ? getClient() : null;
    if (!client) return;
    let gone = false;
    void within(client.readConfig()).then((config) => {
      if (!gone) setHelpModel(helpModelOf(config));
    });
    return () => {
      gone = true;
    };
  }, [status]);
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
      await sendHelpQuestion(question, helpContext(guideText(targetEnv()), await gatherAppState()), !!helpModel);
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
          <p>{t(availability === 'read_only' ? 'help.drawer.readOnly' : 'help.drawer.noModel')}</p>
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
              if (b.kind === 'user')
                return (
                  <p key={i} className="help-question">
                    {questionOf(b.text)}
                  </p>
                );
              if (b.kind === 'agent') return <Markdown key={i} text={b.markdown} />;
              return null;
            })}
            {asked && !hasUser ? <p className="help-question">{asked}</p> : null}
            {requests
              .filter((r) => r.sessionId === conversation?.id)
              .map((r) => (
                <ShowOutcomeLine key={r.callId} callId={r.callId} />
              ))}
            {Object.values(cards)
              .filter((c) => c.sessionId === conversation?.id)
              .map((c) => (
                <HelpCard key={c.callId} callId={c.callId} />
              ))}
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
      <span className="sr-only" role="status">
        {t('help.show.outlined', { label: highlight.label })}
      </span>
      {rect ? <div className="help-highlight" style={{ left: rect.left - 4, top: rect.top - 4, width: rect.width + 8, height: rect.height + 8 }} /> : null}
    </>
  );
}
