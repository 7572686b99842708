// Background review of finished turns that changed files: one review at a time, run by the
// engine's reviewer agent on a fork of the conversation taken at its last answer, its
// findings inserted into the parent's thread when it ends. The waiting and running reviews
// live here; the conversation store lends its thread helpers and tells the review about
// written files and ended turns.
import { errorText } from '../../bridge/errors';
import type { SessionSummary } from '../engine/types';
import { debugLog, getClient, useEngineStore } from '../engineStore';
import { insertReview, recheckPrompt, reviewOutcome, reviewPrompt } from './review';
import { AUTO_REVIEW_KEY, readFlag, writeFlag, type ReviewState } from './switches';
import type { Finding, Thread } from './thread';

export interface BackgroundReviewState {
  // Finished turns that changed files are reviewed in the background.
  autoReview: boolean;
  // The conversations whose background review waits or runs.
  backgroundReviews: Record<string, ReviewState>;
  // A background review is being prepared or runs; a re-check waits for it to end.
  reviewBusy: boolean;
  setAutoReview(on: boolean): void;
  // Stops the conversation's review, running or waiting; a stopped review leaves no block.
  cancelAutoReview(sessionId: string): Promise<void>;
  // Asks the reviewer again about the open findings; false (nothing started) while busy.
  recheckReview(sessionId: string, findings: Finding[]): boolean;
}

interface Host extends BackgroundReviewState {
  threads: Record<string, Thread>;
}

type SetState = (partial: Partial<Host>) => void;
type GetState = () => Host;

// What the review borrows from the conversation store.
export interface ReviewKit {
  thread(id: string): Thread;
  setThread(id: string, t: Thread): void;
  sessionRow(id: string): SessionSummary | undefined;
  setRunning(id: string, on: boolean): void;
}

// The review's state for the store, and what the store's turn handling asks of it.
export interface BackgroundReview {
  slice: BackgroundReviewState;
  // A file written in the running turn of a conversation; that turn's review covers it.
  noteWritten(sessionId: string, path: string): void;
  // A review's own conversation (it counts through its parent).
  isReview(id: string): boolean;
  // A review conversation that ended or was stopped: whatever it still reports is dropped.
  hasEnded(id: string): boolean;
  // The review whose conversation this is, if any.
  reviewOf(id: string): { parentId: string; checkpoint: string | null } | undefined;
  finishReview(child: string, review: { parentId: string; checkpoint: string | null }, end: 'success' | 'failure'): void;
  // A finished turn that changed files gets a review in the background, one at a time.
  maybeReview(sessionId: string): void;
}

// A background review stopped by the person while it was being prepared.
class ReviewStopped extends Error {}

// Background reviews: the review conversation → its parent and checkpoint; the waiting
// parents with the union of their changed paths; the paths written in each running turn.
const reviews = new Map<string, { parentId: string; checkpoint: string | null }>();
const waitingReviews = new Map<string, Set<string>>();
const changedPaths = new Map<string, Set<string>>();
// The prompt a waiting review sends instead of the usual one (a re-check).
const recheckPrompts = new Map<string, string>();
// Review conversations that ended or were stopped: whatever they still report is dropped.
const endedReviews = new Set<string>();

export function backgroundReviewSlice(set: SetState, get: GetState, kit: ReviewKit): BackgroundReview {
  const { thread, setThread, sessionRow, setRunning } = kit;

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

  return {
    noteWritten(sessionId, path) {
      let paths = changedPaths.get(sessionId);
      if (!paths) changedPaths.set(sessionId, (paths = new Set()));
      paths.add(path);
    },
    isReview: (id) => reviews.has(id),
    hasEnded: (id) => endedReviews.has(id),
    reviewOf: (id) => reviews.get(id),
    finishReview,
    maybeReview,
    slice: {
      autoReview: readFlag(AUTO_REVIEW_KEY),
      backgroundReviews: {},
      reviewBusy: false,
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

      recheckReview(sessionId, findings) {
        if (get().reviewBusy || reviewRunning() || findings.length === 0) return false;
        waitingReviews.set(sessionId, new Set());
        recheckPrompts.set(sessionId, recheckPrompt(findings));
        markReview(sessionId, 'queued');
        void startNextReview();
        return true;
      },
    },
  };
}
