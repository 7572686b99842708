// The background review after a turn that changed files: the prompt the reviewer gets, and
// where its findings go in the parent conversation's thread.
import type { Block, Finding, Thread } from './thread';

export const REVIEW_PROMPT =
  'Review the work just completed in this workspace and report findings. Follow your output contract exactly: a short summary, then one `review` fenced block as the last thing in the message.';

export function reviewPrompt(paths: string[]): string {
  if (paths.length === 0) return REVIEW_PROMPT;
  return [
    REVIEW_PROMPT,
    '',
    'Checkpoint files reported by the completed turn:',
    ...paths.map((p) => `- ${p}`),
    'Review this checkpoint only. Do not treat an absent Git HEAD or baseline as a finding by itself.',
  ].join('\n');
}

export type ReviewEnd = 'success' | 'failure' | 'cancelled';

// The block a finished review leaves: its own last reviewer block, else a note saying why
// there is none; nothing for a cancelled review.
export function reviewOutcome(review: Thread | undefined, end: ReviewEnd): Extract<Block, { kind: 'reviewer' }> | null {
  if (end === 'cancelled') return null;
  const own = [...(review?.blocks ?? [])].reverse().find((b): b is Extract<Block, { kind: 'reviewer' }> => b.kind === 'reviewer');
  if (own) return own;
  return {
    kind: 'reviewer',
    findings: [],
    note: end === 'success' ? 'Background review finished without a structured result.' : 'Background review could not complete; no findings were recorded.',
  };
}

// Puts the review just before the user message that followed the checkpoint, else at the end.
export function insertReview(parent: Thread, block: Block, checkpointMessageId: string | null): Thread {
  let at = parent.blocks.length;
  if (checkpointMessageId) {
    const checkpoint = parent.blocks.findIndex((b) => b.kind === 'agent' && b.messageID === checkpointMessageId);
    if (checkpoint >= 0) {
      const next = parent.blocks.findIndex((b, i) => i > checkpoint && b.kind === 'user');
      if (next >= 0) at = next;
    }
  }
  const blocks = [...parent.blocks.slice(0, at), block, ...parent.blocks.slice(at)];
  // Keyed positions after the insertion point move one place on.
  const index = Object.fromEntries(Object.entries(parent.index).map(([k, v]) => [k, v >= at ? v + 1 : v]));
  return { ...parent, blocks, index };
}

// A re-check asks the reviewer about earlier open findings only, each answered once.
export function recheckPrompt(findings: readonly Pick<Finding, 'level' | 'title' | 'evidence'>[]): string {
  return [
    'Re-check these findings from the earlier review of this workspace. Report each of them exactly once in your `review` block: with level `ok` when it is resolved, otherwise with its original level and the current evidence. Do not add new findings.',
    '',
    ...findings.map((f) => `- [${f.level}] ${f.title}${f.evidence ? ` (evidence: ${f.evidence})` : ''}`),
  ].join('\n');
}
