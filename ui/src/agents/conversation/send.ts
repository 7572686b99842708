// Sending a turn, steering a running one and interrupting it: the prompt's way to the engine
// or to an outside agent (a draft's conversation created on the way, its model, effort and
// job agent bound, one resend after a lost answer), a steer into the running turn, and the
// stop of a conversation with everything it started. The event handler of the store ends
// the turns these start; what both know of a turn is kept in `turnState`.
import { kernelReset, newDatedWorkspace, quamorSetLabProject, setWorkspace } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { hostCaps } from '../../bridge/host';
import { tr } from '../../i18n';
import type { AcpRuntime } from '../acp/runtime';
import { bindingOf } from '../acp/bindings';
import type { EngineClient } from '../engine/client';
import { messageId } from '../engine/ids';
import type { RuntimeEvent, SessionSummary } from '../engine/types';
import { clientFor, debugLog, getClient, releaseTurnClient, streamGapCount, turnClient, useEngineStore, workspaceFolder } from '../engineStore';
import { conversationPorts, promptContextPort } from '../ports';
import type { AskPorts } from '../sync/ask';
import type { AgentSettingsState } from './agentSettings';
import { taskActive } from './delegation';
import { isDelivering, queueRequest, type Delivery, type DeliveryState } from './delivery';
import type { ConversationList } from './list';
import { startStall } from './stall';
import { turnIsOver, type Thread } from './thread';
import { turnState } from './turnState';
import { datedName, isChatFolder, type WorkspaceState } from './workspaces';

export const DRAFT_KEY = 'draft';
// Drafts of questions asked from a biome: their conversation never becomes the current one.
export const ASK_DRAFT_PREFIX = 'draft:ask:';
// The wait before a prompt whose answer was lost is sent again.
export const SEND_RETRY_MS = 600;

const wait = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export interface SendResult {
  sessionId: string | null;
  // The prompt request was written at least once, and whether the engine confirmed it.
  attempted: boolean;
  confirmed: boolean;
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
  // A message from a builder's live editor: the form and its revision go as the turn's
  // system context, on the engine and on an outside agent alike.
  // `fenced`: the editor asked for a fenced proposal, which only a turn on the `/api` road
  // must give (the root road offers the builder its tool), so the turn takes that road.
  editor?: { context: string; fenced?: boolean };
}

export interface SendActions {
  sendPrompt(text: string, sessionId: string | null, options?: SendOptions): Promise<SendResult>;
  steerPrompt(sessionId: string, text: string): Promise<void>;
  interrupt(sessionId: string): Promise<void>;
}

// What sending reads and changes in the store.
interface Host
  extends
    Pick<WorkspaceState, 'draftWorkspaces'>,
    Pick<AgentSettingsState, 'draftAcpOptions' | 'acpConfigOptions'>,
    Pick<DeliveryState, 'agentTasks' | 'agentTasksRunning' | 'enqueuePrompt' | 'pausePromptQueue'> {
  currentId: string | null;
  threads: Record<string, Thread>;
  questions: Record<string, Extract<RuntimeEvent, { type: 'question.asked' }>>;
  permissions: Record<string, Extract<RuntimeEvent, { type: 'permission.asked' }>>;
  sendingSessions: Record<string, boolean>;
  shellTurns: Record<string, boolean>;
  interrupted: Record<string, boolean>;
  failed: Record<string, boolean>;
  sessionModels: Record<string, string>;
  draftAgents: Record<string, string>;
  sessionJobAgents: Record<string, string>;
  // Conversations whose account selections are being changed; a send waits for them.
  acpSelecting: Record<string, boolean>;
  error: string | null;
}

type SetState = (partial: Partial<Host>) => void;
type GetState = () => Host;

// What sending borrows from the conversation store and its other slices.
export interface SendKit {
  thread(id: string): Thread;
  setThread(id: string, t: Thread): void;
  appendStatus(id: string, text: string): void;
  sessionRow(id: string): SessionSummary | undefined;
  modelOf(id: string): string | null;
  variantOf(id: string, model: string): string | undefined;
  folderOf(id: string): string | null;
  agentRuntimeOf(sessionId: string): Promise<AcpRuntime | undefined>;
  descendants(rootId: string): string[];
  cloudInUse(): boolean;
  askPorts(): Pick<AskPorts, 'labProject'>;
  setRunning(id: string, on: boolean): void;
  isRunning(id: string): boolean;
  list: Pick<ConversationList, 'expectListed'>;
  delivery: Pick<Delivery, 'assertClaimHeld'>;
}

