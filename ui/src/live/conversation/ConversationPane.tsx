// A conversation pane: the header, the thread of one conversation (or of a draft that
// becomes one on its first send), the status line, and the dock with the agent's requests,
// the instruction queue and the composer. Every action that reaches an agent goes through
// the conversation store.
import { useCallback, useEffect, useMemo, useRef, useState, type JSX, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { getClient, useEngineStore } from '../../agents/engineStore';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { emptyThread } from '../../agents/conversation/thread';
import { appendMemory, revealPath } from '../../bridge/commands';
import { isDesktopShell } from '../../bridge/host';
import { toast } from '../../shell/toastStore';
import { useUiStore } from '../../shell/uiStore';
import { Composer } from '../composer/Composer';
import { useDraftStore } from '../composer/draftStore';
import { PermissionCard, QuestionCard } from '../composer/RequestCards';
import type { SlashCommand } from '../composer/message';
import { useLayoutStore } from '../layout/layoutStore';
import { FindBar } from '../panels/FindBar';
import { SidePanel } from '../panels/SidePanel';
import { DelegationCard } from '../queue/DelegationCard';
import { QueueCard } from '../queue/QueueCard';
import { Thread, type ThreadHandlers } from '../thread/Thread';
import { formatDuration } from '../thread/turns';
import { STREAM_RENDER_MS } from '../thread/Messages';
import { useNow, useThrottled } from '../thread/useThrottled';
import { paneCommands, quote, runningCall, statusWord } from './paneLogic';
import './conversation.css';

const HELP_TOOLS = new Set(['help_show', 'help_propose']);
const CONNECTING_CARD_MS = 6000;
const STARTERS = ['demo', 'analyze', 'audit'] as const;
// Sent to the agent as they stand, in the language the agent's skills are written in.
const STARTER_PROMPTS: Record<(typeof STARTERS)[number], string> = {
  demo: 'Run a complete demo analysis end to end: simulate a small dose–response dataset in Python, analyze it (fit + summary statistics), save one publication-quality figure as demo_analysis/figure1.png, and write demo_analysis/report.md summarizing the findings — every number in the report must come from the code you ran. Keep all files in the workspace.',
  analyze:
    'Analyze the data file I added to the workspace end to end: explore it, run the analysis in code, save at least one figure as a PNG, and write report.md with the findings — every number traced to the code that produced it. Ask me which file to use if there is more than one candidate.',
  audit:
    'Use the traceability-review skill to audit the report or manuscript in my workspace: resolve every citation, flag numbers with no traceable source, and check figures against the code that generated them. Ask me which document to audit if there is more than one candidate.',
};

function useSelectionToolbar(root: RefObject<HTMLElement | null>) {
  const [sel, setSel] = useState<{ text: string; x: number; y: number } | null>(null);
  useEffect(() => {
    const onChange = () => {
      const s = document.getSelection();
      if (!s || s.isCollapsed || !root.current) return setSel(null);
      const a = (s.anchorNode instanceof Element ? s.anchorNode : s.anchorNode?.parentElement)?.closest('[data-agent-message]');
      const b = (s.focusNode instanceof Element ? s.focusNode : s.focusNode?.parentElement)?.closest('[data-agent-message]');
      if (!a || a !== b || !root.current.contains(a)) return setSel(null);
      const rect = s.getRangeAt(0).getBoundingClientRect();
      const box = root.current.getBoundingClientRect();
      setSel({ text: s.toString(), x: rect.left + rect.width / 2 - box.left, y: Math.max(8, rect.top - box.top - 36) });
    };
    document.addEventListener('selectionchange', onChange);
    return () => document.removeEventListener('selectionchange', onChange);
  }, [root]);
  return [sel, setSel] as const;
}

export function ConversationPane(props: { leafId: string; sessionId: string | null; focused: boolean }): JSX.Element {
  const { t } = useTranslation('session');
  const { leafId, sessionId, focused } = props;
  const draftKey = `draft:${leafId}`;
  const key = sessionId ?? draftKey;
  const status = useEngineStore((s) => s.status);
  const commandsCatalog = useEngineStore((s) => s.catalog.commands);
  const running = useEngineStore((s) => (sessionId ? s.runningSessions[sessionId] === true : false));
  const thread = useRuntimeStore((s) => s.threads[key]) ?? emptyThreadConst;
  const sending = useRuntimeStore((s) => s.sendingSessions[key] === true);
  const session = useRuntimeStore((s) => (sessionId ? s.sessions.find((x) => x.id === sessionId) : undefined));
  const question = useRuntimeStore((s) => Object.values(s.questions).find((q) => q.sessionId === sessionId && !!sessionId));
  const permission = useRuntimeStore((s) => Object.values(s.permissions).find((p) => p.sessionId === sessionId && !!sessionId));
  const queued = useRuntimeStore((s) => (sessionId ? (s.queuedPrompts[sessionId]?.length ?? 0) : 0));
  const retry = useRuntimeStore((s) => (sessionId ? (s.retryNotices[sessionId] ?? null) : null));
  const steps = useRuntimeStore((s) => (sessionId ? (s.stepCounts[sessionId] ?? 0) : 0));
  const error = useRuntimeStore((s) => s.error);
  const workspace = useRuntimeStore((s) => s.draftWorkspaces[draftKey] ?? null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [findOpen, setFindOpen] = useState(false);
  const [sidePanel, setSidePanel] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [connectingSince, setConnectingSince] = useState<number | null>(null);
  const [turnStart, setTurnStart] = useState<number | null>(null);
  const root = useRef<HTMLElement>(null);
  const [selection, setSelection] = useSelectionToolbar(root);
  const working = running || sending;
  const now = useNow(working || status === 'connecting');

  // The focused pane's conversation is the store's current one; other panes load history.
  useEffect(() => {
    if (!sessionId || status !== 'ready') return;
    const store = useRuntimeStore.getState();
    if (focused) void store.openSession(sessionId);
    else if (!store.threads[sessionId]?.loaded) void store.loadHistory(sessionId);
  }, [sessionId, focused, status]);

  useEffect(() => {
    setConnectingSince(status === 'connecting' ? Date.now() : null);
  }, [status]);
  useEffect(() => {
    setTurnStart(working ? Date.now() : null);
  }, [working]);

  // Escape stops a running turn of the focused pane (and pauses its queue).
  useEffect(() => {
    if (!focused) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && sessionId && running && !document.querySelector('[role="dialog"],[role="alertdialog"]')) {
        e.preventDefault();
        void useRuntimeStore.getState().interrupt(sessionId);
      }
      const editable = e.target instanceof HTMLElement && (e.target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(e.target.tagName));
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'f' && !editable && sessionId) {
        e.preventDefault();
        setFindOpen(true);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [focused, sessionId, running]);

  const bindNew = useCallback(
    (id: string | null) => {
      if (!id || sessionId) return;
      // Whatever was typed while the first send was on its way belongs to the conversation.
      const drafts = useDraftStore.getState();
      const typed = drafts.drafts[draftKey];
      if (typed && !drafts.drafts[id]) {
        drafts.put(id, typed);
        drafts.put(draftKey, { text: '', files: [] });
      }
      const tree = useLayoutStore.getState().tree;
      if (tree && tree.kind === 'leaf' && tree.id === leafId && tree.sessionId === null) useLayoutStore.getState().bindSession(leafId, id);
      void useRuntimeStore.getState().refreshSessions();
    },
    [leafId, sessionId, draftKey],
  );

  const onSend = useCallback(
    async (message: string) => {
      useLayoutStore.getState().pinEphemeral();
      // The store binds the conversation to the catalog's default model; right after the
      // engine came up the catalog may still be loading, and a turn sent without a model
      // fails. Waiting for the catalog costs nothing once it is there.
      if (!useEngineStore.getState().catalog.defaultModel) await useEngineStore.getState().loadCatalog().catch(() => undefined);
      const result = await useRuntimeStore.getState().sendPrompt(message, sessionId, { draftKey });
      bindNew(result.sessionId);
      if (!result.attempted) {
        const why = useRuntimeStore.getState().error;
        if (why) toast.error(why);
      }
      return result.attempted;
    },
    [sessionId, draftKey, bindNew],
  );

  const onQueue = useCallback(
    async (message: string) => {
      if (!sessionId) return false;
      useLayoutStore.getState().pinEphemeral();
      const store = useRuntimeStore.getState();
      if (!store.sessions.some((s) => s.id === sessionId)) await store.refreshSessions();
      // The engine lists a new conversation only once its first turn ended; until then its
      // own record stands for its row, so the queue knows which folder it belongs to.
      if (!useRuntimeStore.getState().sessions.some((s) => s.id === sessionId)) {
        const row = await getClient()
          ?.sessionInfo(sessionId)
          .catch(() => null);
        if (row?.directory && !useRuntimeStore.getState().sessions.some((s) => s.id === sessionId)) {
          useRuntimeStore.setState({ sessions: [row, ...useRuntimeStore.getState().sessions] });
        }
      }
      if (!useRuntimeStore.getState().sessions.find((s) => s.id === sessionId)?.directory) {
        toast.error(t('lc.queue.noFolder'));
        return false;
      }
      await useRuntimeStore.getState().enqueuePrompt(sessionId, message);
      return true;
    },
    [sessionId, t],
  );

  const localCommands: SlashCommand[] = useMemo(
    () => [
      { name: 'new', description: t('lc.cmd.new'), source: 'local' },
      { name: 'clear', description: t('lc.cmd.clear'), source: 'local' },
    ],
    [t],
  );
  const commands = useMemo(() => paneCommands(localCommands, commandsCatalog), [localCommands, commandsCatalog]);

  const onCommand = useCallback(
    async (name: string, args: string) => {
      if (name === 'new' || name === 'clear') {
        useLayoutStore.getState().bindSession(leafId, null);
        useRuntimeStore.setState({ threads: { ...useRuntimeStore.getState().threads, [draftKey]: emptyThread() } });
        return;
      }
      if (!sessionId) {
        // A command needs a conversation to run in: a draft starts one with the command line.
        await onSend(`/${name}${args ? ` ${args}` : ''}`);
        return;
      }
      try {
        await getClient()?.runCommand(sessionId, name, args);
      } catch (error) {
        toast.error(error);
      }
    },
    [leafId, draftKey, sessionId, onSend],
  );

  const onShell = useCallback(
    async (command: string) => {
      if (!sessionId) return;
      try {
        await getClient()?.runShell(sessionId, command);
      } catch (error) {
        toast.error(error);
      }
    },
    [sessionId],
  );

  const editMessage = (useRuntimeStore.getState() as unknown as { editMessage?: (s: string, m: string, t: string) => Promise<void> }).editMessage;
  const handlers: ThreadHandlers = useMemo(
    () => ({
      // Editing a sent message needs the store's `editMessage`; without it the control is
      // not offered rather than offered and ignored.
      onEdit: sessionId && editMessage ? (id, text) => void editMessage(sessionId, id, text) : undefined,
      onStall: (_key, action) => {
        if (sessionId && action === 'stop') void useRuntimeStore.getState().interrupt(sessionId);
      },
      onRetryHistory: sessionId ? () => void useRuntimeStore.getState().loadHistory(sessionId) : undefined,
    }),
    [sessionId, editMessage],
  );

  const commitRename = () => {
    const title = renaming?.trim();
    setRenaming(null);
    if (sessionId && title && title !== session?.title) void useRuntimeStore.getState().renameSession(sessionId, title).catch(toast.error);
  };

  // While a turn streams, the thread is redrawn at most every 90 ms rather than per delta;
  // the last state is always drawn.
  const blocks = useThrottled(thread.blocks, working ? STREAM_RENDER_MS : 0);
  const empty = blocks.length === 0;
  const paused = !!question || !!permission;
  const word = statusWord({ paused, retry, creatingDraft: sending && !sessionId });
  const call = runningCall(blocks);
  const ready = status === 'ready';
  const queueing = !!sessionId && (running || queued > 0);
  const statusText =
    word.key === 'paused'
      ? t('lc.statusLine.paused')
      : word.key === 'retry'
        ? t('lc.statusLine.retry', { attempt: word.attempt })
        : word.key === 'limit'
          ? t('lc.statusLine.limit')
          : word.key === 'starting'
            ? t('lc.statusLine.starting')
            : t('lc.statusLine.working');

  const saveToMemory = async (text: string) => {
    try {
      await appendMemory('global', null, text.slice(0, 4000));
      toast.success(t('lc.selection.savedGlobal'));
    } catch (error) {
      toast.error(error);
    }
  };

  return (
    <section
      ref={root}
      className="lc-pane"
      data-testid="conversation-pane"
      data-leaf={leafId}
      data-session={sessionId ?? ''}
      data-listed={session ? session.directory : undefined}
      data-working={working || undefined}
      data-queueing={queueing || undefined}
      onContextMenu={(e) => {
        e.preventDefault();
        setMenu({ x: e.clientX, y: e.clientY });
      }}
      onMouseDown={() => focused || useLayoutStore.getState().focusLeaf(leafId)}
    >
      <header className="lc-header">
        {renaming !== null ? (
          <input
            autoFocus
            className="lc-rename"
            aria-label={t('lc.header.rename')}
            placeholder={t('lc.header.untitled')}
            value={renaming}
            onChange={(e) => setRenaming(e.target.value)}
            onBlur={commitRename}
            onKeyDown={(e) => {
              if (e.key === 'Enter') commitRename();
              if (e.key === 'Escape') setRenaming(null);
            }}
          />
        ) : (
          <h2 className="lc-title-text" onDoubleClick={() => sessionId && setRenaming(session?.title ?? '')}>
            {session?.title ?? (sessionId ? t('lc.header.untitled') : t('lc.header.newSession'))}
          </h2>
        )}
        {!ready && (
          <span className={`lc-engine-badge lc-engine-${status}`} data-status={status}>
            {t('lc.header.engine', { status: t(`lc.engineStatus.${status}`) })}
          </span>
        )}
        {!ready && status !== 'connecting' && (
          <button type="button" onClick={() => void useEngineStore.getState().connect()}>
            {t('lc.header.connect')}
          </button>
        )}
      </header>

      {menu && (
        <div className="lc-menu" role="menu" aria-label={t('lc.menu.label')} style={{ left: menu.x, top: menu.y }} onMouseLeave={() => setMenu(null)}>
          <button type="button" role="menuitem" onClick={() => (setMenu(null), setFindOpen(true))} disabled={!sessionId}>
            {t('lc.menu.find')}
          </button>
          <button type="button" role="menuitem" disabled={!sessionId} onClick={() => (setMenu(null), setRenaming(session?.title ?? ''))}>
            {t('lc.menu.rename')}
          </button>
          {isDesktopShell && session?.directory && (
            <button type="button" role="menuitem" onClick={() => (setMenu(null), void revealPath(session.directory, null).catch(toast.error))}>
              {t('lc.menu.reveal')}
            </button>
          )}
          {(['right', 'bottom'] as const).map((edge) => (
            <div key={edge} role="group" aria-label={edge === 'right' ? t('lc.menu.splitRight') : t('lc.menu.splitDown')}>
              <span className="lc-muted">{edge === 'right' ? t('lc.menu.splitRight') : t('lc.menu.splitDown')}</span>
              <button type="button" role="menuitem" onClick={() => (setMenu(null), useLayoutStore.getState().dockSession(leafId, edge, null))}>
                {t('lc.menu.session')}
              </button>
              <button
                type="button"
                role="menuitem"
                onClick={() => (setMenu(null), useLayoutStore.getState().openContentPane({ kind: 'terminal', cwd: session?.directory }, edge === 'right' ? 'row' : 'col'))}
              >
                {t('lc.menu.terminal')}
              </button>
            </div>
          ))}
        </div>
      )}

      {findOpen && sessionId && <FindBar sessionId={sessionId} onClose={() => setFindOpen(false)} />}
      {sidePanel && sessionId && <SidePanel sessionId={sessionId} panel={sidePanel} onClose={() => setSidePanel(null)} />}

      <div className="lc-body">
        {!ready && status !== 'connecting' && (
          <div className="lc-card lc-runtime-card">
            <strong>{t('lc.runtime.title')}</strong>
            <p>
              {t('lc.runtime.body')} <code>opencode serve</code> {t('lc.runtime.andConnect')}
            </p>
            <code>{useEngineStore.getState().serverUrl}</code>
          </div>
        )}
        {focused && connectingSince !== null && now - connectingSince > CONNECTING_CARD_MS && (
          <div className="lc-card">
            <strong>{t('lc.runtime.starting')}</strong>
            <p>{t('lc.runtime.startingBody')}</p>
          </div>
        )}
        {focused && error && (
          <p className="lc-error" role="alert">
            {error}
          </p>
        )}
        {ready && empty && !sessionId && (
          <p className="lc-greeting" data-testid="greeting">
            {t('lc.greeting')}
          </p>
        )}
        {sessionId && !thread.loaded && empty && (
          <div className="lc-skeleton" aria-busy>
            {[0, 1, 2, 3, 4].map((i) => (
              <div key={i} className="lc-skeleton-bar" />
            ))}
          </div>
        )}
        <Thread blocks={blocks} streaming={working} desktop={isDesktopShell} hiddenTools={HELP_TOOLS} handlers={handlers} />
        {selection && (
          <div className="lc-selection-toolbar" role="toolbar" style={{ left: selection.x, top: selection.y }} onMouseDown={(e) => e.preventDefault()}>
            <button type="button" onClick={() => (useUiStore.getState().setComposerDraft(quote(selection.text)), setSelection(null))}>
              {t('lc.selection.quote')}
            </button>
            <button
              type="button"
              onClick={() => (useUiStore.getState().setComposerDraft(`${quote(selection.text)}\n\n${t('lc.selection.explainPrompt')}`), setSelection(null))}
            >
              {t('lc.selection.explain')}
            </button>
            {isDesktopShell && (
              <button type="button" onClick={() => (void saveToMemory(selection.text), setSelection(null))}>
                {t('lc.selection.save')}
              </button>
            )}
            <button
              type="button"
              onClick={() => {
                void navigator.clipboard.writeText(selection.text.slice(0, 4000)).then(
                  () => toast.success(t('lc.copied')),
                  () => toast.error(t('lc.copyFailed')),
                );
                setSelection(null);
              }}
            >
              {t('lc.copy')}
            </button>
          </div>
        )}
        {working && (
          <div className="lc-working" role="status" data-testid="status-line">
            <span className={paused || retry ? 'lc-spinner' : 'lc-pulse'} aria-hidden />
            <span className={retry ? 'lc-warning-text' : undefined} title={retry?.message}>
              {statusText}
            </span>
            {!paused && !retry && turnStart !== null && <span className="lc-muted"> {formatDuration(now - turnStart, t)}</span>}
            {!paused && !retry && steps >= 2 && <span className="lc-muted"> · {t('lc.statusLine.step', { count: steps })}</span>}
            {!paused && !retry && call && (
              <span className="lc-muted" title={call.command}>
                {' '}
                · {call.title}
              </span>
            )}
          </div>
        )}
      </div>

      <div className="lc-dock">
        {question ? (
          <QuestionCard
            request={question}
            onAnswer={(id, answers) => void useRuntimeStore.getState().answerQuestion(id, answers)}
            onSkip={(id) => void useRuntimeStore.getState().rejectQuestion(id)}
          />
        ) : permission ? (
          <PermissionCard request={permission} onReply={(id, reply) => void useRuntimeStore.getState().replyPermission(id, reply)} />
        ) : null}
        {sessionId && isDesktopShell && <DelegationCard sessionId={sessionId} onViewAgents={() => setSidePanel('agents')} />}
        {sessionId && <QueueCard sessionId={sessionId} />}
        <Composer
          draftKey={key}
          disabled={!ready}
          working={working}
          queueing={queueing}
          placeholder={ready ? t('lc.composer.placeholder') : t('lc.composer.connectToChat')}
          commands={commands}
          allowShell={!!sessionId}
          folder={session?.directory ?? workspace}
          ensureFolder={() => useRuntimeStore.getState().ensureDraftWorkspace(draftKey, sessionId)}
          acceptsHandoff={focused}
          onSend={onSend}
          onQueue={onQueue}
          onCommand={onCommand}
          onShell={onShell}
          onStop={sessionId && running ? () => void useRuntimeStore.getState().interrupt(sessionId) : undefined}
        />
        {ready && empty && !sessionId && (
          <div className="lc-starters" aria-label={t('lc.starters.title')}>
            <h3>{t('lc.starters.title')}</h3>
            {STARTERS.map((s) => (
              <button key={s} type="button" className="lc-starter" onClick={() => void onSend(STARTER_PROMPTS[s])}>
                <strong>{t(`lc.starters.${s}.title`)}</strong>
                <span>{t(`lc.starters.${s}.body`)}</span>
              </button>
            ))}
          </div>
        )}
      </div>
    </section>
  );
}

const emptyThreadConst = emptyThread();
