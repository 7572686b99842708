// Rolling a conversation back to one of its user messages: the engine is asked a few times,
// because right after an interruption it may still be closing the turn and refuse, and the
// thread then loses that message and everything after it.
import type { Thread } from './thread';

export const REVERT_ATTEMPTS = 5;
export const REVERT_GAP_MS = 200;

// Calls `revert` until it succeeds, at most `attempts` times with `gapMs` between them; the
// answer is null on success, else the last failure.
export async function revertWithRetries(
  revert: () => Promise<void>,
  wait: (ms: number) => Promise<void>,
  attempts = REVERT_ATTEMPTS,
  gapMs = REVERT_GAP_MS,
): Promise<unknown | null> {
  let last: unknown = null;
  for (let i = 0; i < attempts; i += 1) {
    if (i > 0) await wait(gapMs);
    try {
      await revert();
      return null;
    } catch (error) {
      last = error ?? new Error('Failed to revert the message.');
    }
  }
  return last;
}

// The thread without the user message `messageID` (or, when it is kept, only without what
// follows it) and every block after it; keyed blocks that were cut lose their keys so later
// updates do not write into positions that moved. A thread without that message is
// returned as it is.
export function cutBeforeMessage(thread: Thread, messageID: string, keepMessage = false): Thread {
  const found = thread.blocks.findIndex((b) => b.kind === 'user' && b.messageID === messageID);
  if (found < 0) return thread;
  const at = keepMessage ? found + 1 : found;
  const index = Object.fromEntries(Object.entries(thread.index).filter(([, position]) => position < at));
  return { ...thread, blocks: thread.blocks.slice(0, at), index };
}
