// Decisions of the conversation pane that do not need the page: the status line's words
// and the local slash commands.
import type { Block } from '../../agents/conversation/thread';
import type { SlashCommand } from '../composer/message';

export interface StatusInputs {
  paused: boolean;
  retry: { attempt: number; message: string; reason?: string } | null;
  creatingDraft: boolean;
}

export type StatusWord =
  | { key: 'paused' }
  | { key: 'retry'; attempt: number }
  | { key: 'limit' }
  | { key: 'starting' }
  | { key: 'working' };

export function statusWord(input: StatusInputs): StatusWord {
  if (input.paused) return { key: 'paused' };
  if (input.retry) {
    if (input.retry.reason === 'free_tier_limit' || input.retry.reason === 'account_rate_limit') return { key: 'limit' };
    return { key: 'retry', attempt: Math.max(1, input.retry.attempt) };
  }
  if (input.creatingDraft) return { key: 'starting' };
  return { key: 'working' };
}

// The title of the tool call that runs now, if any.
export function runningCall(blocks: readonly Block[]): { title: string; command?: string } | null {
  for (let i = blocks.length - 1; i >= 0; i -= 1) {
    const b = blocks[i];
    if (b.kind === 'user') return null;
    if (b.kind === 'tool-call' && b.status === 'running') return { title: b.title, command: b.command };
  }
  return null;
}

export const HIDDEN_SKILLS = new Set(['classic-search', 'exhaustive-search']);

// The local commands first, then the engine's without repeats of local names or the
// hidden search skills.
export function paneCommands(local: readonly SlashCommand[], engine: readonly { name: string; description: string }[]): SlashCommand[] {
  const names = new Set(local.map((c) => c.name));
  const out = [...local];
  for (const c of engine) {
    if (names.has(c.name) || HIDDEN_SKILLS.has(c.name)) continue;
    names.add(c.name);
    out.push({ name: c.name, description: c.description, source: 'skill' });
  }
  return out;
}

// Text selected inside one agent message, cut to 4000 characters; null when the ends lie
// in different messages or outside any.
export const SELECTION_LIMIT = 4000;
export function quote(text: string): string {
  return text
    .slice(0, SELECTION_LIMIT)
    .split('\n')
    .map((l) => `> ${l}`)
    .join('\n');
}
