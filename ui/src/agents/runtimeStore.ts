// The conversation store: the list of conversations, one thread per conversation folded
// from the runtime events, the open questions and permission requests, and the delivery
// of prompts and queued instructions with interruption and the stall guard.
import { create } from 'zustand';
import {
  acpForgetTurn,
  commitWorkspaceSnapshot,
  instructionQueue,
  revokeAcpTools,
  newDatedWorkspace,
  kernelReset,
  markSession,
  quamorKnowledgeRoute,
  quamorSetLabProject,
  quamorSweepPrepare,
  setWorkspace,
  recordProvenance,
  recordRun,
  systemNotify,
} from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { bindingOf, readBindings, writeBindings, type Binding } from './acp/bindings';
import { unsupportedBy } from './acp/refusals';
import { isUnreachableText } from './engine/errors';
import { hostCaps } from '../bridge/host';
import { tr } from '../i18n';
import { toast } from '../base/toastStore';
import {
  detectRun,
  emptyThread,
  foldEvent,
  historyToThread,
  patchRecords,
  turnIsOver,
  withExhaustiveAnswer,
  withExhaustiveRun,
  type Finding,
  type Thread,
  type ThreadTexts,
} from './conversation/thread';
import { useCloudStore } from './cloudStore';
import { sendExhaustive, sendKnowledge, type AskPorts } from './sync/ask';
import { labProjectOf } from './sync/knowledge';
import { useLabProjects } from './sync/labProjects';
import { insertReview, recheckPrompt, reviewOutcome, reviewPrompt } from './conversation/review';
import { cutBeforeMessage, revertWithRetries } from './conversation/revert';
import {
  delegationLoopRunning,
  deliveryTargets,
  runDelegation,
  taskActive,
  type AgentTask,
  type DelegationPorts,
  type TaskSnapshot,
} from './conversation/delegation';
import { datedName, workspaceSlice, type WorkspaceState } from './conversation/workspaces';
import { agentSettingsSlice, type AgentSettingsState } from './conversation/agentSettings';
import { sidePanelsSlice, type SidePanelsState } from './conversation/sidePanels';
import { TextCoalescer } from './conversation/coalesce';
import { checkSilence, feedStall, startStall, type StallSettings, type StallState } from './conversation/stall';
import {
  AUTO_REVIEW_KEY,
  TURN_NOTIFY_KEY,
  mergeStallGuard,
  readFlag,
  readStallGuard,
  withoutStallLines,
  writeBlockers,
  writeBusyMessage,
  writeFlag,
  writeStallGuard,
  type ReviewState,
  type WriteBlocker,
} from './conversation/switches';
import { COMPACT_UNAVAILABLE, type EngineClient } from './engine/client';
import { messageId } from './engine/ids';
import type { RuntimeEvent, SessionSummary } from './engine/types';
import { clientFor, debugLog, followFolder, getClient, onEngineEvent, onStreamRestored, streamGapCount, useEngineStore, workspaceFolder } from './engineStore';
import { withoutTrailingSlash } from '../base/paths';
import { conversationPorts } from './ports';

export const DRAFT_KEY = 'draft';
export const REASONING_KEY = 'vexa.reasoningVariant.v1';

function readReasoningVariant(): string | null {
  try {
    return globalThis.localStorage?.getItem(REASONING_KEY) || null;
  } catch {
    return null;
  }
}
export const SEND_RETRY_MS = 600;
// How long, and how often, the engine is asked whether a turn whose permission was rejected
// has ended.
const REJECTED_TURN_WATCH_MS = 15000;
const REJECTED_TURN_POLL_MS = 400;
// After a lost stream, how long running turns are watched for an end that fell in the gap.
const STREAM_GAP_WATCH_MS = 10000;
const STREAM_GAP_POLL_MS = 500;
// Turns ended by that watch: their own idle event, should it still come, is not a second end.
const endedInGap = new Set<string>();

export interface QueueItem {
  id: string;
  sessionId: string;
  agentId?: string | null;
  directory: string;
  text: string;
  attachments?: unknown[];
  state: string;
  // The queue names each dispatch attempt with a string token.
  attempt?: string;
}

export type PermissionRequest = Extract<RuntimeEvent, { type: 'permission.asked' }>;
export type QuestionRequest = Extract<RuntimeEvent, { type: 'question.asked' }>;

export type DeliveryOutcome = 'delivered' | 'unknown' | 'failed';

export interface SendResult {
  sessionId: string | null;
  // The prompt request was written at least once, and whether the engine confirmed it.
  attempted: boolean;
  confirmed: boolean;
}

export interface RuntimeState extends WorkspaceState, AgentSettingsState, SidePanelsState {
  sessions: SessionSummary[];
  sessionsStatus: 'idle' | 'loading' | 'ready' | 'error';
  currentId: string | null;
  threads: Record<string, Thread>;
  questions: Record<string, QuestionRequest>;
  permissions: Record<string, PermissionRequest>;
  sendingSessions: Record<string, boolean>;
  shellTurns: Record<string, boolean>;
  interrupted: Record<string, boolean>;
  failed: Record<string, boolean>;
  stepCounts: Record<string, number>;
  retryNotices: Record<string, { attempt: number; message: string }>;
  sessionModels: Record<string, string>;
  // The reasoning variant per conversation, and the one new conversations use.
  sessionVariants: Record<string, string>;
  reasoningVariant: string | null;
  // A conversation's model ("provider/model") and variant, bound at its next turn; no
  // model means the default model again, no variant the model's default.
  setSessionModel(sessionId: string, model: string | null): void;
  // Follows a conversation that no pane shows (a workflow run, the workflow creator) as if
  // one did: its folder's events keep arriving, so its questions and permission requests
  // reach the store. Null ends the following.
  followWorkflowRun(sessionId: string, place: { directory: string; name: string } | null): void;
  followedRuns: Record<string, { directory: string; name: string }>;
  setSessionVariant(sessionId: string, variant: string | null): void;
  setReasoningVariant(variant: string | null): void;
  // What an outside agent last reported of its context window, per conversation.
  contextReadings: Record<string, { used: number; size: number }>;
  // Engine conversations whose earlier turns are being summarised.
  compacting: Record<string, boolean>;
  // Replaces an engine conversation's earlier turns with a summary; refused while it runs
  // or is already being compacted. Failures are thrown to the caller.
  compactContext(sessionId: string): Promise<void>;
  queuedPrompts: Record<string, QueueItem[]>;
  queueRunning: Record<string, boolean>;
  queueLoaded: boolean;
  queueError: string | null;
  agentTasks: AgentTask[];
  agentTasksRunning: Record<string, boolean>;
  stallGuard: StallSettings;
  // Finished turns that changed files are reviewed in the background.
  autoReview: boolean;
  // A system notification when a turn ends.
  turnNotify: boolean;
  // The conversations whose background review waits or runs.
  backgroundReviews: Record<string, ReviewState>;
  setAutoReview(on: boolean): void;
  setTurnNotify(on: boolean): void;
  // Changes some of the guard's settings (numbers clamped into their ranges); switching the
  // guard off removes every stall line.
  setStallGuard(partial: Partial<StallSettings>): void;
  // Stops the conversation's review, running or waiting; a stopped review leaves no block.
  cancelAutoReview(sessionId: string): Promise<void>;
  // The answer to a stall line: "stop" interrupts the turn; anything else counts as
  // activity and removes that line.
  stallAction(sessionId: string, key: string, action: string): Promise<void>;
  // The top-level conversations whose replies or reviews keep agents from being changed.
  agentWriteBusy(): boolean;
  agentWriteBlockers(): WriteBlocker[];
  agentWriteBusyMessage(): string;
  stopAgentWriteBlockers(): Promise<void>;
  error: string | null;
  // The outside agent a draft's first prompt starts its conversation on (none: the engine).
  draftAgents: Record<string, string>;
  // The specialist role of a conversation or a draft.
  sessionJobAgents: Record<string, string>;
  // Conversations whose account selections are being changed; a send waits for them.
  acpSelecting: Record<string, boolean>;
  setDraftAgent(key: string, agentId: string | null): void;
  setJobAgent(key: string, agent: string | null): void;

  refreshSessions(): Promise<void>;
  // The row of a conversation; while the engine does not list it yet (it does so after its
  // first turn) its own record stands in, so its folder is known.
  ensureSessionRow(id: string): Promise<SessionSummary | null>;
  openSession(id: string): Promise<void>;
  loadHistory(id: string): Promise<void>;
  reconcileRunning(): Promise<void>;
  renameSession(id: string, title: string): Promise<void>;
  deleteSession(id: string): Promise<void>;
  setSessionArchived(id: string, on: boolean): Promise<void>;
  answerQuestion(requestId: string, answers: string[][]): Promise<void>;
  rejectQuestion(requestId: string): Promise<void>;
  replyPermission(requestId: string, decision: 'once' | 'always' | 'reject'): Promise<void>;
  sendPrompt(text: string, sessionId: string | null, options?: SendOptions): Promise<SendResult>;
  steerPrompt(sessionId: string, text: string): Promise<void>;
  interrupt(sessionId: string): Promise<void>;
  // Rolls the conversation back to before the user message `messageID` (its file changes
  // too); editing then sends the new text as a new prompt. Both answer whether it worked.
  revertMessage(sessionId: string, messageID: string): Promise<boolean>;
  editMessage(sessionId: string, text: string, messageID: string): Promise<boolean>;
  // A background review is being prepared or runs; a re-check waits for it to end.
  reviewBusy: boolean;
  // Asks the reviewer again about the open findings; false (nothing started) while busy.
  recheckReview(sessionId: string, findings: Finding[]): boolean;
  // Takes an outside agent's conversation whose agent is gone up again on another agent
  // that still holds it; answers whether its history loaded.
  recoverAcpSession(sessionId: string, agentId: string): Promise<boolean>;
  // One load at a time; a forced call made during a load asks once more after it.
  loadQueuedPrompts(force?: boolean): Promise<void>;
  enqueuePrompt(sessionId: string, text: string, force?: boolean): Promise<void>;
  // The folder a conversation works in, as far as this window knows it without asking.
  folderOf(sessionId: string): string | null;
  pausePromptQueue(sessionId: string): void;
  resumePromptQueue(sessionId: string): Promise<void>;
  deliverQueued(sessionId: string): Promise<DeliveryOutcome | null>;
  runAgentTasks(parentId: string): Promise<void>;
  resolveAgentTask(taskId: string, selection: TaskSelection | null): Promise<void>;
  resumeAgentTasks(parentId: string): Promise<void>;
  // Questions to the lab's documents (the composer and the conversation view call these).
  // Both answer the send's result when a turn was sent.
  sendKnowledge(text: string, sessionId: string | null, draftKey?: string): Promise<unknown>;
  sendExhaustive(text: string, sessionId: string | null, draftKey?: string): Promise<unknown>;
  canAskBrain(): boolean;
  askBrain(text: string, biome: { id: string; path: string }, sourceSessionId: string | null): Promise<void>;
}

// The account and model an approved proposal runs on; null declines it.
export interface TaskSelection {
  accountId: string;
  modelConfig: Record<string, string>;
}

// What the delegation loop needs from the outside agents; filled in when they start. Until
// then every delegated task is refused with a sentence, never started half-way.
let delegationPorts: Omit<DelegationPorts, 'taskRequest' | 'delegationRunning'> | null = null;
export function setDelegationPorts(ports: typeof delegationPorts): void {
  delegationPorts = ports;
}

