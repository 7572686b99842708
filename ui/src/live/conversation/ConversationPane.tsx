// A conversation pane: the header, the thread of one conversation (or of a draft that
// becomes one on its first send), the status line, and the dock with the agent's requests,
// the instruction queue and the composer. Every action that reaches an agent goes through
// the conversation store.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type JSX, type RefObject } from 'react';
import { Pulse, Spinner } from '../../base/motion';
import { useTranslation } from '../../i18n';
import { useLocation, useNavigate } from 'react-router';
import { useShallow } from 'zustand/react/shallow';
import { bindingOf } from '../../agents/acp/bindings';
import { BuilderProposalCard } from '../../screens/agents/BuilderProposalCard';
import { openDraftPane } from '../layout/address';
import { unsupportedBy } from '../../agents/acp/refusals';
import { useFollowEnd } from './follow';
import { getClient, useEngineStore, workspaceFolder } from '../../agents/engineStore';
import { useRuntimeStore, type RuntimeState } from '../../agents/runtimeStore';
import type { Block } from '../../agents/conversation/thread';
import type { PanelArtifact } from '../../agents/conversation/sidePanels';
import { inside } from '../../agents/conversation/workspaces';
import { displayName, roster } from '../../agents/conversation/roster';
import { useCloudStore } from '../../agents/cloudStore';
import type { JobAgentChoice } from '../composer/JobAgentChip';
import { appendMemory, installExample, listWorkflowFiles, revealPath } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { hostCaps } from '../../bridge/host';
import { queryRuns } from '../../bridge/runsClient';
import { isExperimentRoute, isGalaxyView } from '../../shell/sections';
import { useLayoutInfo } from '../../shell/layoutInfo';
import { toast } from '../../base/toastStore';
import { useUiStore } from '../../shell/uiStore';
import { Composer } from '../composer/Composer';
import { useContextReading } from '../composer/ContextGauge';
import { useDraftStore } from '../composer/draftStore';
import { PermissionCard, QuestionCard } from '../composer/RequestCards';
import type { SlashCommand } from '../composer/message';
import { useConfirmStore } from '../layout/confirmStore';
import { findLeaf, leaves, useLayoutStore, type LayoutState } from '../layout/layoutStore';
import { paneZoom } from '../layout/tree';
import { FindBar } from '../panels/FindBar';
import { PaneZoom } from '../layout/PaneZoom';
import { ThreadHost } from '../panels/ThreadHost';
import { useLabPlanRefresh, useLabPlanStore } from './labPlan';
import { ModeSwitch, RuntimePicker, setChatMode } from './PaneControls';
import { PaneSide, usePaneSide } from './PaneSide';
import { paneRoads } from './paneRoads';
import { DelegationCard } from '../queue/DelegationCard';
import { InboxButton } from '../queue/Inbox';
import { BiomePage } from '../../biome/BiomePage';
import { PersonalGalaxy } from '../../galaxy/PersonalGalaxy';
import { EngineBadge } from './EngineBadge';
import { QuestionView } from '../../galaxy/QuestionView';
import { labProjectOf } from '../../agents/sync/knowledge';
import { useLabProjects } from '../../agents/sync/labProjects';
import { ManipulationMode } from '../../experiments/ManipulationMode';
import { QueueCard } from '../queue/QueueCard';
import { HelpOffers } from '../../shell/help/HelpOffers';
import { useKnowledgeQuestion } from '../composer/knowledgeQuestion';
import type { ThreadHandlers } from '../thread/Thread';
import type { WorkflowRunCard } from '../thread/turnFacts';
import { isRunnable, parseWorkflowText, type Workflow } from '../../workflows/definition';
import { runWorkflow as startWorkflowRun, useConversationWorkflowRuns } from '../../workflows/runner';
import { figureCommentText } from '../thread/cards';
import { prepareReplyTimes } from '../thread/Messages';
import { preloadMarkdown } from '../../markdown/Markdown';
import { useNow } from '../thread/useThrottled';
import {
  inChat,
  inChatSpace,
  needsLeavingChat,
  paneCommands,
  pickWorkflow,
  planBanner,
  planPercent,
  quote,
  sidePanelPlacement,
  spaceOf,
  startersFit,
  statusWord,
  type WorkflowEntry,
} from './paneLogic';
import { KnowledgeBackground, PaneThread, useThreadFacts, WorkingLine } from './PaneThread';
import './conversation.css';

const HELP_TOOLS = new Set(['help_show', 'help_propose']);
const CONNECTING_CARD_MS = 6000;
const STARTERS = ['demo', 'analyze', 'audit', 'example'] as const;
const EXAMPLE_FOLDER = 'airway-dexamethasone';
const CONTINUE_PROMPT = 'Continue with my previous request in this workspace.';
const EXPERIMENT_PROMPTS: Record<string, string> = {
  experiment: 'Create a new experiment from what we prepared here. I will say when I start the manipulation.',
  protocol: 'Save the protocol we worked out in this conversation to the library.',
};
// Conversations known to have recorded runs, for the window's life. Only a yes is kept: a
// conversation asked while its first turn runs has none yet, and its runs are recorded
// when their commands end, so a no is asked again after each turn and when the menu opens.
const withRuns = new Set<string>();
async function recordedRuns(sessionId: string): Promise<boolean> {
  if (withRuns.has(sessionId)) return true;
  const page = await queryRuns({ sessionId, search: '', limit: 1 });
  if (page.rows.length > 0) withRuns.add(sessionId);
  return page.rows.length > 0;
}
// Conversations whose first kernel notebook was opened beside them, for the window's life.
const notebooksOpened = new Set<string>();
// The text kinds of commands that are being said, per conversation or draft key, so that
// pressing a command twice says it once.
const saying = new Set<string>();
// Sent to the agent as they stand, in the language the agent's skills are written in.
const STARTER_PROMPTS: Record<(typeof STARTERS)[number], string> = {
  demo: 'Run a complete demo analysis end to end: simulate a small dose–response dataset in Python, analyze it (fit + summary statistics), save one publication-quality figure as demo_analysis/figure1.png, and write demo_analysis/report.md summarizing the findings — every number in the report must come from the code you ran. Keep all files in the workspace.',
  analyze:
    'Analyze the data file I added to the workspace end to end: explore it, run the analysis in code, save at least one figure as a PNG, and write report.md with the findings — every number traced to the code that produced it. Ask me which file to use if there is more than one candidate.',
  audit:
    'Use the traceability-review skill to audit the report or manuscript in my workspace: resolve every citation, flag numbers with no traceable source, and check figures against the code that generated them. Ask me which document to audit if there is more than one candidate.',
  example:
    "The folder airway-dexamethasone holds real airway smooth-muscle cell RNA-seq counts; read its README first. Use the differential-expression skill to compare dexamethasone-treated against untreated samples with the design ~cell_line + treatment and --lfc 1, and save a volcano plot. Then use the bio-databases skill's enrichment.py for pathway and GO enrichment on the up- and down-regulated gene lists, with the tested genes as the background, and save enrichment.png. Finally write report.md with the methods, the replicates, the counts of significant genes, the top genes and terms, and the dataset citation as the README gives it. Keep every file in that folder, and every number in the report must come from the code you ran.",
};

