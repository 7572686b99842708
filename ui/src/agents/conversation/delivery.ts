// Delivery of queued instructions and delegated tasks: the instruction queue's snapshot in
// the store, a conversation's next instruction claimed, sent and settled when nothing else
// happens there, and the delegation loop of each parent. The queue host is asked one
// request at a time, in order; the store lends what it knows of its conversations.
import { instructionQueue } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { hostCaps } from '../../bridge/host';
import { toast } from '../../base/toastStore';
import { tr } from '../../i18n';
import { bindingOf } from '../acp/bindings';
import type { RuntimeEvent, SessionSummary } from '../engine/types';
import { useEngineStore } from '../engineStore';
import { agentPortsInstalled, conversationPorts } from '../ports';
import { delegationLoopRunning, deliveryTargets, runDelegation, type AgentTask, type TaskSnapshot } from './delegation';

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

export type DeliveryOutcome = 'delivered' | 'unknown' | 'failed';

// The account and model an approved proposal runs on; null declines it.
export interface TaskSelection {
  accountId: string;
  modelConfig: Record<string, string>;
}

export interface DeliveryState {
  queuedPrompts: Record<string, QueueItem[]>;
  queueRunning: Record<string, boolean>;
  queueLoaded: boolean;
  queueError: string | null;
  agentTasks: AgentTask[];
  agentTasksRunning: Record<string, boolean>;
  // One load at a time; a forced call made during a load asks once more after it.
  loadQueuedPrompts(force?: boolean): Promise<void>;
  enqueuePrompt(sessionId: string, text: string, force?: boolean): Promise<void>;
  pausePromptQueue(sessionId: string): void;
  resumePromptQueue(sessionId: string): Promise<void>;
  deliverQueued(sessionId: string): Promise<DeliveryOutcome | null>;
  runAgentTasks(parentId: string): Promise<void>;
  resolveAgentTask(taskId: string, selection: TaskSelection | null): Promise<void>;
  resumeAgentTasks(parentId: string): Promise<void>;
}

// What delivery changes in the store beside its own state: a resumed queue clears the
// conversation's stop marks.
interface Written extends DeliveryState {
  interrupted: Record<string, boolean>;
  failed: Record<string, boolean>;
}

interface Host extends Written {
  sendingSessions: Record<string, boolean>;
  acpSelecting: Record<string, boolean>;
  questions: Record<string, Extract<RuntimeEvent, { type: 'question.asked' }>>;
  permissions: Record<string, Extract<RuntimeEvent, { type: 'permission.asked' }>>;
  sendPrompt(
    text: string,
    sessionId: string | null,
    options?: { claim?: { id: string; attempt: string } },
  ): Promise<{ attempted: boolean; confirmed: boolean }>;
}

type SetState = (partial: Partial<Written>) => void;
type GetState = () => Host;

// What delivery borrows from the conversation store.
export interface DeliveryKit {
  folderOf(sessionId: string): string | null;
  sessionRow(id: string): SessionSummary | undefined;
  isRunning(id: string): boolean;
}

export interface Delivery {
  slice: DeliveryState;
  // A queue delivery sends only while its claim holds; throws the refusal otherwise.
  assertClaimHeld(sessionId: string, claim: { id: string; attempt: string }): Promise<void>;
}

let queueChain: Promise<unknown> = Promise.resolve();
let queueLoad: Promise<void> | null = null;
let queueReload: Promise<void> | null = null;
const delivering = new Set<string>();

// A queued instruction of this conversation is being claimed, sent or settled.
export function isDelivering(sessionId: string): boolean {
  return delivering.has(sessionId);
}

export function queueRequest<T>(request: Record<string, unknown> & { type: string }): Promise<T> {
  const next = queueChain.then(() => instructionQueue<T>(request));
  queueChain = next.catch(() => undefined);
  return next;
}

// The outside agents' side of delegation, from the ports the app hands the store at start.
// Without them every delegated task is refused with a sentence, never started half-way.
function delegationHost() {
  return agentPortsInstalled() ? conversationPorts().delegationHost() : null;
}

export function deliverySlice(set: SetState, get: GetState, kit: DeliveryKit): Delivery {
  const { folderOf, sessionRow, isRunning } = kit;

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
    assertClaimHeld,
    slice: {
      queuedPrompts: {},
      queueRunning: {},
      queueLoaded: false,
      queueError: null,
      agentTasks: [],
      agentTasksRunning: {},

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
        const ports = delegationHost();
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
        if (selection && !delegationHost()?.accountRegistered(selection.accountId)) {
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
    },
  };
}