export interface SendOptions {
  draftKey?: string;
  directory?: string | null;
  // A queue delivery: the claimed item. Such sends are not retried here; their outcome
  // is settled with the queue instead.
  claim?: { id: string; attempt: string };
  signal?: AbortSignal;
  // A command turn: this work runs in place of the prompt, with the conversation's id and
  // the message id the turn chose, and the conversation runs while it does.
  work?: (sessionId: string, messageId: string) => Promise<void>;
  // The turn goes to the engine's default agent, not the conversation's job agent.
  skipJobAgent?: boolean;
  // A question to the help agent: its page context goes as the turn's system context; a new
  // help conversation is marked as such (never listed), stays in the current folder and
  // never becomes the current conversation. `created` hears its id as soon as it exists.
  help?: { context: string; ownModel: boolean; created?(id: string): void };
}

// Drafts of questions asked from a biome: their conversation never becomes the current one.
export const ASK_DRAFT_PREFIX = 'draft:ask:';
// The engine names a conversation it was given no title for like this.
const DEFAULT_TITLE = /^(New|Child) session - /;

const texts = (): ThreadTexts => ({
  done: tr('session:statusLine.done'),
  interrupted: tr('session:statusLine.interrupted'),
  unfinished: tr('session:statusLine.unfinished'),
});

const wait = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

// A background review stopped by the person while it was being prepared.
class ReviewStopped extends Error {}

// Sets of one-time effects keep at most this many entries, the oldest dropped first.
const ONCE_LIMIT = 4000;
class OnceSet {
  private seen = new Set<string>();
  add(key: string): boolean {
    if (this.seen.has(key)) return false;
    this.seen.add(key);
    if (this.seen.size > ONCE_LIMIT) this.seen.delete(this.seen.values().next().value as string);
    return true;
  }
}
const recordedProvenance = new OnceSet();
const recordedRuns = new OnceSet();
// The folder each conversation created in this window was created in.
const createdIn = new Map<string, string>();
const notifiedPermissions = new OnceSet();
// The folder hold of each conversation followed through `followWorkflowRun`.
const followReleases = new Map<string, () => void>();
// The client whose event stream announced each open question or permission request. The
// engine keeps a folder's requests in that folder's instance, so a reply sent through the
// workspace's client to a request of another folder (a workflow run's) never reaches it.
const requestClients = new Map<string, EngineClient>();
export { AUTO_REVIEW_KEY, TURN_NOTIFY_KEY };

// System notifications never disturb the conversation: a missing service is only logged.
function notify(title: string, body: string): void {
  void systemNotify(title, body).catch((error) => debugLog(`notification: ${errorText(error)}`));
}

let refreshCounter = 0;
// A failed list is asked again after 2, 4, 8 and then every 10 seconds while the same
// engine stays connected: the engine answers its first list only after starting its instance
// for the folder, which can outlast a request's time limit on a busy machine, and without a
// retry the list would wait for the next event to be asked again.
let refreshRetry: { timer: ReturnType<typeof setTimeout>; attempt: number } | null = null;
// Conversations this window created on the engine that its list has not shown yet. The
// engine can answer a list taken right after a turn without the new conversation (its
// instance for a new folder is still being set up), and nothing else asks again until the
// next turn ends: the list is asked again, a bounded number of times, until it shows them.
const unlisted = new Map<string, number>();
const UNLISTED_TRIES = 8;
const REFRESH_RETRY_MS = [2000, 4000, 8000, 10000];
let openCounter = 0;
let queueChain: Promise<unknown> = Promise.resolve();
let queueLoad: Promise<void> | null = null;
let queueReload: Promise<void> | null = null;
// Conversations being taken up again on another agent.
const recovering = new Set<string>();
const delivering = new Set<string>();
const stallStates = new Map<string, StallState>();
// Sessions whose end of turn arrived while their send request was still open.
const endedDuringSend = new Set<string>();
const streamedDuringSend = new Set<string>();
const turnEndListeners = new Set<(sessionId: string) => void>();
let feedEvent: (event: RuntimeEvent) => void = () => {};

// Runtime events of outside agents enter the same handler as the engine's.
export function feedRuntimeEvent(event: RuntimeEvent): void {
  feedEvent(event);
}

let flushText: () => void = () => {};
// Brings every thread up to the latest streamed text now instead of at the next frame.
export function flushStreamedText(): void {
  flushText();
}
const firstTokenWait = new Map<string, number>();
// The count of lost event streams when each running turn was sent (see streamGapCount).
const gapsAtTurnStart = new Map<string, number>();
// Background reviews: the review conversation → its parent and checkpoint; the waiting
// parents with the union of their changed paths; the paths written in each running turn.
const reviews = new Map<string, { parentId: string; checkpoint: string | null }>();
const waitingReviews = new Map<string, Set<string>>();
// The sentence of the last conversation list that failed, while no later one succeeded.
let listFailure: string | null = null;
const changedPaths = new Map<string, Set<string>>();
// The prompt a waiting review sends instead of the usual one (a re-check).
const recheckPrompts = new Map<string, string>();
// Review conversations that ended or were stopped: whatever they still report is dropped.
const endedReviews = new Set<string>();

// The history passes and other followers of finished turns register here.
export function onTurnEnd(listener: (sessionId: string) => void): () => void {
  turnEndListeners.add(listener);
  return () => turnEndListeners.delete(listener);
}

function queueRequest<T>(request: Record<string, unknown> & { type: string }): Promise<T> {
  const next = queueChain.then(() => instructionQueue<T>(request));
  queueChain = next.catch(() => undefined);
  return next;
}

function setRunning(id: string, on: boolean): void {
  const running = { ...useEngineStore.getState().runningSessions };
  if (on) running[id] = true;
  else delete running[id];
  useEngineStore.setState({ runningSessions: running });
}

export const isRunning = (id: string) => useEngineStore.getState().runningSessions[id] === true;

const WRITE_TOOLS = new Set(['write', 'create', 'edit', 'str_replace_editor', 'apply_patch', 'patch', 'multiedit']);

