// The conversation store: one thread per conversation folded from the runtime events, the
// open questions and permission requests, and the sending of prompts with interruption and
// the stall guard. Its other concerns are slices of their own, spread into this one store:
// the conversation list (conversation/list), the queue and delegated tasks
// (conversation/delivery), the background review (conversation/backgroundReview), and the
// workspaces, outside-agent settings and side panels.
import { create } from 'zustand';
import { commitWorkspaceSnapshot, markSession, quamorKnowledgeRoute, quamorSweepPrepare, recordProvenance, recordRun, systemNotify } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { bindingOf, readBindings } from './acp/bindings';
import { unsupportedBy } from './acp/refusals';
import { isUnreachableText } from './engine/errors';
import { hostCaps } from '../bridge/host';
import { i18n, tr } from '../i18n';
import { toast } from '../base/toastStore';
import {
  detectRun,
  emptyThread,
  foldEvent,
  historyToThread,
  promptsAfterDone,
  patchRecords,
  toolStatusOf,
  withExhaustiveAnswer,
  withExhaustiveRun,
  type Thread,
  type ThreadTexts,
} from './conversation/thread';
import { useCloudStore } from './cloudStore';
import { sendExhaustive, sendKnowledge, type AskPorts } from './sync/ask';
import { labProjectOf, type SweepAnswer } from './sync/knowledge';
import { useLabProjects } from './sync/labProjects';
import { backgroundReviewSlice, type BackgroundReviewState } from './conversation/backgroundReview';
import { cutBeforeMessage, revertWithRetries } from './conversation/revert';

import { deliverySlice, type DeliveryState } from './conversation/delivery';
import { changeBinding, conversationListSlice, type ConversationListState } from './conversation/list';
import { workspaceSlice, type WorkspaceState } from './conversation/workspaces';
import { agentSettingsSlice, type AgentSettingsState } from './conversation/agentSettings';
import { sidePanelsSlice, type SidePanelsState } from './conversation/sidePanels';
import { TextCoalescer } from './conversation/coalesce';
import { ASK_DRAFT_PREFIX, DRAFT_KEY, sendSlice, type SendActions } from './conversation/send';
import { turnState } from './conversation/turnState';
import { checkSilence, feedStall, type StallSettings, type StallState } from './conversation/stall';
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
  type WriteBlocker,
} from './conversation/switches';
import { COMPACT_UNAVAILABLE, DEFAULT_TITLE, type EngineClient } from './engine/client';
import { interfaceToolName } from './engine/events';
import { messageId } from './engine/ids';
import type { HistoryMessage, RuntimeEvent, SessionSummary } from './engine/types';
import {
  clientFor,
  debugLog,
  followFolder,
  getClient,
  onEngineEvent,
  onStreamRestored,
  releaseTurnClient,
  streamGapCount,
  useEngineStore,
  workspaceFolder,
} from './engineStore';
import { withoutTrailingSlash } from '../base/paths';
import { conversationPorts } from './ports';

export const REASONING_KEY = 'vexa.reasoningVariant.v1';

function readReasoningVariant(): string | null {
  try {
    return globalThis.localStorage?.getItem(REASONING_KEY) || null;
  } catch {
    return null;
  }
}
// How long, and how often, the engine is asked whether a turn whose permission was rejected
// has ended.
const REJECTED_TURN_WATCH_MS = 15000;
const REJECTED_TURN_POLL_MS = 400;
// After a lost stream, how long running turns are watched for an end that fell in the gap.
const STREAM_GAP_WATCH_MS = 10000;
const STREAM_GAP_POLL_MS = 500;
// A turn's end is written to its history after its idle event (a stopped reply's last, for
// one): a read right after that event is made again while it shows the reply unfinished.
const END_READ_TRIES = 8;
const END_READ_MS = 250;
// The engine can hold a read back past the client's time bound while it prepares a folder,
// the same work that ends its streams: a read after a lost stream that it did not answer is
// made again, this often, this long apart.
const GAP_READ_ATTEMPTS = 3;
const GAP_READ_RETRY_MS = 1000;