// The actions of the conversation store and of the layout the pane calls; they never
// change, so the objects picked from them stay the same from one drawing to the next.
const conversationActions = (s: RuntimeState) => ({
  interrupt: s.interrupt,
  setShowAgents: s.setShowAgents,
  setShowFiles: s.setShowFiles,
  setShowRuns: s.setShowRuns,
  setShowTrajectory: s.setShowTrajectory,
  agentWriteBusy: s.agentWriteBusy,
  setJobAgent: s.setJobAgent,
  setDraftAgent: s.setDraftAgent,
  editMessage: s.editMessage,
  revertMessage: s.revertMessage,
  recheckReview: s.recheckReview,
  cancelAutoReview: s.cancelAutoReview,
  stallAction: s.stallAction,
  loadHistory: s.loadHistory,
  openArtifact: s.openArtifact,
  toggleArtifact: s.toggleArtifact,
  renameSession: s.renameSession,
  aimDraft: s.aimDraft,
  ensureDraftWorkspace: s.ensureDraftWorkspace,
  answerQuestion: s.answerQuestion,
  rejectQuestion: s.rejectQuestion,
  replyPermission: s.replyPermission,
  compactContext: s.compactContext,
});
const layoutActions = (s: LayoutState) => ({
  pinEphemeral: s.pinEphemeral,
  bindSession: s.bindSession,
  focusLeaf: s.focusLeaf,
  dockSession: s.dockSession,
  openContentPane: s.openContentPane,
  presentArtifact: s.presentArtifact,
  openSessionEphemeral: s.openSessionEphemeral,
});
const roads = paneRoads({
  conversation: useRuntimeStore.getState,
  changeConversation: useRuntimeStore.setState,
  engine: useEngineStore.getState,
  layout: useLayoutStore.getState,
  drafts: useDraftStore.getState,
});

// A function that stays the same from one drawing to the next and calls the latest `fn`, for
// handlers handed to parts that are not drawn again while the thread streams.
function useSteady<A extends unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
  const latest = useRef(fn);
  useLayoutEffect(() => {
    latest.current = fn;
  });
  return useCallback((...args: A) => latest.current(...args), []);
}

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

// The height above the dock, starters aside: they sit in the dock, and counting them would
// hide them as soon as they took their own room. Null until measured.
function usePaneRoom(main: RefObject<HTMLElement | null>, dock: RefObject<HTMLElement | null>, starters: RefObject<HTMLElement | null>): number | null {
  const [room, setRoom] = useState<number | null>(null);
  useEffect(() => {
    const m = main.current;
    const d = dock.current;
    if (!m || !d || typeof ResizeObserver === 'undefined') return;
    const measure = () =>
      setRoom(m.getBoundingClientRect().height - d.getBoundingClientRect().height + (starters.current?.getBoundingClientRect().height ?? 0));
    const watch = new ResizeObserver(measure);
    watch.observe(m);
    watch.observe(d);
    measure();
    return () => watch.disconnect();
  }, [main, dock, starters]);
  return room;
}

// The markdown renderer and the reply's time formats are made ready once the first pane has
// been drawn, while the window is at rest, rather than in the task that draws the first reply.
const PREPARE_AFTER_MS = 500;
let prepared = false;
function prepareForReplies(): void {
  if (prepared) return;
  prepared = true;
  setTimeout(() => {
    preloadMarkdown();
    prepareReplyTimes();
  }, PREPARE_AFTER_MS);
}