export const useRuntimeStore = create<RuntimeState>()((set, get) => {
  const thread = (id: string) => get().threads[id] ?? emptyThread();
  const setThread = (id: string, t: Thread) => set({ threads: { ...get().threads, [id]: t } });
  const appendStatus = (id: string, text: string) =>
    setThread(id, { ...thread(id), blocks: [...thread(id).blocks, { kind: 'status-line', text, tone: 'error' }], loaded: true });

  function sessionRow(id: string): SessionSummary | undefined {
    return get().sessions.find((s) => s.id === id);
  }

  // The model picked for the conversation, else its job agent's configured model, else the
  // engine's default.
  function modelOf(id: string): string | null {
    const chosen = get().sessionModels[id];
    if (chosen) return chosen;
    const job = get().sessionJobAgents[id];
    const agentModel = job ? useEngineStore.getState().agentModels[job] : undefined;
    if (agentModel) return agentModel;
    const d = useEngineStore.getState().catalog.defaultModel;
    return d ? `${d.providerID}/${d.id}` : null;
  }

  // The effort a turn on `model` runs with: the conversation's own choice, else the job
  // agent's configured effort when the turn runs on that agent's model (binding the model
  // without it would drop it), else the one new conversations use.
  function variantOf(id: string, model: string): string | undefined {
    const own = get().sessionVariants[id];
    if (own) return own;
    const job = get().sessionJobAgents[id];
    const engine = useEngineStore.getState();
    if (job && !get().sessionModels[id] && engine.agentModels[job] === model && engine.agentVariants[job]) return engine.agentVariants[job];
    return get().reasoningVariant ?? undefined;
  }

  // A conversation created in this window is listed by the engine only once its first turn
  // ended: until then its folder is the one the engine worked in when it was created.
  function folderOf(id: string): string | null {
    return sessionRow(id)?.directory || bindingOf(id)?.directory || createdIn.get(id) || null;
  }

  // The client that answers a request of a conversation: the one that announced it, else the
  // client of the conversation's folder (a followed workflow run's, or its parent's), else
  // the workspace's.
  function requestClient(requestId: string, sessionId: string | undefined): EngineClient | null {
    const announced = requestClients.get(requestId);
    if (announced) return announced;
    if (sessionId) {
      const parent = sessionRow(sessionId)?.parentId;
      const folder =
        folderOf(sessionId) ?? get().followedRuns[sessionId]?.directory ?? (parent ? (get().followedRuns[parent]?.directory ?? folderOf(parent)) : null);
      const client = folder ? clientFor(folder) : null;
      if (client) return client;
    }
    return getClient();
  }

  // Provenance of files the agent wrote and runs it started, once per call.
  function record(sessionId: string, event: Extract<RuntimeEvent, { type: 'tool.updated' }>): void {
    // A first turn's records are filed with the conversation instead of in no folder.
    const directory = folderOf(sessionId);
    const model = modelOf(sessionId);
    if (event.status === 'success' && WRITE_TOOLS.has(event.tool)) {
      const input = event.input ?? {};
      const records =
        event.tool === 'apply_patch' && typeof input.patchText === 'string'
          ? patchRecords(input.patchText)
          : typeof input.filePath === 'string'
            ? [
                {
                  path: input.filePath,
                  tool: event.tool,
                  content: typeof input.content === 'string' ? input.content : undefined,
                  diff: event.diff,
                  log: `${event.tool} → ${input.filePath}`,
                },
              ]
            : [];
      for (const r of records) {
        let paths = changedPaths.get(sessionId);
        if (!paths) changedPaths.set(sessionId, (paths = new Set()));
        paths.add(r.path);
        if (!recordedProvenance.add(`${sessionId}|${event.callId}|${r.path}`)) continue;
        recordProvenance({ path: r.path, tool: r.tool, content: r.content ?? null, diff: r.diff ?? null, log: r.log, sessionId, model, directory })
          .then(() => debugLog(`provenance ✓ ${r.path}`))
          .catch((error) => debugLog(`provenance FAILED for ${r.path}: ${errorText(error)}`));
      }
    }
    if ((event.tool === 'bash' || event.tool === 'execute') && (event.status === 'success' || event.status === 'failed')) {
      const command = typeof event.input?.command === 'string' ? event.input.command : '';
      const run = detectRun(command);
      if (!run.recorded || !recordedRuns.add(`${sessionId}|${event.callId}`)) return;
      const head = command.slice(0, 60);
      recordRun({
        command,
        log: event.output ?? '',
        startedAt: event.startedAt ?? Date.now(),
        endedAt: event.endedAt ?? Date.now(),
        status: event.status === 'success' ? 'ok' : 'failed',
        surface: run.surface,
        sessionId,
        model,
        directory,
      })
        .then(() => debugLog(`run ✓ ${head}`))
        .catch((error) => debugLog(`run FAILED for ${head}: ${errorText(error)}`));
    }
  }

  // The engine ends a turn whose permission was rejected without saying so: the tool call
  // fails and no idle event follows. The turn is over once the engine no longer lists the
  // conversation as active, so that is asked for a short while after a rejection, and the
  // end is then taken as the engine's own idle event would be.
  async function settleRejectedTurn(sessionId: string): Promise<void> {
    const deadline = Date.now() + REJECTED_TURN_WATCH_MS;
    while (Date.now() < deadline) {
      await wait(REJECTED_TURN_POLL_MS);
      if (!isRunning(sessionId)) return;
      if (Object.values(get().permissions).some((p) => p.sessionId === sessionId)) return;
      const client = getClient();
      if (!client) return;
      let active: Set<string>;
      try {
        active = await client.activeSessions();
      } catch {
        continue;
      }
      if (!active.has(sessionId) && isRunning(sessionId)) {
        debugLog(`turn ended after a rejected permission → ${sessionId}`);
        arrive({ type: 'session.idle', sessionId });
        return;
      }
    }
  }

  // A turn whose idle event fell into a lost stream's gap would run on for ever. Once the
  // stream is open again, the running turns are watched for a while: one the engine no
  // longer lists as active ended in the gap and is taken as ended (a prompt still on its
  // way is left alone), and the idle handler reads it again. The engine lists a
  // conversation as active for a moment after its idle event, and events of a finished
  // turn (its title, its changes) still come after it, so neither one look nor the flow of
  // events tells; a turn that is still active when the watch ends sends its own idle event
  // over the open stream.
  async function settleAfterStreamGap(): Promise<void> {
    const deadline = Date.now() + STREAM_GAP_WATCH_MS;
    for (;;) {
      const running = Object.keys(useEngineStore.getState().runningSessions).filter((id) => isRunning(id));
      const client = getClient();
      if (running.length === 0 || !client) return;
      try {
        const active = await client.activeSessions();
        for (const id of running) {
          if (active.has(id) || !isRunning(id) || get().sendingSessions[id]) continue;
          debugLog(`turn ${id} ended while the event stream was lost`);
          arrive({ type: 'session.idle', sessionId: id });
          endedInGap.add(id);
        }
      } catch (error) {
        debugLog(`running turns not checked after a lost stream: ${errorText(error)}`);
      }
      if (Date.now() > deadline) return;
      await wait(STREAM_GAP_POLL_MS);
    }
  }

  function endTurn(sessionId: string, failedTurn: boolean): void {
    setRunning(sessionId, false);
    stallStates.delete(sessionId);
    const shell = { ...get().shellTurns };
    delete shell[sessionId];
    set({ shellTurns: shell, ...(failedTurn ? { failed: { ...get().failed, [sessionId]: true } } : {}) });
    if (failedTurn || get().interrupted[sessionId]) get().pausePromptQueue(sessionId);
    else if (get().pendingAcpSettings[sessionId]) {
      // Selections made during the turn come first; delivery follows when they took.
      void get()
        .applyPendingAcpSettings(sessionId)
        .then((ok) => {
          if (ok && get().queueRunning[sessionId]) void get().deliverQueued(sessionId);
        });
    } else if (get().queueRunning[sessionId]) void get().deliverQueued(sessionId);
    for (const l of turnEndListeners) l(sessionId);
    const review = reviews.get(sessionId);
    if (!review && !sessionRow(sessionId)?.parentId && get().turnNotify && !get().backgroundReviews[sessionId]) {
      const title = get().interrupted[sessionId] ? 'pages:notify.interruptedTitle' : failedTurn ? 'pages:notify.failedTitle' : 'pages:notify.completeTitle';
      const name = sessionRow(sessionId)?.title ?? sessionId;
      notify(tr(title), name.length > 80 ? `${name.slice(0, 79)}…` : name);
    }
    if (review) finishReview(sessionId, review, failedTurn ? 'failure' : 'success');
    else if (!failedTurn && !get().interrupted[sessionId]) maybeReview(sessionId);
  }

  function markReview(parentId: string, state: ReviewState | null): void {
    const now = get().backgroundReviews;
    if ((now[parentId] ?? null) === state) return;
    const next = { ...now };
    if (state) next[parentId] = state;
    else delete next[parentId];
    set({ backgroundReviews: next });
  }

  // A finished turn that changed files gets a review in the background, one at a time.
  function maybeReview(sessionId: string): void {
    const paths = changedPaths.get(sessionId);
    changedPaths.delete(sessionId);
    if (!paths || paths.size === 0 || !get().autoReview) return;
    if (sessionRow(sessionId)?.parentId) return;
    if (!useEngineStore.getState().catalog.agents.some((a) => a.id === 'reviewer')) return;
    const waiting = waitingReviews.get(sessionId) ?? new Set<string>();
    for (const p of paths) waiting.add(p);
    waitingReviews.set(sessionId, waiting);
    if (get().backgroundReviews[sessionId] !== 'running') markReview(sessionId, 'queued');
    if (!reviewRunning()) void startNextReview();
  }

  async function startNextReview(): Promise<void> {
    const next = waitingReviews.entries().next().value as [string, Set<string>] | undefined;
    const client = getClient();
    if (!next || !client) {
      if (get().reviewBusy) set({ reviewBusy: false });
      return;
    }
    const [parentId, paths] = next;
    waitingReviews.delete(parentId);
    const prompt = recheckPrompts.get(parentId) ?? reviewPrompt([...paths]);
    recheckPrompts.delete(parentId);
    set({ reviewBusy: true });
    markReview(parentId, 'running');
    preparing = parentId;
    // A review stopped while it is being prepared ends at the next step.
    const stopped = () => get().backgroundReviews[parentId] !== 'running';
    let forked: string | null = null;
    try {
      const messages = await client.getMessages(parentId);
      let at = -1;
      for (let i = messages.length - 1; i >= 0; i -= 1) {
        if (messages[i].role === 'assistant' && messages[i].id) {
          at = i;
          break;
        }
      }
      if (at < 0) throw new Error('The completed checkpoint has no assistant message id');
      if (stopped()) throw new ReviewStopped();
      const child = await client.forkSession(parentId, messages[at + 1]?.id);
      forked = child;
      reviews.set(child, { parentId, checkpoint: messages[at].id });
      await client.renameSession(child, 'Background review').catch(() => {});
      await client.setSessionArchived(child, true).catch(() => {});
      await client.bindAgent(child, 'reviewer');
      if (stopped()) throw new ReviewStopped();
      preparing = null;
      await client.sendPrompt(child, prompt);
    } catch (error) {
      if (!(error instanceof ReviewStopped)) debugLog(`background review FAILED for ${parentId}: ${errorText(error)}`);
      if (forked) {
        reviews.delete(forked);
        endedReviews.add(forked);
        setRunning(forked, false);
      }
      if (preparing === parentId) preparing = null;
      if (get().backgroundReviews[parentId] === 'running') markReview(parentId, waitingReviews.has(parentId) ? 'queued' : null);
      void startNextReview();
    }
  }

  // The parent whose review is being prepared (read, forked) and has no prompt out yet.
  let preparing: string | null = null;
  const reviewRunning = () => reviews.size > 0 || preparing !== null;

  function finishReview(child: string, review: { parentId: string; checkpoint: string | null }, end: 'success' | 'failure'): void {
    reviews.delete(child);
    endedReviews.add(child);
    markReview(review.parentId, waitingReviews.has(review.parentId) ? 'queued' : null);
    const block = reviewOutcome(get().threads[child], end);
    if (block) setThread(review.parentId, insertReview(thread(review.parentId), block, review.checkpoint));
    void startNextReview();
  }

  function handle(event: RuntimeEvent): void {
    if (event.type === 'catalog.updated') {
      void useEngineStore.getState().loadCatalog();
      return;
    }
    // An event is the engine answering: a sentence saying it did not (a request that timed
    // out while it set up a new folder) is not true any more.
    if (isUnreachableText(get().error)) set({ error: null });
    const id = event.sessionId;
    if (endedReviews.has(id)) return;
    const marksRunning = ['text.updated', 'reasoning.updated', 'step.updated', 'tool.updated', 'session.retry', 'question.asked', 'permission.asked'];
    if (marksRunning.includes(event.type) && !get().interrupted[id] && !isRunning(id)) setRunning(id, true);
    switch (event.type) {
      case 'question.asked':
        set({ questions: { ...get().questions, [event.requestId]: event } });
        break;
      case 'question.resolved': {
        const questions = { ...get().questions };
        delete questions[event.requestId];
        set({ questions });
        break;
      }
      case 'permission.asked':
        set({ permissions: { ...get().permissions, [event.requestId]: event } });
        if (notifiedPermissions.add(event.requestId)) {
          notify('Quamor needs your approval', [event.action, event.resources[0]].filter(Boolean).join('\n'));
        }
        break;
      case 'permission.resolved': {
        const permissions = { ...get().permissions };
        delete permissions[event.requestId];
        set({ permissions });
        break;
      }
      case 'step.updated':
        set({ stepCounts: { ...get().stepCounts, [id]: event.step } });
        break;
      case 'session.retry':
        set({ retryNotices: { ...get().retryNotices, [id]: { attempt: event.attempt, message: event.message } } });
        break;
      case 'tool.updated':
        record(id, event);
        break;
      case 'context.updated':
        set({ contextReadings: { ...get().contextReadings, [id]: { used: event.used, size: event.size } } });
        break;
      case 'session.compacted':
        if (get().compacting[id]) {
          const compacting = { ...get().compacting };
          delete compacting[id];
          set({ compacting });
        }
        toast.success(tr('common:runtime.compact.done'));
        break;
      default:
        break;
    }
    if (event.type !== 'session.retry' && get().retryNotices[id]) {
      const notices = { ...get().retryNotices };
      delete notices[id];
      set({ retryNotices: notices });
    }
    setThread(id, foldEvent(thread(id), event, texts()));
    if (event.type === 'session.idle' || event.type === 'error') {
      if (get().sendingSessions[id]) endedDuringSend.add(id);
      endTurn(id, event.type === 'error');
      if (event.type === 'session.idle') {
        // The event stream was lost during this turn: what it streamed meanwhile never
        // arrived, so the finished turn is read again from the engine.
        const gaps = gapsAtTurnStart.get(id);
        gapsAtTurnStart.delete(id);
        if (gaps !== undefined && gaps !== streamGapCount()) {
          debugLog(`turn ${id} ended after a lost event stream: reading it again`);
          // A thread read from history marks only failed turns; this one ended well, as
          // its live thread had said.
          void get()
            .loadHistory(id)
            .then(() => {
              const t = thread(id);
              if (!isRunning(id) && t.blocks.length && t.blocks.at(-1)?.kind !== 'status-line') {
                setThread(id, { ...t, blocks: [...t.blocks, { kind: 'status-line', text: texts().done, tone: 'done' }] });
              }
            });
        }
        const title = sessionRow(id)?.title ?? id;
        void commitWorkspaceSnapshot(`Snapshot session changes (${title})`).catch(() => false);
        void get().refreshSessions();
      }
    }
  }

  // Events are noted as they arrive; streamed texts reach the thread once per frame.
  const coalescer = new TextCoalescer(handle);
  flushText = () => coalescer.flush();
  function arrive(event: RuntimeEvent): void {
    if (event.type !== 'catalog.updated') {
      const id = event.sessionId;
      if (endedInGap.has(id) && !isRunning(id)) {
        if (event.type === 'session.idle') {
          endedInGap.delete(id);
          return;
        }
      } else endedInGap.delete(id);
      if (get().sendingSessions[id]) streamedDuringSend.add(id);
      const sentAt = firstTokenWait.get(id);
      if (sentAt !== undefined && (event.type === 'text.updated' || event.type === 'reasoning.updated')) {
        firstTokenWait.delete(id);
        debugLog(`first token ← ${id} ${Date.now() - sentAt}ms`);
      }
      // The stall guard sees every event as it comes, texts that wait for a frame included.
      const stall = stallStates.get(id);
      if (stall) {
        const fed = feedStall(stall, event, get().stallGuard, Date.now());
        stallStates.set(id, fed.state);
        if (fed.trigger) {
          debugLog(`stall guard: ${id} → channel B (${fed.trigger})`);
          notify(tr('session:stall.repeatTitle'), sessionRow(id)?.title ?? id);
          const t = thread(id);
          setThread(id, {
            ...t,
            blocks: [
              ...t.blocks,
              { kind: 'status-line', text: tr('session:stall.repeatLine', { count: fed.state.runCount }), tone: 'error', stall: { key: fed.trigger } },
            ],
          });
        }
      }
    }
    coalescer.push(event);
  }

  let subscribed = false;
  queueMicrotask(() => {
    if (subscribed) return;
    subscribed = true;
    onEngineEvent((event, client) => {
      if (event.type === 'question.asked' || event.type === 'permission.asked') requestClients.set(event.requestId, client);
      else if (event.type === 'question.resolved' || event.type === 'permission.resolved') requestClients.delete(event.requestId);
      arrive(event);
    });
    onStreamRestored(() => void settleAfterStreamGap());
    // A sentence saying the engine did not answer is withdrawn once it is ready: on a
    // fresh start the first requests time out while it is still coming up.
    useEngineStore.subscribe((now, before) => {
      if (now.status === 'ready' && before.status !== 'ready' && isUnreachableText(get().error)) set({ error: null });
    });
  });
  feedEvent = arrive;

  // A draft aimed at another folder moves the engine there before its conversation is
  // created, so the conversation is filed with the files it will write.
  // A draft aimed nowhere gets a new dated workspace of its own, so a new conversation never
  // lands in whatever folder the engine happened to work in.
  async function draftClient(key: string, client: EngineClient): Promise<EngineClient> {
    let folder = get().draftWorkspaces[key];
    if (!hostCaps.desktop || (folder && workspaceFolder() === folder)) return client;
    if (folder) await setWorkspace(folder);
    else folder = await newDatedWorkspace(datedName());
    await kernelReset().catch(() => {});
    if (!(await useEngineStore.getState().connectRetry())) throw new Error('Runtime did not reconnect before creating the session.');
    const now = workspaceFolder();
    const next = getClient();
    if (now !== folder || !next) {
      throw new Error(
        `The runtime is working in ${now ?? 'no folder'}, not ${folder}, so this conversation would be filed apart from the files it creates. Try again.`,
      );
    }
    return next;
  }

  async function createSession(client: EngineClient, meta?: Record<string, unknown>): Promise<string> {
    try {
      return await client.createSession(undefined, meta);
    } catch {
      // A failed creation is tried once more; creating twice at worst leaves an empty
      // conversation behind, never a repeated turn.
      await wait(SEND_RETRY_MS);
      return client.createSession(undefined, meta);
    }
  }

  // An outside agent's conversation leaves with its children: retained turns forgotten,
  // the queue host told, bindings and threads dropped, tool grants revoked.
  async function deleteAgentConversation(id: string, binding: Binding): Promise<void> {
    if (binding.taskId) throw new Error('Delegated history belongs to its parent conversation. Remove the parent to remove this history.');
    const open = Object.values(get().permissions).some((p) => p.sessionId === id);
    if (isRunning(id) || get().sendingSessions[id] || get().acpSelecting[id] || open) {
      throw new Error('Stop this conversation and resolve its pending approvals before removing it.');
    }
    get().pausePromptQueue(id);
    await get().loadQueuedPrompts(true);
    if (get().agentTasks.some((t) => t.parentSessionId === id && taskActive(t))) throw new Error('Stop delegated tasks before removing their conversation.');
    if ((get().queuedPrompts[id] ?? []).length > 0) throw new Error(tr('session:composer.queue.deleteBlocked'));
    const all = readBindings(localStorage);
    const family = [
      id,
      ...Object.entries(all)
        .filter(([, b]) => b.parentSessionId === id)
        .map(([child]) => child),
    ];
    for (const member of family) {
      const agentId = all[member]?.agentId ?? binding.agentId;
      await acpForgetTurn(agentId, member).catch((error) => debugLog(`acp forget ${member}: ${errorText(error)}`));
    }
    await queueRequest({ type: 'deleteSession', sessionId: id });
    const keys = family.map((member) => all[member]?.toolsKey ?? member);
    for (const member of family) delete all[member];
    writeBindings(localStorage, all);
    for (const key of keys) await revokeAcpTools(key).catch((error) => debugLog(`revoke ${key}: ${errorText(error)}`));
    const gone = new Set(family);
    const threads = Object.fromEntries(Object.entries(get().threads).filter(([k]) => !gone.has(k)));
    set({
      sessions: get().sessions.filter((s) => !gone.has(s.id)),
      threads,
      agentTasks: get().agentTasks.filter((t) => t.parentSessionId !== id),
      currentId: gone.has(get().currentId ?? '') ? null : get().currentId,
    });
  }

  // The running outside agent of a conversation bound to one.
  async function agentRuntimeOf(sessionId: string) {
    const binding = bindingOf(sessionId);
    if (!binding) return undefined;
    return conversationPorts().agentRuntime(binding.agentId);
  }

  // The name an outside agent's refusals give it: the running client's, else the registry's.
  async function agentNameOf(sessionId: string): Promise<string> {
    const binding = bindingOf(sessionId);
    if (!binding) return '';
    return conversationPorts().agentDisplayName(binding.agentId);
  }

  // Why a prompt may not go to an outside agent, or null.
  function agentRefusal(key: string, binding: ReturnType<typeof bindingOf>, claimed: boolean): string | null {
    if (binding?.taskId && !claimed) return 'Send a bounded follow-up through the parent conversation, or stop this delegated task.';
    if (get().acpSelecting[key]) return 'Wait for the account model selection to finish before sending.';
    const row = sessionRow(key);
    const folder = row?.directory ?? binding?.directory ?? get().draftWorkspaces[key] ?? '';
    const space = (row?.metadata?.vexa as { space?: string } | undefined)?.space;
    const chat = space === 'chat' || (space !== 'work' && withoutTrailingSlash(folder).split('/').pop() === '.quamor-chats');
    if (chat && !binding?.experimentAssistant) return "This agent cannot enforce Quamor Chat's read-only permissions. Start a Work conversation to use it.";
    return null;
  }

  // A draft's conversation on an outside agent, in the folder the engine now works in.
  async function createAgentSession(agentId: string, key: string, text: string): Promise<string> {
    const directory = workspaceFolder();
    if (!directory) throw new Error('Connect the local runtime before using this agent.');
    const id = await conversationPorts().createAgentConversation({ agentId, text, directory, jobAgent: get().sessionJobAgents[key] ?? null });
    // The account selections made in the draft apply before its first prompt.
    const chosen = get().draftAcpOptions[key];
    if (chosen && Object.keys(chosen).length) {
      const drafts = { ...get().draftAcpOptions };
      delete drafts[key];
      set({ draftAcpOptions: drafts });
      const runtime = conversationPorts().agentRuntime(agentId);
      if (runtime) {
        await runtime.applyConfigOptions(id, chosen);
        set({ acpConfigOptions: { ...get().acpConfigOptions, [id]: runtime.configOptionsFor(id) } });
      }
    }
    return id;
  }

  // One read of the queue's snapshot into the store; a failure is kept as the queue's error.
  // A queue delivery sends only while its queue runs and the host still names this claim's
  // attempt for the item: a pause, an Escape or another window's claim during the slow
  // steps before the send (binding, a fresh folder's models, an agent's start) must stop it
  // before anything leaves.
  async function assertClaimHeld(sessionId: string, claim: { id: string; attempt: string }): Promise<void> {
    const refused = 'Queued instruction ownership changed or its queue was paused. No message was sent.';
    if (!get().queueRunning[sessionId]) throw new Error(refused);
    const snapshot = await queueRequest<{ items?: QueueItem[] }>({ type: 'list' });
    const item = (snapshot.items ?? []).find((i) => i.id === claim.id);
    if (!item || item.attempt !== claim.attempt || !get().queueRunning[sessionId]) throw new Error(refused);
  }

  async function readQueue(): Promise<void> {
    try {
      // Only a task request's snapshot carries the delegated tasks; the desktop, where
      // delegation runs, reads the queue through the task list so proposals show.
      const snapshot = await queueRequest<{ items?: QueueItem[]; tasks?: AgentTask[] }>(
        hostCaps.desktop ? { type: 'agentTask', request: { type: 'list' } } : { type: 'list' },
      );
      const grouped: Record<string, QueueItem[]> = {};
      for (const item of snapshot.items ?? []) (grouped[item.sessionId] ??= []).push(item);
      set({ queuedPrompts: grouped, queueLoaded: true, queueError: null, ...(snapshot.tasks ? { agentTasks: snapshot.tasks } : {}) });
      // A parent whose delegation runs picks up tasks that became queued meanwhile.
      for (const t of get().agentTasks) {
        if (t.state === 'queued' && get().agentTasksRunning[t.parentSessionId]) void get().runAgentTasks(t.parentSessionId);
      }
      // A child's result arrives in its parent's queue when the child's turn ends, after the
      // delegation loop has gone through its targets: delivery is turned on for it then.
      for (const [id, items] of Object.entries(grouped)) {
        const first = items[0];
        if (first?.state === 'queued' && first.id.startsWith('agent-result:') && get().agentTasksRunning[id] && !get().queueRunning[id]) {
          set({ queueRunning: { ...get().queueRunning, [id]: true } });
          void get().deliverQueued(id);
        }
      }
    } catch (error) {
      const text = errorText(error);
      set({ queueError: text });
      toast.error(text);
    }
  }

  return {
    ...workspaceSlice(set, get),
    ...agentSettingsSlice(set, get),
    ...sidePanelsSlice(set, get, DRAFT_KEY),
    sessions: [],
    sessionsStatus: 'idle',
    currentId: null,
    threads: {},
    questions: {},
    permissions: {},
    sendingSessions: {},
    shellTurns: {},
    interrupted: {},
    failed: {},
    stepCounts: {},
    retryNotices: {},
    sessionModels: {},
    sessionVariants: {},
    reasoningVariant: readReasoningVariant(),
    contextReadings: {},
    compacting: {},
    queuedPrompts: {},
    queueRunning: {},
    queueLoaded: false,
    queueError: null,
    agentTasks: [],
    agentTasksRunning: {},
    stallGuard: readStallGuard(),
    autoReview: readFlag(AUTO_REVIEW_KEY),
    turnNotify: readFlag(TURN_NOTIFY_KEY),
    backgroundReviews: {},
    error: null,

    setAutoReview(on) {
      writeFlag(AUTO_REVIEW_KEY, on);
      set({ autoReview: on });
      if (on) return;
      // The reviews still waiting are dropped; one that already runs finishes.
      for (const parentId of waitingReviews.keys()) {
        recheckPrompts.delete(parentId);
        if (get().backgroundReviews[parentId] === 'queued') markReview(parentId, null);
      }
      waitingReviews.clear();
    },

    setTurnNotify(on) {
      writeFlag(TURN_NOTIFY_KEY, on);
      set({ turnNotify: on });
    },

    setStallGuard(partial) {
      const next = mergeStallGuard(get().stallGuard, partial);
      writeStallGuard(next);
      set({ stallGuard: next });
      if (next.enabled) return;
      const threads = { ...get().threads };
      let changed = false;
      for (const [id, t] of Object.entries(threads)) {
        const kept = withoutStallLines(t);
        if (kept !== t) {
          threads[id] = kept;
          changed = true;
        }
      }
      if (changed) set({ threads });
    },

    async cancelAutoReview(parentId) {
      const state = get().backgroundReviews[parentId];
      if (waitingReviews.delete(parentId)) recheckPrompts.delete(parentId);
      if (state !== 'running') {
        if (state) markReview(parentId, null);
        return;
      }
      markReview(parentId, null);
      const child = [...reviews].find(([, r]) => r.parentId === parentId)?.[0];
      // Still being prepared: the preparation sees the mark gone and stops by itself.
      if (!child) return;
      reviews.delete(child);
      endedReviews.add(child);
      // Its own end will not be heard any more.
      setRunning(child, false);
      debugLog(`background review cancelled for ${parentId}`);
      await getClient()
        ?.abortSession(child)
        .catch((error) => debugLog(`background review ${child} not stopped: ${errorText(error)}`));
      void startNextReview();
    },

    async stallAction(sessionId, key, action) {
      if (action === 'stop') {
        await get().interrupt(sessionId);
        return;
      }
      const state = stallStates.get(sessionId);
      // The person looked: the silence counts from now, and may be reported once more after
      // another full period; a repetition stays reported until it changes.
      if (state) stallStates.set(sessionId, { ...state, lastActivityAt: Date.now(), fired: key === 'A' && state.fired === 'A' ? null : state.fired });
      const t = get().threads[sessionId];
      if (t) {
        const kept = withoutStallLines(t, key);
        if (kept !== t) setThread(sessionId, kept);
      }
    },

    agentWriteBlockers() {
      const parents: Record<string, string> = {};
      for (const t of get().agentTasks) if (t.childSessionId) parents[t.childSessionId] = t.parentSessionId;
      return writeBlockers({
        sessions: get().sessions,
        parents,
        // A review's own conversation counts through its parent.
        running: Object.fromEntries(Object.entries(useEngineStore.getState().runningSessions).filter(([id]) => !reviews.has(id))),
        sending: get().sendingSessions,
        reviews: get().backgroundReviews,
        projects: get().projects,
      });
    },

    agentWriteBusy() {
      return get().agentWriteBlockers().length > 0;
    },

    agentWriteBusyMessage() {
      return writeBusyMessage(get().agentWriteBlockers(), tr);
    },

    async stopAgentWriteBlockers() {
      for (const b of get().agentWriteBlockers()) {
        await get().cancelAutoReview(b.id);
        if (b.reply) await get().interrupt(b.id);
      }
    },
    draftAgents: {},
    sessionJobAgents: {},
    acpSelecting: {},

    setDraftAgent(key, agentId) {
      const drafts = { ...get().draftAgents };
      if (agentId) drafts[key] = agentId;
      else delete drafts[key];
      set({ draftAgents: drafts });
    },

    followedRuns: {},

    followWorkflowRun(sessionId, place) {
      followReleases.get(sessionId)?.();
      followReleases.delete(sessionId);
      const followed = { ...get().followedRuns };
      if (place) {
        followReleases.set(sessionId, followFolder(place.directory).release);
        followed[sessionId] = place;
      } else delete followed[sessionId];
      set({ followedRuns: followed });
    },

    setSessionModel(sessionId, model) {
      const models = { ...get().sessionModels };
      if (model === null) delete models[sessionId];
      else if (!/^[^/\s]+\/\S+$/.test(model)) throw new Error(`${model} is not a model of the form "provider/model".`);
      else models[sessionId] = model;
      set({ sessionModels: models });
    },

    setSessionVariant(sessionId, variant) {
      const variants = { ...get().sessionVariants };
      if (variant) variants[sessionId] = variant;
      else delete variants[sessionId];
      set({ sessionVariants: variants });
    },

    setReasoningVariant(variant) {
      try {
        if (variant) localStorage.setItem(REASONING_KEY, variant);
        else localStorage.removeItem(REASONING_KEY);
      } catch {
        // Without storage the choice lasts as long as the window.
      }
      set({ reasoningVariant: variant });
    },

    setJobAgent(key, agent) {
      const jobs = { ...get().sessionJobAgents };
      if (agent) jobs[key] = agent;
      else delete jobs[key];
      set({ sessionJobAgents: jobs });
    },

    async compactContext(sessionId) {
      const client = getClient();
      if (!client) throw new Error('Not connected to the OpenCode runtime.');
      if (bindingOf(sessionId)) {
        throw new Error(unsupportedBy(await agentNameOf(sessionId), 'compact'));
      }
      if (get().compacting[sessionId]) return;
      // Refusals and failures are told as toasts of their own: the summary runs in the
      // background of the conversation, and its end comes as an event, not as this call's answer.
      if (isRunning(sessionId) || get().sendingSessions[sessionId]) {
        toast.error(tr('common:runtime.compact.busy'));
        return;
      }
      set({ compacting: { ...get().compacting, [sessionId]: true } });
      try {
        // The summary is written by the model the conversation's next turn would use.
        await client.compactSession(sessionId, modelOf(sessionId) ?? undefined);
      } catch (error) {
        if (error instanceof Error && error.message === COMPACT_UNAVAILABLE) toast.error(tr('session:lc.engine.compactUnavailable'));
        else toast.error(tr('common:runtime.compact.error', { error: errorText(error) }));
      } finally {
        const compacting = { ...get().compacting };
        delete compacting[sessionId];
        set({ compacting });
      }
    },

    async refreshSessions() {
      const client = getClient();
      if (!client) return;
      const mine = ++refreshCounter;
      set({ sessionsStatus: get().sessionsStatus === 'ready' ? 'ready' : 'loading' });
      try {
        const rows = await client.listSessions();
        if (mine !== refreshCounter) return;
        // The engine connection changed while the list was asked (a draft moved it to its
        // folder): the answer belongs to the old one, and the new one is asked instead.
        if (getClient() !== client) return void get().refreshSessions();
        if (refreshRetry) clearTimeout(refreshRetry.timer);
        refreshRetry = null;
        for (const [id, tries] of unlisted) {
          if (rows.some((r) => r.id === id) || tries >= UNLISTED_TRIES) unlisted.delete(id);
          else unlisted.set(id, tries + 1);
        }
        if (unlisted.size > 0) {
          const attempt = Math.max(...unlisted.values()) - 1;
          refreshRetry = {
            attempt,
            timer: setTimeout(
              () => {
                if (getClient() === client && refreshRetry?.attempt === attempt) void get().refreshSessions();
              },
              REFRESH_RETRY_MS[Math.min(attempt, REFRESH_RETRY_MS.length - 1)],
            ),
          };
        }
        // A failed list's sentence is withdrawn once the engine answers: it was true while
        // the engine was still starting, and is not any more.
        const stale = (listFailure !== null && get().error === listFailure) || isUnreachableText(get().error);
        listFailure = null;
        set({ sessions: withAgentRows(rows), sessionsStatus: 'ready', ...(stale ? { error: null } : {}) });
      } catch (error) {
        if (mine !== refreshCounter) return;
        listFailure = errorText(error);
        set({ sessionsStatus: 'error', error: listFailure });
        const attempt = refreshRetry ? refreshRetry.attempt + 1 : 0;
        if (refreshRetry) clearTimeout(refreshRetry.timer);
        const delay = REFRESH_RETRY_MS[Math.min(attempt, REFRESH_RETRY_MS.length - 1)];
        refreshRetry = {
          attempt,
          timer: setTimeout(() => {
            if (getClient() === client && refreshRetry?.attempt === attempt) void get().refreshSessions();
          }, delay),
        };
      }
    },

    async ensureSessionRow(id) {
      const known = get().sessions.find((s) => s.id === id);
      if (known?.directory) return known;
      const row = await getClient()
        ?.sessionInfo(id)
        .catch(() => null);
      if (!row?.directory) return known ?? null;
      const now = get().sessions.find((s) => s.id === id);
      if (now?.directory) return now;
      set({ sessions: [row, ...get().sessions.filter((s) => s.id !== id)] });
      return row;
    },

    async openSession(id) {
      const mine = ++openCounter;
      set({ currentId: id });
      void markSession(id).catch(() => {});
      const client = getClient();
      if (!client) return;
      void Promise.all([client.listQuestions(), client.listPermissions()])
        .then(([questions, permissions]) => {
          if (mine !== openCounter) return;
          const q = { ...get().questions };
          for (const r of questions) q[r.id] = { type: 'question.asked', sessionId: r.sessionID, requestId: r.id, questions: r.questions };
          const p = { ...get().permissions };
          for (const r of permissions) {
            // The live event carries more than the listing (the command, whether "always" is
            // offered); an entry it already made is kept, and a listed shell request follows
            // the event's rule.
            if (p[r.id]) continue;
            const shell = r.action === 'bash' && r.resources.length > 0;
            p[r.id] = {
              type: 'permission.asked',
              sessionId: r.sessionID,
              requestId: r.id,
              action: r.action,
              resources: r.resources,
              ...(shell ? { command: r.resources.join('\n'), always: false } : {}),
            };
          }
          set({ questions: q, permissions: p });
        })
        .catch(() => {});
      if (!thread(id).loaded || thread(id).historyError) await get().loadHistory(id);
    },

    async recoverAcpSession(id, agentId) {
      const binding = bindingOf(id);
      const agents = conversationPorts();
      if (!binding || agents.agentAvailable(binding.agentId)) return false;
      const refuse = (text: string) => (set({ error: text }), false);
      if (recovering.has(id) || isRunning(id) || get().sendingSessions[id] || get().acpSelecting[id] || get().pendingAcpSettings[id]) {
        return refuse("Wait for this conversation's pending operation before reconnecting its account.");
      }
      const workspace = workspaceFolder();
      if (!workspace) return refuse('Open a workspace before reconnecting this conversation.');
      recovering.add(id);
      try {
        // The picked agent must hold this very conversation, started in the same folder:
        // binding it to an agent that merely shares the id would mix two histories.
        const runtime = await agents.startAgent(agentId);
        const row = (await runtime.listSessions()).find((r) => r.id === id);
        if (!row) return refuse('This agent could not find the saved conversation and its original folder. Choose its original agent/account.');
        const trim = (path: string) => withoutTrailingSlash(path);
        if (trim(row.directory) !== trim(binding.directory ?? workspace)) {
          return refuse("This agent's conversation belongs to another folder. Choose its original agent/account.");
        }
        changeBinding(id, { agentId });
        set({ error: null });
        setThread(id, { ...thread(id), loaded: false, historyError: undefined });
        await get().loadHistory(id);
        const after = thread(id);
        return after.loaded && !after.historyError;
      } catch (error) {
        return refuse(errorText(error));
      } finally {
        recovering.delete(id);
      }
    },

    async loadHistory(id) {
      // An outside agent's conversation is not in the engine: its thread comes from what
      // this window holds of it (its own turns or the host's journal), else from what the
      // agent replays of it.
      const binding = bindingOf(id);
      const client = getClient();
      if (!binding && !client) return;
      try {
        if (binding) {
          const agent = await agentRuntimeOf(id);
          const messages = agent ? await agent.getMessages(id, binding.directory) : [];
          const t = thread(id);
          if (messages.length) setThread(id, historyToThread(messages, [], new Set(), texts()));
          else setThread(id, { ...t, loaded: true, historyError: undefined });
          return;
        }
        if (!client) return;
        const messages = await client.getMessages(id);
        const commands = useEngineStore.getState().catalog.commands.map((c) => ({ name: c.name, template: (c as { template?: string }).template }));
        setThread(id, historyToThread(messages, commands, new Set(), texts()));
        // Lab exhaustive searches of this conversation are followed again.
        void sweepModule()
          .then((m) => m.restoreSweeps(id, messages))
          .catch(() => {});
        const last = messages[messages.length - 1];
        const started = useEngineStore.getState().runtimeStartedAt;
        if (last?.role === 'assistant' && last.completed === undefined && !last.error && last.created >= started) setRunning(id, true);
      } catch (error) {
        const reason = errorText(error);
        const t = thread(id);
        setThread(id, {
          ...t,
          blocks: [
            ...t.blocks.filter((b) => !(b.kind === 'status-line' && b.retry)),
            { kind: 'status-line', text: `Failed to load messages: ${reason}`, tone: 'error', retry: true },
          ],
          historyError: reason,
        });
      }
    },

    async reconcileRunning() {
      const client = getClient();
      if (!client) return;
      for (const id of Object.keys(useEngineStore.getState().runningSessions)) {
        if (get().sendingSessions[id]) continue;
        try {
          const messages = await client.getMessages(id);
          const last = messages[messages.length - 1];
          if (last?.role === 'assistant' && last.completed !== undefined) {
            debugLog(`reconcile: missed idle for ${id} — unlocking`);
            setRunning(id, false);
            setThread(id, historyToThread(messages, [], new Set(), texts()));
          }
        } catch {
          // The next reconcile tries again.
        }
      }
    },

    async renameSession(id, title) {
      const row = sessionRow(id);
      const trimmed = title.trim();
      if (!row || !trimmed || row.title === trimmed) return;
      if (bindingOf(id)) changeBinding(id, { title: trimmed, titleEdited: true });
      else await getClient()?.renameSession(id, trimmed);
      set({ sessions: get().sessions.map((s) => (s.id === id ? { ...s, title: trimmed } : s)) });
    },

    async deleteSession(id) {
      unlisted.delete(id);
      if (delivering.has(id)) throw new Error('Stop the queued turn before removing this conversation.');
      const binding = bindingOf(id);
      if (binding) {
        await deleteAgentConversation(id, binding);
        return;
      }
      const client = getClient();
      if (!client) throw new Error('Not connected to the OpenCode runtime.');
      // Removing the conversation would drop its delegated tasks and queued instructions
      // without a word; the person decides about them first.
      get().pausePromptQueue(id);
      await get().loadQueuedPrompts(true);
      if (get().agentTasks.some((t) => t.parentSessionId === id && taskActive(t))) throw new Error('Stop delegated tasks before removing their conversation.');
      if ((get().queuedPrompts[id] ?? []).length > 0) throw new Error(tr('session:composer.queue.deleteBlocked'));
      await queueRequest({ type: 'deleteSession', sessionId: id }).catch((error) => debugLog(`queue: ${errorText(error)}`));
      await client.deleteSession(id);
      const threads = { ...get().threads };
      delete threads[id];
      set({ sessions: get().sessions.filter((s) => s.id !== id), threads, currentId: get().currentId === id ? null : get().currentId });
    },

    async setSessionArchived(id, on) {
      if (bindingOf(id)) changeBinding(id, { archived: on ? Date.now() : undefined });
      else await getClient()?.setSessionArchived(id, on);
      if (on) set({ sessions: get().sessions.filter((s) => s.id !== id) });
      else await get().refreshSessions();
    },

    async answerQuestion(requestId, answers) {
      const client = requestClient(requestId, get().questions[requestId]?.sessionId);
      const questions = { ...get().questions };
      delete questions[requestId];
      set({ questions });
      requestClients.delete(requestId);
      try {
        if (!client) throw new Error('Not connected to the OpenCode runtime.');
        await client.answerQuestion(requestId, answers);
      } catch (error) {
        debugLog(`question ${requestId}: the answer FAILED: ${errorText(error)}`);
        set({ error: errorText(error) });
      }
    },

    async rejectQuestion(requestId) {
      const client = requestClient(requestId, get().questions[requestId]?.sessionId);
      const questions = { ...get().questions };
      delete questions[requestId];
      set({ questions });
      requestClients.delete(requestId);
      try {
        await client?.rejectQuestion(requestId);
      } catch (error) {
        set({ error: errorText(error) });
      }
    },

    // Answers every open request of the same conversation that asks the same thing.
    async replyPermission(requestId, decision) {
      const first = get().permissions[requestId];
      const same = first
        ? Object.values(get().permissions).filter(
            (p) =>
              p.sessionId === first.sessionId &&
              p.action === first.action &&
              p.command === first.command &&
              JSON.stringify(p.resources) === JSON.stringify(first.resources),
          )
        : [];
      const ids = same.length ? same.map((p) => p.requestId) : [requestId];
      const permissions = { ...get().permissions };
      for (const r of ids) delete permissions[r];
      set({ permissions });
      const owner = first ? await agentRuntimeOf(first.sessionId) : undefined;
      let replied = false;
      for (const r of ids) {
        try {
          if (owner) await owner.replyPermission(r, decision);
          else await requestClient(r, first?.sessionId)?.replyPermission(r, decision);
          replied = true;
        } catch (error) {
          if ((error as { status?: number }).status !== 404) set({ error: errorText(error) });
        }
      }
      if (replied && decision === 'reject' && !owner && first) void settleRejectedTurn(first.sessionId);
    },

    async sendPrompt(text, sessionId, options = {}) {
      let client = getClient();
      const key = sessionId ?? options.draftKey ?? DRAFT_KEY;
      const result: SendResult = { sessionId, attempted: false, confirmed: false };
      if (!client || useEngineStore.getState().status !== 'ready') {
        set({ error: 'Not connected to the OpenCode runtime.' });
        return result;
      }
      if (sessionId && delivering.has(sessionId) && !options.claim) {
        set({ error: 'A queued instruction is being sent to this conversation.' });
        return result;
      }
      // Conversations on outside agents: their binding names the agent; a draft's chosen agent
      // decides where its first prompt creates the conversation.
      const binding = sessionId ? bindingOf(sessionId) : null;
      const agentId = binding?.agentId ?? (sessionId ? null : (get().draftAgents[key] ?? null));
      if (agentId) {
        const refusal = options.help ? "Help runs on Quamor's own engine only. No message was sent." : agentRefusal(key, binding, !!options.claim);
        if (refusal) {
          set({ error: refusal });
          return result;
        }
      }
      if (get().sendingSessions[key]) return result;
      // The lab project of the conversation, read while a draft still names its folder.
      const labProject = cloudInUse() ? askPorts().labProject(key) : undefined;
      set({ sendingSessions: { ...get().sendingSessions, [key]: true } });
      useEngineStore.setState({ sending: true });
      // The message id is chosen once, before the first attempt: a resend after a lost
      // answer carries the same id, and the engine admits a repeated id only once.
      const messageID = messageId();
      const userBlock = { kind: 'user' as const, text, messageID, created: Date.now(), ...(options.work ? { exhaustive: true } : {}) };
      const t0 = thread(key);
      setThread(key, { ...t0, blocks: [...t0.blocks, userBlock], loaded: true });
      let id = sessionId;
      try {
        if (!id) {
          if (!options.help) client = await draftClient(key, client);
          id = agentId ? await createAgentSession(agentId, key, text) : await createSession(client, options.help ? { help: true } : undefined);
          result.sessionId = id;
          options.help?.created?.(id);
          const folder = workspaceFolder();
          if (!agentId && folder) createdIn.set(id, folder);
          if (!agentId && !options.help) unlisted.set(id, 0);
          const moved = thread(key);
          const threads = { ...get().threads, [id]: moved };
          delete threads[key];
          const ask = key.startsWith(ASK_DRAFT_PREFIX);
          set({ threads, currentId: !ask && !options.help && (get().currentId === null || get().currentId === key) ? id : get().currentId });
          const sending = { ...get().sendingSessions, [id]: true };
          delete sending[key];
          const drafts = { ...get().draftWorkspaces };
          delete drafts[key];
          const draftAgents = { ...get().draftAgents };
          delete draftAgents[key];
          const jobs = { ...get().sessionJobAgents };
          if (jobs[key]) jobs[id] = jobs[key];
          delete jobs[key];
          // The model chosen in the draft is the new conversation's.
          const models = { ...get().sessionModels };
          if (models[key]) models[id] = models[key];
          delete models[key];
          set({ sendingSessions: sending, draftWorkspaces: drafts, draftAgents, sessionJobAgents: jobs, sessionModels: models });
        }
        const model = agentId || options.help?.ownModel ? null : modelOf(id);
        if (model) await client.bindModel(id, model, variantOf(id, model));
        // The conversation's role on the engine (the knowledge agent of a question to a
        // biome, say) answers the turn, unless the caller asked for the plain agent.
        const job = agentId || options.skipJobAgent ? null : options.help ? 'help' : get().sessionJobAgents[id];
        if (job) await client.bindAgent(id, job);
        set({ interrupted: { ...get().interrupted, [id]: false }, failed: { ...get().failed, [id]: false } });
        if (labProject !== undefined) {
          // The cloud learns which lab project the turn belongs to; its failure never stops the turn.
          const target = id;
          void quamorSetLabProject(target, labProject ?? '__none__').catch((error) => debugLog(`lab project of ${target} not stored: ${errorText(error)}`));
        }
        stallStates.set(id, startStall(Date.now()));
        gapsAtTurnStart.set(id, streamGapCount());
        endedInGap.delete(id);
        endedDuringSend.delete(id);
        streamedDuringSend.delete(id);
        const started = Date.now();
        firstTokenWait.set(id, started);
        debugLog(`turn → ${id}`);
        debugLog(`send POST → ${id} (streams=1)`);
        if (options.work) {
          // A command turn runs its own requests; the conversation runs until they end.
          setRunning(id, true);
          try {
            result.attempted = true;
            await options.work(id, messageID);
          } finally {
            setRunning(id, false);
          }
          result.confirmed = true;
          return result;
        }
        if (agentId) {
          // An agent's prompt is one line to the host: once written it may have started, so
          // it is never written twice.
          const task = binding?.taskId ? get().agentTasks.find((t) => t.id === binding.taskId) : undefined;
          await conversationPorts().sendToAgent({
            sessionId: id,
            text,
            messageID,
            claim: options.claim,
            task: task
              ? {
                  id: task.id,
                  automatic: task.automatic,
                  readOnly: task.readOnly,
                  access: task.access,
                  modelConfig: task.modelConfig,
                  childSessionId: task.childSessionId,
                  accountId: task.accountId,
                  directory: task.directory,
                }
              : undefined,
            writing: async () => {
              if (options.signal?.aborted) throw new Error('The send was cancelled. No message was sent.');
              if (options.claim) await assertClaimHeld(id!, options.claim);
              result.attempted = true;
            },
          });
        } else {
          const claim = options.claim;
          const target = id;
          // A queue delivery checks its claim after the client's waits, as the request leaves.
          const beforeSend = claim ? () => assertClaimHeld(target, claim) : undefined;
          if (!claim) result.attempted = true;
          try {
            await client.sendPrompt(id, text, {
              messageID,
              signal: options.signal,
              systemContext: options.help?.context,
              folder: folderOf(id),
              beforeSend: async () => {
                await beforeSend?.();
                result.attempted = true;
              },
            });
          } catch (first) {
            if (options.claim || options.signal?.aborted) throw first;
            await wait(SEND_RETRY_MS);
            await client.sendPrompt(id, text, { messageID, signal: options.signal, systemContext: options.help?.context, folder: folderOf(id) });
          }
        }
        result.confirmed = true;
        debugLog(`send POST ok ${id} ${Date.now() - started}ms`);
        if (!endedDuringSend.has(id)) setRunning(id, true);
        return result;
      } catch (error) {
        const target = id ?? key;
        if (options.signal?.aborted) {
          const t = thread(target);
          setThread(target, { ...t, blocks: t.blocks.filter((b) => b !== userBlock) });
          return result;
        }
        if (id && streamedDuringSend.has(id) && !endedDuringSend.has(id)) {
          // The turn is visibly running although its request failed.
          debugLog(`turn POST dropped mid-turn, still running → ${id}`);
          setRunning(id, true);
          return result;
        }
        const reason = errorText(error);
        debugLog(`turn FAILED: ${reason}`);
        set({ error: reason });
        appendStatus(target, `Send failed: ${reason}`);
        return result;
      } finally {
        const sending = { ...get().sendingSessions };
        delete sending[key];
        if (id) delete sending[id];
        set({ sendingSessions: sending });
        useEngineStore.setState({ sending: Object.keys(sending).length > 0 });
      }
    },

    async steerPrompt(sessionId, text) {
      const client = getClient();
      const canSteer =
        client &&
        useEngineStore.getState().status === 'ready' &&
        isRunning(sessionId) &&
        !get().sendingSessions[sessionId] &&
        !get().shellTurns[sessionId] &&
        !get().interrupted[sessionId] &&
        !get().failed[sessionId];
      if (!canSteer) {
        await get().enqueuePrompt(sessionId, text, true);
        return;
      }
      const id = messageId();
      try {
        await client.steerPrompt(sessionId, text, id);
        const t = thread(sessionId);
        if (!t.blocks.some((b) => b.kind === 'user' && b.messageID === id)) {
          setThread(sessionId, { ...t, blocks: [...t.blocks, { kind: 'user', text, messageID: id, created: Date.now() }] });
        }
      } catch {
        set({ error: tr('session:composer.queue.unknownHelp') });
      }
    },

    // Stops the conversation and everything it started: its sub-conversations and delegated
    // children have their queues paused as well, so none of them picks up the next item.
    async interrupt(sessionId) {
      const family = [sessionId, ...descendants(sessionId)];
      const marks = { ...get().interrupted };
      for (const id of family) {
        get().pausePromptQueue(id);
        marks[id] = true;
      }
      set({ interrupted: marks, agentTasksRunning: { ...get().agentTasksRunning, [sessionId]: false } });
      try {
        if (hostCaps.desktop && get().agentTasks.some((t) => t.parentSessionId === sessionId && taskActive(t))) {
          await queueRequest({ type: 'agentTask', request: { type: 'cancel', sessionId } });
        }
        const agent = await agentRuntimeOf(sessionId);
        if (agent) await agent.abortSession(sessionId);
        else await getClient()?.abortSession(sessionId);
      } catch (error) {
        const undo = { ...get().interrupted };
        for (const id of family) undo[id] = false;
        set({ interrupted: undo, error: errorText(error) });
        return;
      }
      const inFamily = new Set(family);
      for (const id of family) setRunning(id, false);
      const shell = Object.fromEntries(Object.entries(get().shellTurns).filter(([id]) => !inFamily.has(id)));
      const questions = Object.fromEntries(Object.entries(get().questions).filter(([, q]) => !inFamily.has(q.sessionId)));
      const permissions = Object.fromEntries(Object.entries(get().permissions).filter(([, p]) => !inFamily.has(p.sessionId)));
      set({ questions, permissions, shellTurns: shell });
      for (const id of family) {
        const t = thread(id);
        const blocks = t.blocks.map((b) =>
          b.kind === 'tool-call' && (b.status === 'running' || b.status === 'waiting-approval') ? { ...b, status: 'pending' as const } : b,
        );
        const mark = { kind: 'status-line' as const, text: tr('session:statusLine.interrupted'), tone: 'error' as const };
        const last = blocks[blocks.length - 1];
        if (id !== sessionId) setThread(id, { ...t, blocks });
        // The engine may end the aborted turn before its abort is answered: the "done" it
        // folded in then is the stop, and reads as one.
        else if (last?.kind === 'status-line' && last.tone === 'done') setThread(id, { ...t, blocks: [...blocks.slice(0, -1), mark] });
        else if (!turnIsOver({ ...t, blocks })) setThread(id, { ...t, blocks: [...blocks, mark] });
        else setThread(id, { ...t, blocks });
      }
    },

    async revertMessage(sessionId, messageID) {
      // Outside agents keep their own history and offer no way to roll it back.
      if (bindingOf(sessionId)) {
        set({ error: unsupportedBy(await agentNameOf(sessionId), 'revert') });
        return false;
      }
      if (isRunning(sessionId)) await get().interrupt(sessionId);
      const client = getClient();
      if (!client) {
        set({ error: 'Not connected to the OpenCode runtime.' });
        return false;
      }
      let kept = false;
      const failure = await revertWithRetries(async () => void ({ kept } = await client.revert(sessionId, messageID)), wait);
      if (failure !== null) {
        set({ error: errorText(failure) || 'Failed to revert the message.' });
        return false;
      }
      // The conversation's first message stays in the engine: the thread keeps it too.
      setThread(sessionId, cutBeforeMessage(thread(sessionId), messageID, kept));
      return true;
    },

    async editMessage(sessionId, text, messageID) {
      if (!(await get().revertMessage(sessionId, messageID))) return false;
      // A failed send leaves its own status line in the thread.
      return (await get().sendPrompt(text, sessionId)).attempted;
    },

    reviewBusy: false,
    recheckReview(sessionId, findings) {
      if (get().reviewBusy || reviewRunning() || findings.length === 0) return false;
      waitingReviews.set(sessionId, new Set());
      recheckPrompts.set(sessionId, recheckPrompt(findings));
      markReview(sessionId, 'queued');
      void startNextReview();
      return true;
    },

    loadQueuedPrompts(force = false) {
      if (queueLoad) {
        if (!force) return queueLoad;
        // A forced call wants a snapshot read after it was made: one more load follows the
        // running one, shared by every forced call made meanwhile.
        queueReload ??= queueLoad.then(() => {
          queueReload = null;
          return get().loadQueuedPrompts();
        });
        return queueReload;
      }
      queueLoad = readQueue().finally(() => {
        queueLoad = null;
      });
      return queueLoad;
    },

    folderOf,

    async enqueuePrompt(sessionId, text, force = false) {
      const directory = folderOf(sessionId) ?? '';
      if (!text.trim() || !directory) return;
      const bytes = new Uint8Array(16);
      crypto.getRandomValues(bytes);
      const id = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
      const hadItems = (get().queuedPrompts[sessionId] ?? []).length > 0;
      // A turn that ends while the instruction is being added still counts as running: the
      // instruction was meant to follow it, and is then delivered at once below.
      const wasBusy = isRunning(sessionId) || !!get().sendingSessions[sessionId];
      // An outside agent's host delivers an item only to the agent it names, so a conversation
      // bound to one queues under that agent; the engine's items name none.
      const agentId = bindingOf(sessionId)?.agentId ?? null;
      await queueRequest({ type: 'add', instruction: { id, sessionId, agentId, directory, text, attachments: [] } });
      await get().loadQueuedPrompts(true);
      const busy = isRunning(sessionId) || !!get().sendingSessions[sessionId];
      if ((wasBusy || busy || force) && !hadItems && !get().interrupted[sessionId] && !get().failed[sessionId]) {
        set({ queueRunning: { ...get().queueRunning, [sessionId]: true } });
      }
      if (!busy) void get().deliverQueued(sessionId);
    },

    pausePromptQueue(sessionId) {
      set({ queueRunning: { ...get().queueRunning, [sessionId]: false }, agentTasksRunning: { ...get().agentTasksRunning, [sessionId]: false } });
    },

    async resumePromptQueue(sessionId) {
      set({ interrupted: { ...get().interrupted, [sessionId]: false }, failed: { ...get().failed, [sessionId]: false } });
      await get().loadQueuedPrompts(true);
      if (get().queuedPrompts[sessionId]?.[0]?.state === 'queued') {
        set({ queueRunning: { ...get().queueRunning, [sessionId]: true } });
        await get().deliverQueued(sessionId);
      }
    },

    // Delivers the conversation's first queued instruction when nothing else happens there.
    // An instruction whose prompt request was written but not confirmed is settled
    // "unknown" and never sent again on its own: the engine may have started it.
    async deliverQueued(sessionId) {
      const first = get().queuedPrompts[sessionId]?.[0];
      const ready =
        get().queueRunning[sessionId] &&
        first?.state === 'queued' &&
        !delivering.has(sessionId) &&
        useEngineStore.getState().status === 'ready' &&
        !isRunning(sessionId) &&
        !get().sendingSessions[sessionId] &&
        !get().acpSelecting[sessionId] &&
        !Object.values(get().questions).some((q) => q.sessionId === sessionId) &&
        !Object.values(get().permissions).some((p) => p.sessionId === sessionId);
      if (!ready || !first) return null;
      delivering.add(sessionId);
      let outcome: DeliveryOutcome = 'failed';
      try {
        const snapshot = await queueRequest<{ claimed?: QueueItem | null }>({
          type: 'claim',
          id: first.id,
          sessionId,
          ...(first.agentId ? { agentId: first.agentId } : {}),
          directory: first.directory,
        });
        const attempt = snapshot.claimed?.attempt;
        if (typeof attempt !== 'string' || attempt === '') throw new Error("The host did not confirm this instruction's claim");
        const sent = await get().sendPrompt(first.text, sessionId, { claim: { id: first.id, attempt } });
        const stopped = get().interrupted[sessionId] || get().failed[sessionId];
        outcome = sent.confirmed && !stopped ? 'delivered' : sent.attempted ? 'unknown' : 'failed';
        // An outside agent's prompt line carries the claim's receipt, and the host settles the
        // item when the turn ends, with the turn's text as a delegated task's result; this
        // send returned once the line was written. Settling here would end a task before its
        // child answered, so only an item the host has not settled and no running turn holds
        // is settled from here.
        let hostSettles = false;
        if (first.agentId && sent.attempted) {
          const snapshot = await queueRequest<{ items?: QueueItem[] }>({ type: 'list' });
          const now = (snapshot.items ?? []).find((i) => i.id === first.id);
          // Settled by the host already (gone once delivered), or still held by its turn.
          hostSettles = !now || now.state !== 'dispatching' || isRunning(sessionId);
          if (hostSettles && now) get().pausePromptQueue(sessionId);
        }
        if (!hostSettles) {
          const error =
            outcome === 'unknown' ? tr('session:composer.queue.unknownHelp') : outcome === 'failed' ? tr('session:composer.queue.notSent') : undefined;
          await queueRequest({ type: 'settle', id: first.id, attempt, state: outcome, ...(error ? { error } : {}) });
          if (outcome !== 'delivered') get().pausePromptQueue(sessionId);
        }
      } catch (error) {
        get().pausePromptQueue(sessionId);
        set({ queueError: errorText(error) });
      } finally {
        delivering.delete(sessionId);
      }
      await get().loadQueuedPrompts(true);
      return outcome;
    },

    // One loop per parent starts its queued delegated tasks; afterwards the children whose
    // first item is their task's prompt, and a parent holding a result, get delivery on.
    async runAgentTasks(parentId) {
      const ports = delegationPorts;
      if (!get().agentTasksRunning[parentId] || get().queueError || useEngineStore.getState().status !== 'ready') return;
      const taskPorts = ports && {
        ...ports,
        taskRequest: (request: Record<string, unknown> & { type: string }) => queueRequest<TaskSnapshot>({ type: 'agentTask', request }),
        delegationRunning: (id: string) => get().agentTasksRunning[id] === true,
      };
      // A loop already running for this parent only looks once more; reloading here would
      // start another reload and another call for as long as that loop runs.
      if (taskPorts && delegationLoopRunning(parentId)) {
        void runDelegation(parentId, get().agentTasks, taskPorts);
        return;
      }
      try {
        if (!taskPorts) throw new Error('Delegated tasks need the desktop app.');
        await runDelegation(parentId, get().agentTasks, taskPorts);
        await get().loadQueuedPrompts(true);
        const first = (id: string) => get().queuedPrompts[id]?.[0];
        const childTask = (id: string) => get().agentTasks.find((t) => t.childSessionId === id)?.id;
        for (const id of deliveryTargets(parentId, get().agentTasks, first, childTask)) {
          set({ queueRunning: { ...get().queueRunning, [id]: true } });
          void get().deliverQueued(id);
        }
      } catch (error) {
        get().pausePromptQueue(parentId);
        set({ queueError: errorText(error) });
      }
    },

    async resolveAgentTask(taskId, selection) {
      if (!hostCaps.desktop) throw new Error('Delegation proposals are available on the desktop only.');
      const proposed = get().agentTasks.find((t) => t.id === taskId);
      const parentId = proposed?.parentSessionId;
      if (!proposed || proposed.state !== 'proposed' || !parentId || !sessionRow(parentId) || sessionRow(parentId)?.directory !== proposed.directory) {
        throw new Error('This proposal is no longer awaiting approval in this conversation.');
      }
      if (selection && !delegationPorts?.accountRegistered(selection.accountId)) {
        throw new Error('The selected account is unavailable. Reconnect it or customize this proposal.');
      }
      if (sessionRow(parentId)?.directory !== proposed.directory) {
        throw new Error("The proposal's conversation changed. No delegated task was started.");
      }
      try {
        const answer = await queueRequest<TaskSnapshot>({
          type: 'agentTask',
          request: {
            type: 'resolve',
            taskId,
            parentSessionId: parentId,
            parentAccountId: proposed.parentAccountId ?? null,
            directory: proposed.directory,
            selection,
          },
        });
        await get().loadQueuedPrompts(true);
        const state = answer.task?.state;
        if (state === 'queued' || state === 'cancelled') {
          set({ agentTasksRunning: { ...get().agentTasksRunning, [parentId]: true } });
          await get().runAgentTasks(parentId);
        }
      } catch (error) {
        get().pausePromptQueue(parentId);
        await get().loadQueuedPrompts(true);
        throw error;
      }
    },

    async resumeAgentTasks(parentId) {
      set({ queueError: null, agentTasksRunning: { ...get().agentTasksRunning, [parentId]: true } });
      await get().loadQueuedPrompts(true);
      await get().runAgentTasks(parentId);
    },

    sendKnowledge(text, sessionId, draftKey = DRAFT_KEY) {
      return sendKnowledge(askPorts(), text, sessionId, draftKey);
    },

    sendExhaustive(text, sessionId, draftKey = DRAFT_KEY) {
      return sendExhaustive(askPorts(), text, sessionId, draftKey);
    },

    canAskBrain() {
      const cloud = useCloudStore.getState();
      const knowledge = useEngineStore.getState().catalog.agents.some((a) => a.id === 'knowledge');
      return hostCaps.desktopWindow && cloud.status === 'signedIn' && !cloud.signingOut && knowledge;
    },

    // A question to a biome's documents starts a conversation of the knowledge agent in the
    // biome's folder, with the model of the conversation it was asked from.
    async askBrain(text, biome, sourceSessionId) {
      if (!get().canAskBrain()) return;
      const key = `${ASK_DRAFT_PREFIX}${biome.id}`;
      get().aimDraft(key, biome.path);
      get().setJobAgent(key, 'knowledge');
      const source = sourceSessionId && !bindingOf(sourceSessionId) ? get().sessionModels[sourceSessionId] : undefined;
      const models = { ...get().sessionModels };
      if (source) models[key] = source;
      else delete models[key];
      set({ sessionModels: models });
      await get().sendPrompt(text, null, { draftKey: key });
    },
  };

  // Cloud use in the desktop window with a signed-in account.
  function cloudInUse(): boolean {
    const cloud = useCloudStore.getState();
    return hostCaps.desktopWindow && cloud.cloudEnabled === true && cloud.status === 'signedIn' && !cloud.signingOut;
  }

  // The lab questions' view of this store, the engine and the cloud.
  function askPorts(): AskPorts {
    const folderOf = (key: string) => sessionRow(key)?.directory ?? bindingOf(key)?.directory ?? get().draftWorkspaces[key] ?? null;
    const outside = (key: string) => !!bindingOf(key) || !!get().draftAgents[key];
    return {
      signedIn: () => {
        const cloud = useCloudStore.getState();
        return cloud.status === 'signedIn' && !cloud.signingOut;
      },
      generation: () => useCloudStore.getState().cloudGeneration,
      outsideAgent: outside,
      labProject: (key) => {
        const lab = useLabProjects.getState();
        if (lab.status === 'idle') void lab.load();
        return labProjectOf(folderOf(key), get().projects, useLabProjects.getState());
      },
      model: (key) => (outside(key) ? null : modelOf(key)),
      route: (question, model) => quamorKnowledgeRoute(question, model),
      prepare: (question, projectId, model) => quamorSweepPrepare(question, projectId, model),
      reloadLabProjects: () => void useLabProjects.getState().load(true),
      setSending: (key, on) => {
        const sending = { ...get().sendingSessions };
        if (on) sending[key] = true;
        else delete sending[key];
        set({ sendingSessions: sending });
      },
      refuse: (_key, message) => set({ error: message }),
      toast: (key) => toast.error(tr(key)),
      log: (line) => debugLog(line),
      sendTurn: (text, sessionId, draftKey, plain) => get().sendPrompt(text, sessionId, { draftKey, ...(plain ? { skipJobAgent: true } : {}) }),
      commandTurn: (text, sessionId, draftKey, work) => get().sendPrompt(text, sessionId, { draftKey, work }),
      storeQuestion: async (id, chosen, text) => {
        const client = getClient();
        if (!client) throw new Error('Not connected to the OpenCode runtime.');
        const stored = await client.sendPrompt(id, text, { messageID: chosen, noReply: true });
        if (stored) return stored;
        const messages = await client.getMessages(id);
        return [...messages].reverse().find((m) => m.role === 'user')?.id ?? null;
      },
      retitle: async (id, title) => {
        const row = sessionRow(id);
        if (row && !DEFAULT_TITLE.test(row.title ?? '')) return;
        await getClient()?.renameSession(id, title);
        set({ sessions: get().sessions.map((x) => (x.id === id ? { ...x, title } : x)) });
      },
      storePart: async (id, messageId, partId, text) => {
        const client = getClient();
        if (!client) throw new Error('Not connected to the OpenCode runtime.');
        await client.appendTextPart(id, messageId, text, partId, 'exhaustive-search');
      },
      showRun: (id, messageId, run) => setThread(id, withExhaustiveRun(thread(id), messageId, run)),
      track: (id, messageId, sweepId, phase, plan) => {
        void sweepModule().then((m) => m.sweeps.track(id, messageId, sweepId, phase, plan));
      },
    };
  }

  // The sweep trackers live in their own module, loaded with the first question; the
  // answers they produce are shown in this store's threads.
  function sweepModule() {
    return import('./sync/sweepStore').then((m) => {
      m.setSweepAnswerView((id, messageId, answer) => setThread(id, withExhaustiveAnswer(thread(id), messageId, answer)));
      return m;
    });
  }

  // Sub-conversations and delegated children, at every depth.
  function descendants(rootId: string): string[] {
    const children = new Map<string, string[]>();
    const add = (parent: string, child: string) => children.set(parent, [...(children.get(parent) ?? []), child]);
    for (const s of get().sessions) if (s.parentId) add(s.parentId, s.id);
    for (const t of get().agentTasks) if (t.childSessionId) add(t.parentSessionId, t.childSessionId);
    const out: string[] = [];
    const seen = new Set([rootId]);
    const walk = (id: string) => {
      for (const c of children.get(id) ?? []) {
        if (seen.has(c)) continue;
        seen.add(c);
        out.push(c);
        walk(c);
      }
    };
    walk(rootId);
    return out;
  }
});