// A read made after a lost stream: what the stream dropped is only in the engine, so a read
// the engine did not answer is made again before it counts as failed. Other errors fail at
// once.
async function readAfterGap<T>(what: string, read: () => Promise<T>): Promise<T> {
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await read();
    } catch (error) {
      if (attempt >= GAP_READ_ATTEMPTS || !(error instanceof Error && isUnreachableText(error.message))) throw error;
      debugLog(`${what} not read after a lost stream (${error.message}): asking again`);
      await wait(GAP_READ_RETRY_MS);
    }
  }
}
const { endedInGap, createdIn, stallStates, endedDuringSend, streamedDuringSend, firstTokenWait, gapsAtTurnStart, turnPrompts } = turnState;

export type { DeliveryOutcome, QueueItem, TaskSelection } from './conversation/delivery';

export type PermissionRequest = Extract<RuntimeEvent, { type: 'permission.asked' }>;
export type QuestionRequest = Extract<RuntimeEvent, { type: 'question.asked' }>;

export { ASK_DRAFT_PREFIX, DRAFT_KEY, SEND_RETRY_MS, type SendOptions, type SendResult } from './conversation/send';

export interface RuntimeState
  extends WorkspaceState, AgentSettingsState, SidePanelsState, BackgroundReviewState, DeliveryState, ConversationListState, SendActions {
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
  stallGuard: StallSettings;
  // A system notification when a turn ends.
  turnNotify: boolean;
  setTurnNotify(on: boolean): void;
  // Changes some of the guard's settings (numbers clamped into their ranges); switching the
  // guard off removes every stall line.
  setStallGuard(partial: Partial<StallSettings>): void;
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

  openSession(id: string): Promise<void>;
  // `afterEnd`: the engine has just said the turn is over, and the read waits a little for
  // the history to show it.
  loadHistory(id: string, afterEnd?: boolean): Promise<void>;
  reconcileRunning(): Promise<void>;
  answerQuestion(requestId: string, answers: string[][]): Promise<void>;
  rejectQuestion(requestId: string): Promise<void>;
  replyPermission(requestId: string, decision: 'once' | 'always' | 'reject'): Promise<void>;
  // Rolls the conversation back to before the user message `messageID` (its file changes
  // too); editing then sends the new text as a new prompt. Both answer whether it worked.
  revertMessage(sessionId: string, messageID: string): Promise<boolean>;
  editMessage(sessionId: string, text: string, messageID: string): Promise<boolean>;
  // Takes an outside agent's conversation whose agent is gone up again on another agent
  // that still holds it; answers whether its history loaded.
  recoverAcpSession(sessionId: string, agentId: string): Promise<boolean>;
  // The folder a conversation works in, as far as this window knows it without asking.
  folderOf(sessionId: string): string | null;
  // Questions to the lab's documents (the composer and the conversation view call these).
  // Both answer the send's result when a turn was sent.
  sendKnowledge(text: string, sessionId: string | null, draftKey?: string): Promise<unknown>;
  sendExhaustive(text: string, sessionId: string | null, draftKey?: string): Promise<unknown>;
  canAskBrain(): boolean;
  // Answers the conversation the question started, or null when none was started.
  askBrain(text: string, biome: { id: string; path: string }, sourceSessionId: string | null): Promise<string | null>;
}

// Asked for at every event of a stream: the words are looked up once for each language.
let threadTexts: { language: string; words: ThreadTexts } | null = null;
const texts = (): ThreadTexts => {
  if (threadTexts && threadTexts.language === i18n.language) return threadTexts.words;
  const words = {
    done: tr('session:statusLine.done'),
    interrupted: tr('session:statusLine.interrupted'),
    unfinished: tr('session:statusLine.unfinished'),
  };
  // Before the catalogues are read the lookups answer their keys; they are asked again.
  if (i18n.isInitialized) threadTexts = { language: i18n.language, words };
  return words;
};

const wait = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