export function sendSlice(set: SetState, get: GetState, kit: SendKit): SendActions {
  const {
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
  } = kit;
  const { endedInGap, stallStates, gapsAtTurnStart, endedDuringSend, streamedDuringSend, firstTokenWait, createdIn, turnPrompts } = turnState;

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

  // Why a prompt may not go to an outside agent, or null.
  function agentRefusal(key: string, binding: ReturnType<typeof bindingOf>, claimed: boolean): string | null {
    if (binding?.taskId && !claimed) return 'Send a bounded follow-up through the parent conversation, or stop this delegated task.';
    if (get().acpSelecting[key]) return 'Wait for the account model selection to finish before sending.';
    const row = sessionRow(key);
    const folder = row?.directory ?? binding?.directory ?? get().draftWorkspaces[key] ?? '';
    const space = (row?.metadata?.vexa as { space?: string } | undefined)?.space;
    const chat = space === 'chat' || (space !== 'work' && isChatFolder(folder));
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

  return {
    async sendPrompt(text, sessionId, options = {}) {
      let client = getClient();
      const key = sessionId ?? options.draftKey ?? DRAFT_KEY;
      const result: SendResult = { sessionId, attempted: false, confirmed: false };
      if (!client || useEngineStore.getState().status !== 'ready') {
        set({ error: 'Not connected to the OpenCode runtime.' });
        return result;
      }
      if (sessionId && isDelivering(sessionId) && !options.claim) {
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
      // An experiment conversation's prompt carries its experiment, or is refused. Asked
      // before the sending check, so no other send slips in while the record is read.
      const experiment = options.help || agentId ? null : await promptContextPort()?.(sessionId, key);
      if (experiment && 'refusal' in experiment) {
        set({ error: experiment.refusal });
        return result;
      }
      const systemContext = options.help?.context ?? experiment?.context ?? options.editor?.context ?? undefined;
      if (get().sendingSessions[key]) return result;
      // The lab project of the conversation, read while a draft still names its folder.
      const labProject = cloudInUse() ? askPorts().labProject(key) : undefined;
      set({ sendingSessions: { ...get().sendingSessions, [key]: true } });
      useEngineStore.setState({ sending: true });
      // The message id is chosen once, before the first attempt: a resend after a lost
      // answer carries the same id, and the engine admits a repeated id only once.
      const messageID = messageId();
      // The block names the agent that answers it, as the history does once reloaded: a
      // question to the knowledge agent is a lab answer's question from its first frame.
      const answering = agentId || options.skipJobAgent ? null : options.help ? 'help' : (get().sessionJobAgents[sessionId ?? key] ?? null);
      const userBlock = {
        kind: 'user' as const,
        text,
        messageID,
        created: Date.now(),
        ...(options.work ? { exhaustive: true } : {}),
        ...(answering ? { agent: answering } : {}),
      };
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
          if (!agentId && !options.help) list.expectListed(id);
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
        // A conversation of another folder (moved there, a biome's) binds and sends through
        // that folder's client, whose streams carry its turn.
        if (!agentId) client = turnClient(id, folderOf(id)) ?? client;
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
        turnPrompts.set(id, messageID);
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
            ...(systemContext ? { systemContext } : {}),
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
              if (options.claim) await delivery.assertClaimHeld(id!, options.claim);
              result.attempted = true;
            },
          });
        } else {
          const claim = options.claim;
          const target = id;
          // A queue delivery checks its claim after the client's waits, as the request leaves.
          const beforeSend = claim ? () => delivery.assertClaimHeld(target, claim) : undefined;
          if (!claim) result.attempted = true;
          try {
            await client.sendPrompt(id, text, {
              messageID,
              signal: options.signal,
              ...(options.editor?.fenced ? { road: 'api' as const } : {}),
              systemContext,
              folder: folderOf(id),
              beforeSend: async () => {
                await beforeSend?.();
                result.attempted = true;
              },
            });
          } catch (first) {
            if (options.claim || options.signal?.aborted) throw first;
            await wait(SEND_RETRY_MS);
            await client.sendPrompt(id, text, { messageID, signal: options.signal, systemContext, folder: folderOf(id) });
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
        if (id && !isRunning(id)) releaseTurnClient(id);
        const sending = { ...get().sendingSessions };
        delete sending[key];
        if (id) delete sending[id];
        set({ sendingSessions: sending });
        useEngineStore.setState({ sending: Object.keys(sending).length > 0 });
      }
    },

    async steerPrompt(sessionId, text) {
      const client = clientFor(folderOf(sessionId)) ?? getClient();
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
        turnPrompts.set(sessionId, id);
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
        else await (clientFor(folderOf(sessionId)) ?? getClient())?.abortSession(sessionId);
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
  };
}