// Changes one saved binding; a field set to undefined is removed.
function changeBinding(id: string, change: Partial<Binding>): void {
  const all = readBindings(localStorage);
  if (!all[id]) return;
  const next = { ...all[id], ...change } as Record<string, unknown>;
  for (const [k, v] of Object.entries(next)) if (v === undefined) delete next[k];
  writeBindings(localStorage, { ...all, [id]: next as unknown as Binding });
}

// The list shows outside agents' conversations beside the engine's: root conversations
// that are not experiment assistants and not archived, newest first.
function withAgentRows(rows: SessionSummary[]): SessionSummary[] {
  let bindings: ReturnType<typeof readBindings> = {};
  try {
    bindings = readBindings(localStorage);
  } catch {
    bindings = {};
  }
  const known = new Set(rows.map((r) => r.id));
  const extra: SessionSummary[] = [];
  for (const [id, b] of Object.entries(bindings)) {
    if (known.has(id) || b.parentSessionId || b.experimentAssistant || b.archived) continue;
    extra.push({
      id,
      title: b.title,
      directory: b.directory ?? '',
      created: b.created ?? 0,
      updated: b.updated ?? b.created ?? 0,
      archived: 0,
      metadata: b.experimentRoot ? { vexa: { experimentRoot: true } } : {},
    });
  }
  if (extra.length === 0) return rows;
  const time = (s: SessionSummary) => s.updated || s.created;
  return [...rows, ...extra].sort((a, b) => time(b) - time(a));
}