// Whether a history ends with a finished reply: completed, or ended by an error.
const replyFinished = (messages: HistoryMessage[]): boolean => {
  const last = messages.at(-1);
  return last?.role === 'assistant' && (last.completed !== undefined || !!last.error);
};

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
const notifiedPermissions = new OnceSet();
// The folder hold of each conversation followed through `followWorkflowRun`.
const followReleases = new Map<string, () => void>();
// The client whose event stream announced each open question or permission request. The
// engine keeps a folder's requests in that folder's instance, so a reply sent through the
// workspace's client to a request of another folder (a workflow run's) never reaches it.
const requestClients = new Map<string, EngineClient>();
// The requests answered lately: a listing read while one was answered must not show it again.
const resolvedRequests = new Set<string>();
function noteResolved(requestId: string): void {
  resolvedRequests.add(requestId);
  if (resolvedRequests.size > 200) resolvedRequests.delete(resolvedRequests.values().next().value as string);
}
export { AUTO_REVIEW_KEY, TURN_NOTIFY_KEY };

// System notifications never disturb the conversation: a missing service is only logged.
function notify(title: string, body: string): void {
  void systemNotify(title, body).catch((error) => debugLog(`notification: ${errorText(error)}`));
}

let openCounter = 0;
// Conversations being taken up again on another agent.
const recovering = new Set<string>();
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

// The history passes and other followers of finished turns register here.
export function onTurnEnd(listener: (sessionId: string) => void): () => void {
  turnEndListeners.add(listener);
  return () => turnEndListeners.delete(listener);
}

