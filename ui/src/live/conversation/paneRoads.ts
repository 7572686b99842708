// What a conversation pane asks of the stores beyond one action at a time: the few steps
// that read the state as it stands after a wait (a send, the list asked again) or as it
// stands now rather than at the pane's last drawing (the typed draft, the thread's turns).
// The pane reads everything else through the stores' hooks. The stores are handed in as
// the slices of the conversation store are handed their state, so that a test hands in
// its own.
import type { RuntimeState, SendResult } from '../../agents/runtimeStore';
import type { EngineState } from '../../agents/engineStore';
import { emptyThread } from '../../agents/conversation/thread';
import type { SessionSummary } from '../../agents/engine/types';
import type { DraftState } from '../composer/draftStore';
import type { LayoutState } from '../layout/layoutStore';

type Conversation = Pick<
  RuntimeState,
  | 'threads'
  | 'sessions'
  | 'draftWorkspaces'
  | 'queuedPrompts'
  | 'error'
  | 'openSession'
  | 'loadHistory'
  | 'sendPrompt'
  | 'enqueuePrompt'
  | 'refreshSessions'
  | 'ensureSessionRow'
  | 'folderOf'
  | 'aimDraft'
>;

export interface PaneHost {
  conversation(): Conversation;
  changeConversation(change: Pick<RuntimeState, 'threads'>): void;
  engine(): Pick<EngineState, 'catalog' | 'loadCatalog' | 'runningSessions'>;
  layout(): Pick<LayoutState, 'tree' | 'bindSession'>;
  drafts(): Pick<DraftState, 'drafts' | 'put'>;
}

export interface PaneSend {
  result: SendResult;
  // The folder the draft was aimed at when it was sent (none for a conversation).
  aimed: string | null;
  // Why nothing was sent, when the store said so.
  refusal: string | null;
}

export type PaneRoads = ReturnType<typeof paneRoads>;

export function paneRoads(host: PaneHost) {
  const store = host.conversation;
  return {
    // The focused pane's conversation is the store's current one; other panes load its
    // history once.
    show(sessionId: string, focused: boolean): void {
      if (focused) void store().openSession(sessionId);
      else if (!store().threads[sessionId]?.loaded) void store().loadHistory(sessionId);
    },

    async send(message: string, sessionId: string | null, draftKey: string): Promise<PaneSend> {
      // The store binds the conversation to the catalog's default model; right after the
      // engine came up the catalog may still be loading, and a turn sent without a model
      // fails. Waiting for the catalog costs nothing once it is there.
      if (!host.engine().catalog.defaultModel)
        await host
          .engine()
          .loadCatalog()
          .catch(() => undefined);
      const aimed = sessionId ? null : (store().draftWorkspaces[draftKey] ?? null);
      const result = await store().sendPrompt(message, sessionId, { draftKey });
      return { result, aimed, refusal: result.attempted ? null : store().error };
    },

    // Queues a message behind the conversation's running turn; false when the conversation's
    // folder cannot be found. A conversation this window created knows its folder. The
    // engine's list answers only once the engine has started its instance for the folder,
    // which can take many seconds the first time, and the queued message must not wait for
    // that: the conversation's own record is asked for instead.
    async queue(sessionId: string, message: string): Promise<boolean> {
      if (!store().folderOf(sessionId)) {
        await store().refreshSessions();
        if (!store().folderOf(sessionId)) await store().ensureSessionRow(sessionId);
      }
      if (!store().folderOf(sessionId)) return false;
      await store().enqueuePrompt(sessionId, message);
      return true;
    },

    // A draft's first send created conversation `id`: whatever was typed while the send was
    // on its way belongs to the conversation, and a pane still showing the draft alone
    // shows the conversation.
    adopt(leafId: string, draftKey: string, id: string): void {
      const drafts = host.drafts();
      const typed = drafts.drafts[draftKey];
      if (typed && !drafts.drafts[id]) {
        drafts.put(id, typed);
        drafts.put(draftKey, { text: '', files: [] });
      }
      const tree = host.layout().tree;
      if (tree && tree.kind === 'leaf' && tree.id === leafId && tree.sessionId === null) host.layout().bindSession(leafId, id);
      void store().refreshSessions();
    },

    // An empty draft thread, aimed at `folder` when one is given.
    freshDraft(draftKey: string, folder: string | null): void {
      host.changeConversation({ threads: { ...store().threads, [draftKey]: emptyThread() } });
      if (folder) store().aimDraft(draftKey, folder);
    },

    // How many user messages the thread holds now.
    userTurns(key: string): number {
      return store().threads[key]?.blocks.filter((b) => b.kind === 'user').length ?? 0;
    },

    // A note made while a turn runs, or while instructions wait, waits in the queue like any
    // message sent then; otherwise it is sent at once.
    note(sessionId: string, text: string): Promise<unknown> {
      const busy = host.engine().runningSessions[sessionId] === true || (store().queuedPrompts[sessionId]?.length ?? 0) > 0;
      return busy ? store().enqueuePrompt(sessionId, text) : store().sendPrompt(text, sessionId);
    },

    sessionRow(id: string): SessionSummary | undefined {
      return store().sessions.find((x) => x.id === id);
    },
  };
}
