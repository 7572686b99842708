// The agent builder's proposals to the live editor: read from its tool call on the built-in
// engine, or from one fenced block of its message on an outside agent, and merged into the
// form so that what the person typed since the last message stays. Pure, so the tables can
// test it.
import { DESCRIPTION_MAX, INSTRUCTIONS_MAX, NAME_MAX, isAssignable, nameError } from './agentLogic';

export interface AgentDraft {
  name: string;
  description: string;
  skills: string[];
  instructions: string;
}

export interface Proposal {
  id: string;
  revision: string;
  draft: AgentDraft;
}

const DRAFT_KEYS = ['name', 'description', 'skills', 'instructions'];
const SKILL_NAME = /^[A-Za-z0-9._-]{1,128}$/;
const codePoints = (s: string) => [...s].length;
const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

// A form draft within the editor's own limits, or null.
export function readDraft(raw: unknown): AgentDraft | null {
  if (!isObject(raw)) return null;
  const { name, description, skills, instructions } = raw;
  if (typeof name !== 'string' || typeof description !== 'string' || typeof instructions !== 'string') return null;
  if (!Array.isArray(skills) || !skills.every((s) => typeof s === 'string')) return null;
  if (codePoints(name) > NAME_MAX || codePoints(description) > DESCRIPTION_MAX || codePoints(instructions) > INSTRUCTIONS_MAX) return null;
  return { name, description, skills: [...skills], instructions };
}

// The built-in engine's `agent_builder_update` call: its draft arrives as JSON text.
export function toolProposal(callId: string, input: unknown): Proposal | null {
  if (!isObject(input) || typeof input.editor_draft !== 'string' || typeof input.editor_revision !== 'string') return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(input.editor_draft);
  } catch {
    return null;
  }
  const draft = readDraft(parsed);
  return draft ? { id: callId, revision: input.editor_revision, draft } : null;
}

const OPENING = /^```quamor-agent-proposal[ \t]*$/;
const CLOSING = /^```[ \t]*$/;
const FENCE = /^[ \t]{0,3}(`{3,}|~{3,})(.*)$/;

// The one proposal block of an outside agent's message: its content and where it lies, or
// null when the message has none, more than one, an unclosed one, or one inside a fenced
// block opened before it.
export function proposalBlock(text: string): { content: string; start: number; end: number } | null {
  const lines = text.split('\n');
  const openings = lines.map((l, i) => (OPENING.test(l) ? i : -1)).filter((i) => i >= 0);
  if (openings.length !== 1) return null;
  const at = openings[0]!;
  // Fences opened before the block: an open fence is closed by a fence line of the same
  // character, at least as long, with nothing after it.
  let open: { char: string; length: number } | null = null;
  for (let i = 0; i < at; i += 1) {
    const m = FENCE.exec(lines[i]!);
    if (!m) continue;
    const run = m[1]!;
    if (!open) open = { char: run[0]!, length: run.length };
    else if (run[0] === open.char && run.length >= open.length && m[2]!.trim() === '') open = null;
  }
  if (open) return null;
  const close = lines.findIndex((l, i) => i > at && CLOSING.test(l));
  if (close < 0) return null;
  return { content: lines.slice(at + 1, close).join('\n'), start: at, end: close };
}

// An outside agent's proposal in its message at `position` among the conversation's blocks,
// for the panel's current revision; the name must pass the agent-name check with no names
// taken, and the skills be distinct, well-formed names.
export function messageProposal(text: string, revision: string, position: number, reserved: Iterable<string>): Proposal | null {
  const block = proposalBlock(text);
  if (!block) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(block.content);
  } catch {
    return null;
  }
  if (!isObject(parsed)) return null;
  const keys = Object.keys(parsed).sort();
  if (keys.length !== 2 || keys[0] !== 'editor_draft' || keys[1] !== 'editor_revision') return null;
  const given = parsed.editor_revision;
  if (typeof given !== 'string' || given === '' || given !== revision) return null;
  const raw = parsed.editor_draft;
  if (!isObject(raw) || Object.keys(raw).length !== DRAFT_KEYS.length || !DRAFT_KEYS.every((k) => k in raw)) return null;
  const draft = readDraft(raw);
  if (!draft || nameError(draft.name, reserved, []) !== null) return null;
  if (new Set(draft.skills).size !== draft.skills.length || !draft.skills.every((s) => SKILL_NAME.test(s))) return null;
  return { id: `acp:${revision}:${position}`, revision, draft };
}

// The message as drawn once its proposal was applied: the block gives way to a line break;
// nothing is drawn when nothing else remains.
export function withoutProposal(text: string): string | null {
  const block = proposalBlock(text);
  if (!block) return text;
  const lines = text.split('\n');
  const rest = [...lines.slice(0, block.start), '', ...lines.slice(block.end + 1)].join('\n').trim();
  return rest === '' ? null : rest;
}

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => x === b[i]);

export type ApplyOutcome = { kind: 'ignored' } | { kind: 'unavailableSkill' } | { kind: 'applied'; form: AgentDraft; baseline: AgentDraft };

// Applies a proposal to the form: only one for the revision of the last message sent, and
// each id once. A field takes the proposed value while the form still holds the baseline's,
// and keeps the person's edit otherwise; the skills are compared as a whole list.
export function applyProposal(
  p: Proposal,
  state: { form: AgentDraft; baseline: AgentDraft; revision: string | null; applied: ReadonlySet<string> },
  installedSkills: readonly string[],
): ApplyOutcome {
  if (state.revision === null || p.revision !== state.revision || state.applied.has(p.id)) return { kind: 'ignored' };
  if (p.draft.skills.some((s) => !isAssignable(s) || !installedSkills.includes(s))) return { kind: 'unavailableSkill' };
  const { form, baseline } = state;
  const pick = (k: 'name' | 'description' | 'instructions') => (form[k] === baseline[k] ? p.draft[k] : form[k]);
  return {
    kind: 'applied',
    form: {
      name: pick('name'),
      description: pick('description'),
      instructions: pick('instructions'),
      skills: sameList(form.skills, baseline.skills) ? [...p.draft.skills] : form.skills,
    },
    baseline: p.draft,
  };
}
