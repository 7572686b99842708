// The queue edits the card offers that the conversation store does not carry: each one
// asks the queue and then takes a snapshot read after the change, so the card always
// shows the queue's word.
import { instructionQueue } from '../../bridge/commands';
import { useRuntimeStore } from '../../agents/runtimeStore';

async function thenReload(request: Record<string, unknown> & { type: string }): Promise<void> {
  try {
    await instructionQueue(request);
  } finally {
    await useRuntimeStore.getState().loadQueuedPrompts(true);
  }
}

export const editQueuedPrompt = (id: string, text: string) => thenReload({ type: 'edit', id, text });
export const removeQueuedPrompt = (id: string) => thenReload({ type: 'remove', id });

// Resend retries the item and resumes the queue; otherwise the item is marked received.
export async function resolveQueuedPrompt(sessionId: string, id: string, resend: boolean): Promise<void> {
  await thenReload({ type: resend ? 'retry' : 'resolve', id });
  if (resend) await useRuntimeStore.getState().resumePromptQueue(sessionId);
}