export function ConversationPane(props: { leafId: string; sessionId: string | null; focused: boolean }): JSX.Element {
  const { t, i18n } = useTranslation('session');
  const { leafId, sessionId, focused } = props;
  const draftKey = `draft:${leafId}`;
  const key = sessionId ?? draftKey;
  const status = useEngineStore((s) => s.status);
  const commandsCatalog = useEngineStore((s) => s.catalog.commands);
  const catalogAgents = useEngineStore((s) => s.catalog.agents);
  const running = useEngineStore((s) => (sessionId ? s.runningSessions[sessionId] === true : false));
  const serverUrl = useEngineStore((s) => s.serverUrl);
  const connect = useEngineStore((s) => s.connect);
  const conversation = useRuntimeStore(useShallow(conversationActions));
  const layout = useLayoutStore(useShallow(layoutActions));
  const setComposerDraft = useUiStore((s) => s.setComposerDraft);
  const ask = useConfirmStore((s) => s.ask);
  // A message on its way counts only while its turn is not known to run: the send's answer
  // may come after the reply has started streaming, and changes nothing the pane shows then.
  const sending = useRuntimeStore((s) => s.sendingSessions[key] === true && !running);
  // Only what the pane shows of its conversation's row: the list, asked again after every
  // turn, brings rows with new times that would otherwise draw the whole pane again.
  const session = useRuntimeStore(
    useShallow((s) => {
      const row = sessionId ? s.sessions.find((x) => x.id === sessionId) : undefined;
      return row ? { title: row.title, directory: row.directory, space: spaceOf(row.metadata) } : null;
    }),
  );
  const question = useRuntimeStore((s) => Object.values(s.questions).find((q) => q.sessionId === sessionId && !!sessionId));
  const permission = useRuntimeStore((s) => Object.values(s.permissions).find((p) => p.sessionId === sessionId && !!sessionId));
  const queued = useRuntimeStore((s) => (sessionId ? (s.queuedPrompts[sessionId]?.length ?? 0) : 0));
  const retry = useRuntimeStore((s) => (sessionId ? (s.retryNotices[sessionId] ?? null) : null));
  const error = useRuntimeStore((s) => s.error);
  const reviewBusy = useRuntimeStore((s) => s.reviewBusy);
  const review = useRuntimeStore((s) => (sessionId ? (s.backgroundReviews[sessionId] ?? null) : null));
  const workspace = useRuntimeStore((s) => s.draftWorkspaces[draftKey] ?? null);
  const switching = useRuntimeStore((s) => s.switching);
  const jobAgent = useRuntimeStore((s) => s.sessionJobAgents[key] ?? null);
  const projects = useRuntimeStore((s) => s.projects);
  const betaWorkflows = useUiStore((s) => s.betaWorkflowsEnabled);
  const betaExperiments = useUiStore((s) => s.betaExperimentsEnabled);
  const firstName = useUiStore((s) => s.firstName);
  const location = useLocation();
  const navigate = useNavigate();
  const experimentMode = isExperimentRoute(location.pathname);
  const galaxyView = isGalaxyView(location.pathname, location.search);
  const { narrow } = useLayoutInfo();
  // A pane is alone when its screen shows nothing else (or it is maximised there).
  const alone = useLayoutStore((s) => {
    const group = s.groups.find((g) => findLeaf(g.tree, leafId)) ?? null;
    return !group || group.zoomedLeafId === leafId || leaves(group.tree).length === 1;
  });
  const zoom = useLayoutStore((s) => {
    const group = s.groups.find((g) => findLeaf(g.tree, leafId)) ?? null;
    const leaf = group ? findLeaf(group.tree, leafId) : null;
    return leaf && group ? paneZoom(leaf, leaves(group.tree).length) : 1;
  });
  const side = usePaneSide(key);
  // The lab answer whose galaxy the question view shows, the first of the side panels.
  const [galaxyQuestion, setGalaxyQuestion] = useState<{ messageId: string; text: string } | null>(null);
  useEffect(() => setGalaxyQuestion(null), [key]);
  const [focusChild, setFocusChild] = useState<string | null>(null);
  const [branchesOpen, setBranchesOpen] = useState(false);
  const [modeBusy, setModeBusy] = useState(false);
  const [runsKnown, setRunsKnown] = useState(false);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [findOpen, setFindOpen] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const menuOpen = menu !== null;
  const [connectingSince, setConnectingSince] = useState<number | null>(null);
  const root = useRef<HTMLElement>(null);
  const mainBox = useRef<HTMLDivElement>(null);
  const dockBox = useRef<HTMLDivElement>(null);
  const bodyBox = useRef<HTMLDivElement>(null);
  const startersBox = useRef<HTMLDivElement>(null);
  const room = usePaneRoom(mainBox, dockBox, startersBox);
  const [selection, setSelection] = useSelectionToolbar(root);
  useEffect(prepareForReplies, []);
  const working = running || sending;
  // The status line keeps its own clock; the pane's ticks only while the engine connects.
  const now = useNow(status === 'connecting');
  // The engine lists a new conversation only after its first turn; until then the folder
  // its draft was aimed at stands for its own, so a Chat conversation reads as Chat at once.
  const sentFrom = useRef<{ id: string; folder: string | null } | null>(null);
  const unlisted = sessionId && sentFrom.current?.id === sessionId ? sentFrom.current.folder : null;
  const folder = session?.directory ?? (sessionId ? unlisted : workspace) ?? null;
  const chat = inChatSpace(folder, session?.space ?? null);
  const draftAgent = useRuntimeStore((s) => s.draftAgents[draftKey] ?? null);
  const acp = sessionId ? !!bindingOf(sessionId) : !!draftAgent;
  const project = folder ? (projects.find((p) => inside(folder, p.path)) ?? null) : null;
  const aimedProject = !sessionId && workspace ? (projects.find((p) => p.path === workspace) ?? null) : null;
  const aimedAtProject = !!aimedProject;

  // Engine conversations show the lab's plan; the figures are kept fresh while shown.
  useLabPlanRefresh(!acp && focused, working);
  const plan = useLabPlanStore((s) => s.usage);
  const dismissed = useLabPlanStore((s) => s.dismissed);
  const dismissPlan = useLabPlanStore((s) => s.dismiss);
  const banner = acp ? null : planBanner(plan, dismissed);
  const planMonth = plan ? new Date(plan.resetsAt).toLocaleString(i18n.language, { month: 'long', timeZone: 'UTC' }) : '';

  useEffect(() => {
    setRunsKnown(!!sessionId && withRuns.has(sessionId));
    if (!sessionId || working) return;
    let live = true;
    void recordedRuns(sessionId).then((yes) => live && setRunsKnown(yes));
    return () => {
      live = false;
    };
  }, [sessionId, working, menuOpen]);

  // The focused pane's conversation is the store's current one; other panes load history.
  useEffect(() => {
    if (sessionId && status === 'ready') roads.show(sessionId, focused);
  }, [sessionId, focused, status]);

  useEffect(() => {
    setConnectingSince(status === 'connecting' ? Date.now() : null);
  }, [status]);

  // Escape stops a running turn of the focused pane (and pauses its queue).
  useEffect(() => {
    if (!focused) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && sessionId && running && !document.querySelector('[role="dialog"],[role="alertdialog"]')) {
        e.preventDefault();
        void conversation.interrupt(sessionId);
      }
      const editable = e.target instanceof HTMLElement && (e.target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(e.target.tagName));
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'f' && !editable && sessionId) {
        e.preventDefault();
        setFindOpen(true);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [focused, sessionId, running, conversation]);

  const bindNew = useCallback(
    (id: string | null) => {
      if (!id || sessionId) return;
      if (notebooksOpened.has(draftKey)) notebooksOpened.add(id);
      roads.adopt(leafId, draftKey, id);
    },
    [leafId, sessionId, draftKey],
  );

  const onSend = useCallback(
    async (message: string) => {
      layout.pinEphemeral();
      const { result, aimed, refusal } = await roads.send(message, sessionId, draftKey);
      if (!sessionId && result.sessionId) sentFrom.current = { id: result.sessionId, folder: aimed };
      bindNew(result.sessionId);
      if (refusal) toast.error(refusal);
      return result.attempted;
    },
    [sessionId, draftKey, bindNew, layout],
  );

  const contextReading = useContextReading(sessionId, draftKey, acp);
  const compacting = useRuntimeStore((s) => (sessionId ? !!s.compacting[sessionId] : false));
  // The composer's own props stay the same while a reply streams, so it is not drawn again
  // at every frame of the reply.
  const composerContext = useMemo(
    () => ({ reading: contextReading, compacting, compact: sessionId && !acp ? () => conversation.compactContext(sessionId) : undefined }),
    [contextReading, compacting, sessionId, acp, conversation],
  );
  const ensureFolder = useCallback(() => conversation.ensureDraftWorkspace(draftKey, sessionId), [conversation, draftKey, sessionId]);
  const onStop = useMemo(() => (sessionId && running ? () => void conversation.interrupt(sessionId) : undefined), [sessionId, running, conversation]);
  const knowledge = useKnowledgeQuestion({ sessionId, draftKey, jobAgent, outsideAgent: acp, folder: session?.directory ?? workspace, bindNew });

  const onQueue = useCallback(
    async (message: string) => {
      if (!sessionId) return false;
      layout.pinEphemeral();
      if (await roads.queue(sessionId, message)) return true;
      toast.error(t('lc.queue.noFolder'));
      return false;
    },
    [sessionId, t, layout],
  );

  const importedProject = project ? project.imported === true : false;
  const offersWorkflows = betaWorkflows && hostCaps.desktop && !chat;
  const offersExperiments = !!project && !importedProject && betaExperiments && !chat && !experimentMode && !hostCaps.cloudWeb;
  const localCommands: SlashCommand[] = useMemo(
    () => [
      { name: 'new', description: t('lc.cmd.new'), source: 'local' as const },
      { name: 'clear', description: t('lc.cmd.clear'), source: 'local' as const },
      ...(offersWorkflows
        ? [
            { name: 'workflow', description: t('lc.view.cmd.workflow'), source: 'local' as const },
            { name: 'workflow-create', description: t('lc.view.cmd.workflowCreate'), source: 'local' as const },
          ]
        : []),
      ...(offersExperiments
        ? [
            { name: 'experiment', description: t('lc.view.cmd.experiment'), source: 'local' as const },
            { name: 'protocol', description: t('lc.view.cmd.protocol'), source: 'local' as const },
          ]
        : []),
    ],
    [t, offersWorkflows, offersExperiments],
  );
  // Outside agents have no engine commands; they list only the pane's own.
  const commands = useMemo(() => paneCommands(localCommands, acp ? [] : commandsCatalog), [localCommands, commandsCatalog, acp]);

  // Says a fixed request in the conversation: queued behind a running turn or waiting
  // instructions, else sent at once. One request of each kind at a time.
  const say = useCallback(
    async (kind: string, text: string) => {
      const mark = `${key}:${kind}`;
      if (saying.has(mark) || status !== 'ready') return;
      saying.add(mark);
      try {
        if (sessionId && (running || queued > 0)) await onQueue(text);
        else await onSend(text);
      } finally {
        saying.delete(mark);
      }
    },
    [key, sessionId, running, queued, status, onQueue, onSend],
  );

  const runWorkflow = useCallback(
    async (arg: string) => {
      let defs: Workflow[];
      try {
        defs = (await listWorkflowFiles()).map(parseWorkflowText).filter((w): w is Workflow => w !== null);
      } catch (error) {
        toast.error(t('lc.view.workflow.listFailed', { detail: errorText(error) }));
        return;
      }
      const list: WorkflowEntry[] = defs.map((w) => ({ id: w.id, name: w.name, runnable: isRunnable(w) }));
      const pick = pickWorkflow(arg, list);
      if (pick.kind === 'none-given') toast.error(t('lc.view.workflow.noName'));
      else if (pick.kind === 'missing') toast.error(t('lc.view.workflow.missing', { name: pick.name }));
      else if (pick.kind === 'ambiguous') toast.error(t('lc.view.workflow.ambiguous', { name: pick.name }));
      else if (pick.kind === 'not-runnable') toast.error(t('lc.view.workflow.notRunnable', { name: pick.name }));
      else {
        const def = defs.find((w) => w.id === pick.workflow.id)!;
        // The run is filed under this conversation, and its card follows the user message
        // that was the last one when it started.
        const originTurn = roads.userTurns(key);
        void startWorkflowRun(def, { trigger: 'manual', ...(sessionId ? { originSessionId: sessionId, originTurn } : {}) }).catch((error: unknown) => {
          if (!(error instanceof Error && error.message === 'busy')) toast.error(errorText(error));
        });
      }
    },
    [t, key, sessionId],
  );

  const onCommand = useCallback(
    async (name: string, args: string) => {
      if (name === 'new' || name === 'clear') {
        // The fresh draft stays in the folder the conversation worked in.
        const was = session?.directory ?? null;
        layout.bindSession(leafId, null);
        roads.freshDraft(draftKey, was);
        if (focused) void navigate('/live');
        return;
      }
      if (name === 'workflow' && offersWorkflows) return runWorkflow(args);
      if (name === 'workflow-create' && offersWorkflows) {
        if (sessionId) void navigate(`/workflows/new?from=${encodeURIComponent(sessionId)}`);
        return;
      }
      if ((name === 'experiment' || name === 'protocol') && offersExperiments) {
        const text = EXPERIMENT_PROMPTS[name] + (args.trim() ? `\n\n${args.trim()}` : '');
        return say(name, text);
      }
      if (!sessionId) {
        // A command needs a conversation to run in: a draft starts one with the command line.
        await onSend(`/${name}${args ? ` ${args}` : ''}`);
        return;
      }
      // The command's template, its arguments put in, goes as an ordinary prompt, so the
      // turn runs inside this conversation like any other.
      try {
        const client = getClient();
        if (!client) throw new Error('Not connected to the OpenCode runtime.');
        const command = await client.expandCommand(name, args);
        await say(`command:${name}`, command.text);
      } catch (error) {
        toast.error(error);
      }
    },
    [leafId, draftKey, sessionId, onSend, session?.directory, focused, navigate, offersWorkflows, offersExperiments, runWorkflow, say, layout],
  );

  // The runtime runs a typed shell line outside the conversation's record, so the line is
  // refused with a sentence rather than run without a trace.
  const onShell = useCallback(
    async (_command: string) => {
      const binding = sessionId ? bindingOf(sessionId) : null;
      if (binding) {
        // An outside agent runs commands only inside its own turns.
        const { agentDisplayName } = await import('../../agents/acp/agents');
        throw new Error(unsupportedBy(agentDisplayName(binding.agentId), 'shell'));
      }
      throw new Error(t('lc.engine.shellUnavailable'));
    },
    [sessionId, t],
  );

  const openAgents = useCallback(
    (childId: string | null) => {
      setFocusChild(childId);
      conversation.setShowAgents(true, key);
    },
    [key, conversation],
  );
  const viewAgents = useCallback(() => openAgents(null), [openAgents]);

  const layoutPanes = hostCaps.desktopWindow && !experimentMode;
  // Until the engine lists a new conversation its folder is the one its client serves.
  const threadFolder = folder ?? (sessionId && !acp ? workspaceFolder() : null);
  // Rolling back and editing sent messages are engine features of the desktop window; an
  // outside agent's history cannot be rolled back, and the cloud web client only reads.
  const rollsBack = !!sessionId && !acp && !hostCaps.cloudWeb;
  // The agent builder's proposal card for this conversation's folder: "Talk to" opens a draft
  // on the installed agent (on this conversation's outside agent when it runs on one), "Ask
  // the builder to fix this" fills this composer.
  const builderCard = (dir: string, discover: boolean) => (
    <BuilderProposalCard
      folder={dir}
      discover={discover}
      busy={conversation.agentWriteBusy()}
      onTalkTo={(name) => {
        const leaf = openDraftPane(false);
        conversation.setJobAgent(`draft:${leaf}`, `user/${name}`);
        const agent = sessionId ? bindingOf(sessionId)?.agentId : null;
        if (agent) conversation.setDraftAgent(`draft:${leaf}`, agent);
        void navigate('/live');
      }}
      onFix={setComposerDraft}
    />
  );
  const handlers: ThreadHandlers = useMemo(
    () => ({
      // When the roll-back or the send fails, the edited text goes to the composer rather
      // than being lost with the closed editor.
      onEdit: rollsBack && sessionId ? (id, text) => void conversation.editMessage(sessionId, text, id).then((ok) => !ok && setComposerDraft(text)) : undefined,
      // The reverted prompt returns to the composer, to be changed and sent again.
      onRevert: rollsBack && sessionId ? (id, text) => void conversation.revertMessage(sessionId, id).then((ok) => ok && setComposerDraft(text)) : undefined,
      onRecheckReview: sessionId
        ? (open) => {
            if (!conversation.recheckReview(sessionId, open)) toast.error(t('lc.review.busy'));
          }
        : undefined,
      // A note made while a turn runs waits in the queue like any message sent then.
      onFigureComment: sessionId ? (note, title) => void roads.note(sessionId, figureCommentText(title, note)).catch(toast.error) : undefined,
      onStall: sessionId ? (key, action) => void conversation.stallAction(sessionId, key, action) : undefined,
      onRetryHistory: sessionId ? () => void conversation.loadHistory(sessionId) : undefined,
      onOpenSubagent: (childId) => openAgents(childId),
      onOpenGalaxy: (messageId, text) => setGalaxyQuestion({ messageId, text }),
      onOpenWorkflowRun: (card) => {
        const run = card as WorkflowRunCard & { workflowId?: string };
        if (run.workflowId) void navigate(`/workflows/${encodeURIComponent(run.workflowId)}?run=${encodeURIComponent(run.id)}&transcript=1`);
      },
      renderBuilderProposal: () => (threadFolder && hostCaps.desktopWindow ? builderCard(threadFolder, false) : null),
      onOpenArtifact: (block) => {
        if (block.kind !== 'artifact') return;
        const ref = panelArtifact(block);
        // In the main window's layout a document opens in its own pane beside the
        // conversation; elsewhere, and for inline presentations, in the side panel.
        const presentation = block.presentation;
        if (sessionId && layoutPanes && presentation?.mode !== 'inline') {
          const artifact = { kind: 'artifact' as const, path: block.path, filename: block.filename, artifact: block.artifact };
          layout.presentArtifact(sessionId, presentation ? { ...artifact, presentation } : artifact);
        } else conversation.toggleArtifact(ref, key);
      },
    }),
    [sessionId, rollsBack, key, openAgents, layoutPanes, t, navigate, threadFolder, conversation, layout, setComposerDraft],
  );

  const commitRename = () => {
    const title = renaming?.trim();
    setRenaming(null);
    if (sessionId && title && title !== session?.title) void conversation.renameSession(sessionId, title).catch(toast.error);
  };

  // Only the thread view follows the thread itself; the pane reads these facts of it, which
  // stay the same while a reply streams (the store hands streamed text over once per frame).
  const atRest = hostCaps.desktopWindow && !!sessionId && !working && !hostCaps.cloudWeb;
  const facts = useThreadFacts(key, { scan: atRest, chat, working, jobAgent });
  const empty = facts.empty;
  const workflowRuns = useConversationWorkflowRuns(sessionId ?? null, hostCaps.desktopWindow && !acp, (text) => toast.error(text));
  const openNotebook = useCallback(
    (notebook: Extract<Block, { kind: 'artifact' }>) => conversation.openArtifact(panelArtifact(notebook), key),
    [conversation, key],
  );
  // A builder conversation at rest looks for drafts it left in its folder without a proposal.
  const discoverDrafts = atRest && facts.loaded && (jobAgent === 'builder' || facts.askedBuilder) && !facts.builderProposed;
  const paused = !!question || !!permission;
  const word = statusWord({ paused, retry, creatingDraft: sending && !sessionId });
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

  // The lab project of the conversation's folder, for the question view and the background.
  const labStatus = useLabProjects((s) => s.status);
  const labList = useLabProjects((s) => s.projects);
  const labProject = useMemo(
    () => labProjectOf(session?.directory ?? workspace, projects, { status: labStatus, projects: labList }),
    [session?.directory, workspace, projects, labStatus, labList],
  );
  const backgroundShown = (focused || alone) && !experimentMode && !!labProject && facts.background;

  const sideView = galaxyQuestion ? (
    <div className="lc-side" data-testid="pane-side" data-side="galaxy">
      <QuestionView threadKey={key} projectId={labProject} question={galaxyQuestion} onClose={() => setGalaxyQuestion(null)} />
    </div>
  ) : side.kind && (side.kind === 'artifact' || sessionId) ? (
    <PaneSide paneKey={key} sessionId={sessionId} directory={folder} state={side.state} kind={side.kind} focusChild={focusChild} />
  ) : null;
  const replaceBody = !!sideView && sidePanelPlacement({ alone, experiment: experimentMode }) === 'replace';
  const follow = useFollowEnd(bodyBox, replaceBody ? `${key}:side` : key);
  const splits = hostCaps.desktopWindow && !chat && !experimentMode;
  const continueOffered = facts.continueOffered;
  const [starting, setStarting] = useState(false);
  const showStarters =
    ready &&
    empty &&
    !sessionId &&
    !jobAgent &&
    !chat &&
    !hostCaps.cloudWeb &&
    !experimentMode &&
    !aimedAtProject &&
    (room === null || startersFit(room, zoom));

  // A new conversation pane beside this one, aimed at the same folder.
  const splitSession = (edge: 'right' | 'bottom') => {
    const id = layout.dockSession(leafId, edge, null);
    const at = folder ?? workspaceFolder();
    if (id && at) conversation.aimDraft(`draft:${id}`, at);
  };

  // Moves the conversation, or the draft, out of Chat; false, with the reason shown, when
  // it stays there.
  const leaveChat = async (): Promise<boolean> => {
    if (!(await setChatMode(false, { sessionId, draftKey }, t, setModeBusy))) return false;
    const after = sessionId ? roads.sessionRow(sessionId) : undefined;
    return !sessionId || !inChat(after?.directory, after?.metadata);
  };

  const continueHere = async () => {
    if (sessionId && (await leaveChat())) await onSend(CONTINUE_PROMPT);
  };

  // An agent whose limits Chat would lower is set only once the person agreed to leave Chat.
  const pickAgent = useSteady((agent: string) => {
    const setAgent = () => conversation.setJobAgent(key, agent);
    if (!chat || !needsLeavingChat({ id: agent, rules: catalogAgents.find((a) => a.id === agent)?.rules })) return setAgent();
    ask({
      title: t('lc.view.chat.leaveTitle'),
      body: t('lc.view.chat.leaveBody', { name: displayName(agent, t) }),
      action: t('lc.view.chat.leaveAction'),
      confirm: () => void leaveChat().then((left) => left && setAgent()),
    });
  });

  // The job agent chip lists the roster valid for this conversation's runtime, the main
  // assistant aside (the chip shows it first on its own).
  const cloudOn = useCloudStore((s) => s.cloudEnabled);
  const jobAgentChoice = useMemo((): JobAgentChoice => {
    const names = roster(
      catalogAgents.filter((a) => !a.hidden).map((a) => a.id),
      { experimentsBeta: betaExperiments, desktop: hostCaps.desktopWindow, cloudOn: cloudOn === true, onEngine: !acp, webHelpOff: false },
      t,
    ).filter((n) => n !== 'build');
    const options = names.map((id) => ({ id, label: displayName(id, t), description: catalogAgents.find((a) => a.id === id)?.description || undefined }));
    return {
      options: experimentMode ? undefined : options,
      current: jobAgent,
      name: jobAgent ? displayName(jobAgent, t) : t('pages:agents.names.quamor'),
      onChange: (agent) => (agent ? pickAgent(agent) : conversation.setJobAgent(key, null)),
      onCreate: hostCaps.desktopWindow ? (kind) => void navigate(`/agents?create=${kind}`) : undefined,
    };
    // pickAgent reads the pane's Chat state, which `chat` stands for here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [catalogAgents, betaExperiments, cloudOn, acp, experimentMode, jobAgent, key, chat, navigate, t, conversation]);

  const startWith = async (s: (typeof STARTERS)[number]) => {
    if (s !== 'example') {
      await onSend(STARTER_PROMPTS[s]);
      return;
    }
    // The example's data are copied into the draft's folder before the agent is asked.
    setStarting(true);
    try {
      const at = await conversation.ensureDraftWorkspace(draftKey, null);
      await installExample(EXAMPLE_FOLDER, at);
    } catch (error) {
      toast.error(t('lc.view.example.failed', { message: errorText(error) }));
      return;
    } finally {
      setStarting(false);
    }
    await onSend(STARTER_PROMPTS.example);
  };

  // A conversation picked from the inbox opens as from any list: shown in its project's
  // screen first on a wide desktop window, then the address follows.
  const openFromInbox = (id: string) => {
    if (hostCaps.desktopWindow && !narrow) {
      const folderOf = roads.sessionRow(id)?.directory;
      const owner = folderOf ? projects.find((p) => inside(folderOf, p.path)) : undefined;
      layout.openSessionEphemeral(id, owner?.id);
    }
    void navigate(`/live/${id}`);
  };

  const saveToMemory = async (text: string) => {
    try {
      await appendMemory('global', null, text.slice(0, 4000));
      toast.success(t('lc.selection.savedGlobal'));
    } catch (error) {
      toast.error(error);
    }
  };

  // The header, thread and dock of the pane; manipulation mode lays its panel out beside or
  // above them, so they are built once here.
  const paneBody = (
    <>
      {!replaceBody && !experimentMode && (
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
            <EngineBadge status={status} text={t('lc.header.engine', { status: t(`lc.engineStatus.${status === 'idle' ? 'connecting' : status}`) })} />
          )}
          {!ready && status !== 'connecting' && (
            <button type="button" onClick={() => void connect()}>
              {t('lc.header.connect')}
            </button>
          )}
          {sessionId && !chat && !experimentMode && (
            <button
              type="button"
              aria-pressed={branchesOpen}
              title={t('lc.view.header.branches')}
              aria-label={t('lc.view.header.branches')}
              onClick={() => setBranchesOpen(!branchesOpen)}
            >
              ⑂
            </button>
          )}
          {sessionId && (
            <button
              type="button"
              aria-pressed={side.kind === 'trajectory'}
              title={t('lc.view.header.trajectory')}
              aria-label={t('lc.view.header.trajectory')}
              onClick={() => conversation.setShowTrajectory(side.kind !== 'trajectory', key)}
            >
              ≋
            </button>
          )}
        </header>
      )}

      {menu && (
        <div className="lc-menu" role="menu" aria-label={t('lc.menu.label')} style={{ left: menu.x, top: menu.y }} onMouseLeave={() => setMenu(null)}>
          <button type="button" role="menuitem" onClick={() => (setMenu(null), setFindOpen(true))} disabled={!sessionId}>
            {t('lc.menu.find')}
          </button>
          <button type="button" role="menuitem" disabled={!sessionId} onClick={() => (setMenu(null), setRenaming(session?.title ?? ''))}>
            {t('lc.menu.rename')}
          </button>
          {hostCaps.desktop && session?.directory && !chat && (
            <button type="button" role="menuitem" onClick={() => (setMenu(null), void revealPath(session.directory, null).catch(toast.error))}>
              {t('lc.menu.reveal')}
            </button>
          )}
          <PaneZoom leafId={leafId} />
          {sessionId && folder && !chat && (
            <button type="button" role="menuitem" title={t('lc.view.menu.filesTitle')} onClick={() => (setMenu(null), conversation.setShowFiles(true, key))}>
              {t('lc.view.menu.files')}
            </button>
          )}
          {sessionId && runsKnown && (
            <button type="button" role="menuitem" onClick={() => (setMenu(null), conversation.setShowRuns(true, key))}>
              {t('lc.view.menu.runs')}
            </button>
          )}
          {splits &&
            (['right', 'bottom'] as const).map((edge) => (
              <div key={edge} role="group" aria-label={edge === 'right' ? t('lc.menu.splitRight') : t('lc.menu.splitDown')}>
                <span className="lc-muted">{edge === 'right' ? t('lc.menu.splitRight') : t('lc.menu.splitDown')}</span>
                <button type="button" role="menuitem" onClick={() => (setMenu(null), splitSession(edge))}>
                  {t('lc.menu.session')}
                </button>
                <button
                  type="button"
                  role="menuitem"
                  onClick={() => (setMenu(null), layout.openContentPane({ kind: 'terminal', cwd: session?.directory }, edge === 'right' ? 'row' : 'col'))}
                >
                  {t('lc.menu.terminal')}
                </button>
              </div>
            ))}
        </div>
      )}

      {findOpen && sessionId && <FindBar sessionId={sessionId} onClose={() => setFindOpen(false)} />}

      <ThreadHost
        sessionId={sessionId}
        branches={branchesOpen && !chat && !replaceBody}
        navigator={!replaceBody}
        onCloseBranches={() => setBranchesOpen(false)}
      >
        {replaceBody ? (
          sideView
        ) : (
          <div className="lc-body" ref={bodyBox} data-testid="thread-body">
            {backgroundShown && labProject ? <KnowledgeBackground threadKey={key} projectId={labProject} /> : null}
            {!ready && status !== 'connecting' && (
              <div className="lc-card lc-runtime-card">
                <strong>{t('lc.runtime.title')}</strong>
                <p>
                  {t('lc.runtime.body')} <code>opencode serve</code> {t('lc.runtime.andConnect')}
                </p>
                <code>{serverUrl}</code>
              </div>
            )}
            {focused && connectingSince !== null && now - connectingSince > CONNECTING_CARD_MS && (
              <div className="lc-card">
                <strong>{t('lc.runtime.starting')}</strong>
                <p>{t(hostCaps.web ? 'lc.runtime.startingWeb' : 'lc.runtime.startingBody')}</p>
              </div>
            )}
            {galaxyView && focused && !sessionId && empty && !experimentMode && <InboxButton onOpen={openFromInbox} />}
            {galaxyView && !sessionId && empty && !experimentMode && <PersonalGalaxy paneKey={draftKey} />}
            {focused && error && (
              <p className="lc-error" role="alert">
                {error}
              </p>
            )}
            {ready && empty && !sessionId && !experimentMode && !aimedAtProject && (
              <p className="lc-greeting" data-testid="greeting">
                {firstName ? t('lc.view.greetingNamed', { name: firstName }) : t('lc.greeting')}
              </p>
            )}
            {empty && !sessionId && !experimentMode && !galaxyView && aimedProject && <BiomePage project={aimedProject} visible={focused || alone} />}
            {sessionId && !facts.loaded && empty && (
              <div className="lc-skeleton" aria-busy>
                {[0, 1, 2, 3, 4].map((i) => (
                  <div key={i} className="lc-skeleton-bar" />
                ))}
              </div>
            )}
            <PaneThread
              threadKey={key}
              notebooks={notebooksOpened}
              onNotebook={openNotebook}
              onStreamDrawn={follow.drawn}
              streaming={working}
              desktop={hostCaps.desktop}
              hiddenTools={HELP_TOOLS}
              handlers={handlers}
              baseDir={threadFolder}
              showSpeakers={!experimentMode}
              reviewBusy={reviewBusy}
              whole={findOpen}
              workflowRuns={workflowRuns}
            />
            {discoverDrafts && threadFolder ? builderCard(threadFolder, true) : null}
            {chat && sessionId && continueOffered && (
              <button type="button" className="lc-continue" disabled={!ready || working || switching || modeBusy} onClick={() => void continueHere()}>
                {t('lc.view.chat.continueHere')}
              </button>
            )}
            {sessionId && review && (
              <div className="lc-review-chip" role="status" data-testid="review-chip" data-state={review}>
                {review === 'running' ? <Spinner aria-hidden /> : <Pulse aria-hidden />}
                <span>{review === 'queued' ? t('lc.review.chip.queued') : t('lc.review.chip.running')}</span>
                <button
                  type="button"
                  aria-label={t('lc.review.chip.stop')}
                  title={t('lc.review.chip.stop')}
                  onClick={() => void conversation.cancelAutoReview(sessionId).catch(toast.error)}
                >
                  ■
                </button>
              </div>
            )}
            {working && <WorkingLine sessionId={sessionId} threadKey={key} paused={paused} text={statusText} retryMessage={retry ? retry.message : null} />}
          </div>
        )}
        {/* Beside the thread's scroller rather than in it: the scroller contains its own layout
          (conversation.css), and the toolbar is placed against the thread's frame. */}
        {!replaceBody && selection && (
          <div className="lc-selection-toolbar" role="toolbar" style={{ left: selection.x, top: selection.y }} onMouseDown={(e) => e.preventDefault()}>
            <button type="button" onClick={() => (setComposerDraft(quote(selection.text)), setSelection(null))}>
              {t('lc.selection.quote')}
            </button>
            <button type="button" onClick={() => (setComposerDraft(`${quote(selection.text)}\n\n${t('lc.selection.explainPrompt')}`), setSelection(null))}>
              {t('lc.selection.explain')}
            </button>
            {hostCaps.desktop && (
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
      </ThreadHost>

      <div className="lc-dock" ref={dockBox}>
        {follow.away && (
          <button type="button" className="lc-latest" onClick={follow.toEnd}>
            {t('lc.latest')}
          </button>
        )}
        {question ? (
          <QuestionCard
            request={question}
            onAnswer={(id, answers) => void conversation.answerQuestion(id, answers)}
            onSkip={(id) => void conversation.rejectQuestion(id)}
          />
        ) : permission ? (
          <PermissionCard request={permission} onReply={(id, reply) => void conversation.replyPermission(id, reply)} />
        ) : null}
        {banner && plan && (
          <div
            className={`lc-card lc-plan-banner ${banner === 'reached' ? 'lc-error' : 'lc-warning'}`}
            role="status"
            data-testid="plan-banner"
            data-level={banner}
          >
            <span>
              {banner === 'reached'
                ? t('lc.view.plan.reached', { month: planMonth })
                : t('lc.view.plan.warning', { percent: planPercent(plan), month: planMonth })}
            </span>
            {banner !== 'reached' && (
              <button type="button" aria-label={t('lc.view.plan.close')} onClick={() => dismissPlan(banner)}>
                ×
              </button>
            )}
          </div>
        )}
        {sessionId && hostCaps.desktop && <DelegationCard sessionId={sessionId} onViewAgents={viewAgents} />}
        {sessionId && <QueueCard sessionId={sessionId} />}
        {sessionId && <HelpOffers sessionId={sessionId} />}
        <div className="lc-pane-bar">
          <RuntimePicker sessionId={sessionId} draftKey={draftKey} working={working} draftInChat={!sessionId && chat} />
          {!experimentMode && (
            <ModeSwitch sessionId={sessionId} draftKey={draftKey} chat={chat} disabled={acp || !ready || working || switching} onBusy={setModeBusy} />
          )}
        </div>
        <Composer
          draftKey={key}
          disabled={!ready || banner === 'reached' || modeBusy}
          working={working}
          queueing={queueing}
          placeholder={
            !ready ? t('lc.composer.connectToChat') : banner === 'reached' ? t('lc.view.plan.paused', { month: planMonth }) : t('lc.composer.placeholder')
          }
          commands={commands}
          allowShell={!!sessionId && !chat && !experimentMode}
          folder={session?.directory ?? workspace}
          ensureFolder={ensureFolder}
          acceptsHandoff={focused}
          onSend={onSend}
          onQueue={onQueue}
          onCommand={onCommand}
          onShell={onShell}
          knowledge={knowledge}
          accountMenu={!experimentMode}
          context={composerContext}
          onStop={onStop}
          onPickAgent={pickAgent}
          jobAgent={jobAgentChoice}
        />
        {showStarters && (
          <div className="lc-starters" ref={startersBox} aria-label={t('lc.starters.title')}>
            <h3>{t('lc.starters.title')}</h3>
            {STARTERS.filter((s) => s !== 'example' || hostCaps.desktop).map((s) => (
              <button
                key={s}
                type="button"
                className="lc-starter"
                data-starter={s}
                data-tour={s === 'example' ? 'starter-example-airway' : undefined}
                disabled={starting}
                onClick={() => void startWith(s)}
              >
                <strong>{s === 'example' ? t('lc.view.example.title') : t(`lc.starters.${s}.title`)}</strong>
                <span>{s === 'example' ? t('lc.view.example.body') : t(`lc.starters.${s}.body`)}</span>
              </button>
            ))}
          </div>
        )}
      </div>
    </>
  );

  return (
    <section
      ref={root}
      className="lc-pane"
      data-testid="conversation-pane"
      data-leaf={leafId}
      data-session={sessionId ?? ''}
      data-folder={folder ?? undefined}
      data-listed={session ? session.directory : undefined}
      data-working={working || undefined}
      data-queueing={queueing || undefined}
      onContextMenu={(e) => {
        e.preventDefault();
        setMenu({ x: e.clientX, y: e.clientY });
      }}
      onMouseDown={() => focused || layout.focusLeaf(leafId)}
    >
      <div className="lc-main" ref={mainBox}>
        {experimentMode ? (
          <ManipulationMode
            sessionId={sessionId}
            folder={folder}
            working={working}
            canSend={ready && !switching}
            onShowFiles={() => conversation.setShowFiles(!side.state.showFiles, key)}
          >
            {paneBody}
          </ManipulationMode>
        ) : (
          paneBody
        )}
      </div>
      {!replaceBody && sideView}
    </section>
  );
}

// A document of the thread as the side panel opens it.
function panelArtifact(block: Extract<Block, { kind: 'artifact' }>): PanelArtifact {
  return { kind: 'artifact', path: block.path, filename: block.filename, artifact: block.artifact, language: block.language, content: block.content };
}