// A thread read from the engine's history, followed by the conversation's latest prompt
// when it was sent while the history was read (a turn read again after a lost stream is
// read while the next prompt goes out): the history does not hold it yet, so its user block
// and all that came after it in the live thread are kept after the history's blocks.
function withLatestPrompt(read: Thread, live: Thread, messages: HistoryMessage[], prompt: string | undefined): Thread {
  if (prompt === undefined || messages.some((m) => m.id === prompt)) return read;
  const at = live.blocks.findIndex((b) => b.kind === 'user' && b.messageID === prompt);
  return at < 0 ? read : { ...read, blocks: [...read.blocks, ...live.blocks.slice(at)] };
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

  const review = backgroundReviewSlice(set, get, { thread, setThread, sessionRow, setRunning });
  const delivery = deliverySlice(set, get, { folderOf, sessionRow, isRunning });
  const list = conversationListSlice(set, get, { sessionRow, isRunning });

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
        review.noteWritten(sessionId, r.path);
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

  // The questions and permission requests the engine holds open, added to the store: on
  // opening a conversation, and after a lost stream, whose gap may have held a request's
  // event; without it the turn would wait for an answer no card asks for. `current` says
  // whether the answer is still wanted when it comes.
  async function readOpenRequests(client: EngineClient, current: () => boolean = () => true, afterGap = false): Promise<void> {
    try {
      const list = () => Promise.all([client.listQuestions(), client.listPermissions()]);
      const [questions, permissions] = await (afterGap ? readAfterGap('open requests', list) : list());
      if (!current()) return;
      const q = { ...get().questions };
      for (const r of questions)
        if (!resolvedRequests.has(r.id)) q[r.id] = { type: 'question.asked', sessionId: r.sessionID, requestId: r.id, questions: r.questions };
      const p = { ...get().permissions };
      for (const r of permissions) {
        // The live event carries more than the listing (the command, whether "always" is
        // offered); an entry it already made is kept, and a listed shell request follows
        // the event's rule.
        if (p[r.id] || resolvedRequests.has(r.id)) continue;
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
    } catch (error) {
      debugLog(`open requests not read: ${errorText(error)}`);
    }
  }

  // The engine's history of a conversation whose turn it shows over, else undefined: the
  // history ends with a finished reply to the turn's own prompt, and the engine, asked after
  // that read, does not list the conversation as running. Neither alone tells. The engine
  // answers a prompt before it takes it (longer while it prepares a new folder, when it
  // also ends its streams), so a turn just sent is for a while neither listed as running
  // nor in the history, whose last message is then the previous turn's finished reply; and
  // between a turn's steps its last reply is finished while it runs on.
  async function historyOfEndedTurn(client: EngineClient, id: string): Promise<HistoryMessage[] | undefined> {
    const messages = await client.getMessages(id);
    if (!replyFinished(messages)) return undefined;
    const prompt = turnPrompts.get(id);
    if (prompt !== undefined && !messages.some((m) => m.role === 'user' && m.id === prompt)) return undefined;
    if ((await client.activeSessions()).has(id)) return undefined;
    return messages;
  }

  // A turn whose idle event fell into a lost stream's gap would run on for ever. Once the
  // stream is open again, the running turns are watched for a while: one the engine shows
  // over (see historyOfEndedTurn) ended in the gap and is taken as ended, and the idle
  // handler reads it again. Outside agents' turns are left out: their stream is the host's,
  // which no lost engine stream touches. The engine lists a conversation as active for a
  // moment after its idle event, and events of a finished turn (its title, its changes)
  // still come after it, so neither one look nor the flow of events tells; a turn that is
  // still active when the watch ends sends its own idle event over the open stream.
  async function settleAfterStreamGap(): Promise<void> {
    const deadline = Date.now() + STREAM_GAP_WATCH_MS;
    for (;;) {
      // Only the engine's own conversations: an outside agent's turn is not the engine's to
      // list, so the engine's silence about it says nothing about its end.
      const running = Object.keys(useEngineStore.getState().runningSessions).filter((id) => isRunning(id) && !bindingOf(id));
      const main = getClient();
      if (running.length === 0 || !main) return;
      try {
        // Each conversation is asked of the client its turns go through: the root family
        // lists only the running turns of the folder it is asked about.
        const clients = new Map<EngineClient, string[]>();
        for (const id of running) {
          const client = clientFor(folderOf(id)) ?? main;
          clients.set(client, [...(clients.get(client) ?? []), id]);
        }
        const ended: string[] = [];
        for (const [client, ids] of clients) {
          const active = await client.activeSessions();
          for (const id of ids) {
            if (active.has(id) || get().sendingSessions[id]) continue;
            if (await historyOfEndedTurn(client, id)) ended.push(id);
          }
        }
        for (const id of ended) {
          if (!isRunning(id) || get().sendingSessions[id]) continue;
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

  // A conversation's history read after a lost stream.
  const messagesAfterGap = (client: EngineClient, id: string) => readAfterGap(`history of ${id}`, () => client.getMessages(id));

  // The history of a turn the engine has just said is over, read again (a few times at most)
  // while its last reply is not shown finished.
  async function historyAfterEnd(client: EngineClient, id: string): Promise<HistoryMessage[]> {
    let messages = await messagesAfterGap(client, id);
    for (let i = 0; i < END_READ_TRIES && !replyFinished(messages); i += 1) {
      await wait(END_READ_MS);
      messages = await messagesAfterGap(client, id);
    }
    return messages;
  }

  // The tool calls of a turn that ended after a lost stream, read from the engine: the
  // files it wrote and the runs it started in the gap get their records, and its review
  // covers them (the records are made once per call, so calls the stream did carry are
  // not recorded twice).
  async function recordTurnAfterGap(sessionId: string): Promise<void> {
    const client = getClient();
    if (!client) return;
    try {
      const messages = await messagesAfterGap(client, sessionId);
      let start = messages.length;
      while (start > 0 && messages[start - 1].role !== 'user') start -= 1;
      for (const m of messages.slice(start)) {
        for (const p of m.parts) {
          if (p.type !== 'tool' || (p.state.status !== 'completed' && p.state.status !== 'error')) continue;
          record(sessionId, {
            type: 'tool.updated',
            sessionId,
            callId: p.callID,
            tool: interfaceToolName(p.tool),
            status: toolStatusOf(p),
            input: p.state.input,
            output: p.state.output ?? p.state.error,
            diff: p.state.metadata?.diff,
            startedAt: p.state.time?.start,
          });
        }
      }
    } catch (error) {
      debugLog(`the tool calls of ${sessionId} were not read after a lost stream: ${errorText(error)}`);
    }
  }

  // `readAgain`: the turn is read again from the engine (a lost stream); its review and the
  // queue's next delivery wait for that read, which the caller makes: the files it wrote are
  // not all known yet, and a thread read back after the next prompt went out would drop
  // that prompt from the thread.
  function endTurn(sessionId: string, failedTurn: boolean, readAgain = false): void {
    setRunning(sessionId, false);
    releaseTurnClient(sessionId);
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
    } else if (get().queueRunning[sessionId] && !readAgain) void get().deliverQueued(sessionId);
    for (const l of turnEndListeners) l(sessionId);
    const ownReview = review.reviewOf(sessionId);
    if (!ownReview && !sessionRow(sessionId)?.parentId && get().turnNotify && !get().backgroundReviews[sessionId]) {
      const title = get().interrupted[sessionId] ? 'pages:notify.interruptedTitle' : failedTurn ? 'pages:notify.failedTitle' : 'pages:notify.completeTitle';
      const name = sessionRow(sessionId)?.title ?? sessionId;
      notify(tr(title), name.length > 80 ? `${name.slice(0, 79)}…` : name);
    }
    if (ownReview) review.finishReview(sessionId, ownReview, failedTurn ? 'failure' : 'success');
    else if (!failedTurn && !get().interrupted[sessionId] && !readAgain) review.maybeReview(sessionId);
  }

  function handle(event: RuntimeEvent): void {
    if (event.type === 'catalog.updated') {
      void useEngineStore.getState().loadCatalog();
      return;
    }
    // A new name is shown when the engine gives it: the list is asked again only when a
    // turn ends, and the title generator may answer after that.
    if (event.type === 'session.titled') {
      const row = sessionRow(event.sessionId);
      if (row && row.title !== event.title) set({ sessions: get().sessions.map((x) => (x.id === event.sessionId ? { ...x, title: event.title } : x)) });
      return;
    }
    // An event is the engine answering: a sentence saying it did not (a request that timed
    // out while it set up a new folder) is not true any more.
    if (isUnreachableText(get().error)) set({ error: null });
    const id = event.sessionId;
    if (review.hasEnded(id)) return;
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
      // The event stream was lost during this turn: what it streamed meanwhile never
      // arrived, so the finished turn is read again from the engine.
      const gaps = event.type === 'session.idle' ? gapsAtTurnStart.get(id) : undefined;
      const lostPart = gaps !== undefined && gaps !== streamGapCount();
      endTurn(id, event.type === 'error', lostPart);
      if (event.type === 'session.idle') {
        gapsAtTurnStart.delete(id);
        if (lostPart) {
          debugLog(`turn ${id} ended after a lost event stream: reading it again`);
          // A thread read from history marks only failed turns; this one ended well, as
          // its live thread had said, or was stopped.
          const reread = get()
            .loadHistory(id, true)
            .then(() => {
              const t = thread(id);
              if (!isRunning(id) && t.blocks.length && t.blocks.at(-1)?.kind !== 'status-line') {
                const mark = get().interrupted[id]
                  ? { kind: 'status-line' as const, text: texts().interrupted, tone: 'error' as const }
                  : { kind: 'status-line' as const, text: texts().done, tone: 'done' as const };
                setThread(id, { ...t, blocks: [...t.blocks, mark] });
              }
            });
          void Promise.all([reread, recordTurnAfterGap(id)]).then(() => {
            if (!get().interrupted[id] && !review.reviewOf(id)) review.maybeReview(id);
            if (get().queueRunning[id] && !get().interrupted[id] && !get().failed[id]) void get().deliverQueued(id);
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
      else if (event.type === 'question.resolved' || event.type === 'permission.resolved') {
        requestClients.delete(event.requestId);
        noteResolved(event.requestId);
      }
      arrive(event);
    });
    onStreamRestored((client) => {
      void settleAfterStreamGap();
      void readOpenRequests(client, undefined, true);
    });
    // A sentence saying the engine did not answer is withdrawn once it is ready: on a
    // fresh start the first requests time out while it is still coming up.
    useEngineStore.subscribe((now, before) => {
      if (now.status !== 'ready' || before.status === 'ready') return;
      if (isUnreachableText(get().error)) set({ error: null });
      // A delivery waits for "ready": a turn that ended while the engine was reconnecting
      // left its queue running with nothing sent, so each such queue is looked at again.
      for (const [id, on] of Object.entries(get().queueRunning)) if (on && !isRunning(id)) void get().deliverQueued(id);
    });
  });
  feedEvent = arrive;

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

  const send = sendSlice(set, get, {
    thread,
    setThread,
    appendStatus,
    sessionRow,
    modelOf,
    variantOf,
    folderOf,
    agentRuntimeOf,
    descendants,
    cloudInUse,
    askPorts,
    setRunning,
    isRunning,
    list,
    delivery,
  });

  return {
    ...workspaceSlice(set, get),
    ...agentSettingsSlice(set, get),
    ...sidePanelsSlice(set, get, DRAFT_KEY),
    ...review.slice,
    ...delivery.slice,
    ...list.slice,
    ...send,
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
    stallGuard: readStallGuard(),
    turnNotify: readFlag(TURN_NOTIFY_KEY),
    error: null,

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
        running: Object.fromEntries(Object.entries(useEngineStore.getState().runningSessions).filter(([id]) => !review.isReview(id))),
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

    async openSession(id) {
      const mine = ++openCounter;
      set({ currentId: id });
      void markSession(id).catch(() => {});
      const client = getClient();
      if (!client) return;
      void readOpenRequests(client, () => mine === openCounter);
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

    async loadHistory(id, afterEnd = false) {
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
        const messages = afterEnd ? await historyAfterEnd(client, id) : await client.getMessages(id);
        const commands = useEngineStore.getState().catalog.commands.map((c) => ({ name: c.name, template: (c as { template?: string }).template }));
        const live = thread(id);
        setThread(id, withLatestPrompt(historyToThread(messages, commands, new Set(), texts(), promptsAfterDone(live)), live, messages, turnPrompts.get(id)));
        // Lab exhaustive searches of this conversation are followed again.
        void sweepModule()
          .then((m) => m.restoreSweeps(id, messages))
          .catch(() => {});
        const last = messages[messages.length - 1];
        const started = useEngineStore.getState().runtimeStartedAt;
        // A reply the person stopped is not running again because the engine had not yet
        // written the stop when it was read.
        if (last?.role === 'assistant' && !replyFinished(messages) && last.created >= started && !get().interrupted[id]) setRunning(id, true);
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
          const messages = await historyOfEndedTurn(clientFor(folderOf(id)) ?? client, id);
          if (messages && isRunning(id) && !get().sendingSessions[id]) {
            debugLog(`reconcile: missed idle for ${id} — unlocking`);
            setRunning(id, false);
            setThread(id, historyToThread(messages, [], new Set(), texts(), promptsAfterDone(thread(id))));
          }
        } catch {
          // The next reconcile tries again.
        }
      }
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

    folderOf,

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
      if (!get().canAskBrain()) return null;
      const key = `${ASK_DRAFT_PREFIX}${biome.id}`;
      get().aimDraft(key, biome.path);
      get().setJobAgent(key, 'knowledge');
      const source = sourceSessionId && !bindingOf(sourceSessionId) ? get().sessionModels[sourceSessionId] : undefined;
      const models = { ...get().sessionModels };
      if (source) models[key] = source;
      else delete models[key];
      set({ sessionModels: models });
      return (await get().sendPrompt(text, null, { draftKey: key })).sessionId;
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
  // answers they produce are shown in this store's threads (showSweepAnswer).
  function sweepModule() {
    return import('./sync/sweepStore');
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

// An exhaustive search's answer, shown under its question in the conversation's thread.
export function showSweepAnswer(sessionId: string, messageId: string, answer: SweepAnswer): void {
  const threads = useRuntimeStore.getState().threads;
  useRuntimeStore.setState({ threads: { ...threads, [sessionId]: withExhaustiveAnswer(threads[sessionId] ?? emptyThread(), messageId, answer) } });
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