export const SILENCE_CHECK_MS = 30000;

// Channel A of the stall guard: every 30 seconds while a turn runs, a conversation silent
// for the configured minutes gets one status line until something happens there again.
export function checkStalls(now = Date.now()): void {
  const store = useRuntimeStore.getState();
  for (const [id, state] of stallStates) {
    const checked = checkSilence(state, store.stallGuard, now);
    stallStates.set(id, checked.state);
    if (!checked.trigger) continue;
    debugLog(`stall guard: ${id} → channel A (A)`);
    notify(tr('session:stall.silentTitle'), store.sessions.find((x) => x.id === id)?.title ?? id);
    const t = store.threads[id] ?? emptyThread();
    useRuntimeStore.setState({
      threads: {
        ...useRuntimeStore.getState().threads,
        [id]: {
          ...t,
          blocks: [
            ...t.blocks,
            { kind: 'status-line', text: tr('session:stall.silentLine', { minutes: store.stallGuard.silenceMinutes }), tone: 'error', stall: { key: 'A' } },
          ],
        },
      },
    });
  }
}

let stallTimer: ReturnType<typeof setInterval> | null = null;
function watchStalls(): void {
  if (stallTimer) return;
  stallTimer = setInterval(() => {
    if (stallStates.size === 0) return;
    checkStalls();
  }, SILENCE_CHECK_MS);
}

