// The conversation list: the engine's conversations beside the outside agents' saved ones,
// asked again while the engine is starting or has not listed a new conversation yet, and
// renaming, archiving and removing a conversation (an outside agent's with its children,
// never while its queue or delegated tasks still hold work).
import { acpForgetTurn, revokeAcpTools } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { tr } from '../../i18n';
import { bindingOf, readBindings, writeBindings, type Binding } from '../acp/bindings';
import { isUnreachableText } from '../engine/errors';
import type { RuntimeEvent, SessionSummary } from '../engine/types';
import { debugLog, getClient } from '../engineStore';
import { taskActive } from './delegation';
import { isDelivering, queueRequest, type DeliveryState } from './delivery';
import type { Thread } from './thread';

export interface ConversationListState {
  sessions: SessionSummary[];
  sessionsStatus: 'idle' | 'loading' | 'ready' | 'error';
  refreshSessions(): Promise<void>;
  // The row of a conversation; while the engine does not list it yet (it does so after its
  // first turn) its own record stands in, so its folder is known.
  ensureSessionRow(id: string): Promise<SessionSummary | null>;
  renameSession(id: string, title: string): Promise<void>;
  deleteSession(id: string): Promise<void>;
  setSessionArchived(id: string, on: boolean): Promise<void>;
}

// What the list changes in the store beside its own rows: a removed conversation takes its
// thread, its delegated tasks and, when it was current, the current choice with it.
interface Written extends ConversationListState {
  threads: Record<string, Thread>;
  agentTasks: DeliveryState['agentTasks'];
  currentId: string | null;
  error: string | null;
}

interface Host extends Written {
  permissions: Record<string, Extract<RuntimeEvent, { type: 'permission.asked' }>>;
  sendingSessions: Record<string, boolean>;
  acpSelecting: Record<string, boolean>;
  queuedPrompts: DeliveryState['queuedPrompts'];
  pausePromptQueue(sessionId: string): void;
  loadQueuedPrompts(force?: boolean): Promise<void>;
}

type SetState = (partial: Partial<Written>) => void;
type GetState = () => Host;

// What the list borrows from the conversation store.
export interface ListKit {
  sessionRow(id: string): SessionSummary | undefined;
  isRunning(id: string): boolean;
}

export interface ConversationList {
  slice: ConversationListState;
  // A conversation this window just created on the engine: the list is asked again until it
  // shows it.
  expectListed(id: string): void;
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
// The sentence of the last conversation list that failed, while no later one succeeded.
let listFailure: string | null = null;

export function conversationListSlice(set: SetState, get: GetState, kit: ListKit): ConversationList {
  const { sessionRow, isRunning } = kit;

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

  return {
    expectListed: (id) => void unlisted.set(id, 0),
    slice: {
      sessions: [],
      sessionsStatus: 'idle',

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
          set({ sessions: keepUnchanged(get().sessions, withAgentRows(rows)), sessionsStatus: 'ready', ...(stale ? { error: null } : {}) });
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
        if (isDelivering(id)) throw new Error('Stop the queued turn before removing this conversation.');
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
        if (get().agentTasks.some((t) => t.parentSessionId === id && taskActive(t)))
          throw new Error('Stop delegated tasks before removing their conversation.');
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
    },
  };
}

// Changes one saved binding; a field set to undefined is removed.
export function changeBinding(id: string, change: Partial<Binding>): void {
  const all = readBindings(localStorage);
  if (!all[id]) return;
  const next = { ...all[id], ...change } as Record<string, unknown>;
  for (const [k, v] of Object.entries(next)) if (v === undefined) delete next[k];
  writeBindings(localStorage, { ...all, [id]: next as unknown as Binding });
}

// The list shows outside agents' conversations beside the engine's: root conversations
// that are not experiment assistants and not archived, newest first.
// The list is asked again after every turn and most rows come back as they were: those keep
// the objects the interface already holds, and an unchanged list stays the same list, so
// that nothing showing a row is drawn again for a refresh that changed nothing in it.
export function keepUnchanged(was: SessionSummary[], rows: SessionSummary[]): SessionSummary[] {
  const old = new Map(was.map((r) => [r.id, r]));
  let same = was.length === rows.length;
  const out = rows.map((r, i) => {
    const prior = old.get(r.id);
    const kept = prior && JSON.stringify(prior) === JSON.stringify(r) ? prior : r;
    if (kept !== was[i]) same = false;
    return kept;
  });
  return same ? was : out;
}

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