// Drops a running conversation's stall state; used when the guard is switched off.
export function clearStallStates(): void {
  stallStates.clear();
}

export function stallStateOf(id: string): StallState | undefined {
  return stallStates.get(id);
}

export type { StallSettings };

let started = false;

// Start-up of the agent side of the interface, once per page: the engine connection,
// then the conversation list and the queue, and the backend events that change them.
export async function startConversations(): Promise<void> {
  if (started) return;
  started = true;
  const { listenEvent } = await import('../bridge/events');
  void listenEvent('gateway:sessions-changed', () => void useRuntimeStore.getState().refreshSessions()).catch(() => {});
  void listenEvent('acp-tasks-changed', () => void useRuntimeStore.getState().loadQueuedPrompts(true)).catch(() => {});
  watchStalls();
  setDelegationPorts(conversationPorts().delegationHost());
  await useEngineStore.getState().bootstrap();
  if (useEngineStore.getState().status !== 'ready') return;
  await Promise.all([useRuntimeStore.getState().refreshSessions(), useRuntimeStore.getState().loadQueuedPrompts()]);
  await useRuntimeStore.getState().reconcileRunning();
  if (hostCaps.desktop) {
    void listenEvent<AcpToolResult>('acp-tool-result', (event) => acpToolResult(event.payload)).catch(() => {});
    await reattachOutsideAgents().catch((error) => debugLog(`acp re-attach FAILED: ${errorText(error)}`));
  }
}

interface AcpToolResult {
  key: string;
  tool: string;
  input?: Record<string, unknown>;
  output?: string;
}

// Results the agents' tool server reports: delegation changes the queue; an artifact
// presented during a turn is shown in that conversation like the agent's own tool call.
function acpToolResult(result: AcpToolResult): void {
  const store = useRuntimeStore.getState();
  if (result.tool === 'delegate_agent' || result.tool === 'message_agent') {
    void store.loadQueuedPrompts(true);
    return;
  }
  if (result.tool !== 'present_artifact') return;
  let sessionId: string | null = null;
  try {
    for (const [id, b] of Object.entries(readBindings(localStorage))) if ((b.toolsKey ?? id) === result.key) sessionId = id;
  } catch {
    sessionId = null;
  }
  if (!sessionId || !(isRunning(sessionId) || store.sendingSessions[sessionId])) return;
  feedRuntimeEvent({
    type: 'tool.updated',
    sessionId,
    callId: `quamor:${crypto.randomUUID()}`,
    tool: 'present_artifact',
    status: 'success',
    input: result.input ?? {},
    output: result.output,
  });
}

// Outside agents that kept running while no window was attached are taken up again.
async function reattachOutsideAgents(): Promise<void> {
  const { reattachAgents, desktopReattach } = await import('./acp/reattach');
  await reattachAgents({
    ...desktopReattach(),
    loadQueue: () => useRuntimeStore.getState().loadQueuedPrompts(),
    attach: (agentId) => conversationPorts().attachAgent(agentId),
    thread: (id) => useRuntimeStore.getState().threads[id],
    setThread: (id, t) => useRuntimeStore.setState({ threads: { ...useRuntimeStore.getState().threads, [id]: { ...t, loaded: true } } }),
    hold: (id) => useRuntimeStore.getState().pausePromptQueue(id),
    markRunning: (id) => useEngineStore.setState({ runningSessions: { ...useEngineStore.getState().runningSessions, [id]: true } }),
    texts,
  });
}
