// The workflow creator's rules: the prompt sent to the "workflow-builder" agent, the request
// made from a conversation, and the proposal read back from its answer, cleaned against the
// current definition so that the person's own choices (models, notebook links, whether the
// workflow is active) survive whatever the agent wrote.
import { isCodeWorkflow, layoutTree, parseWorkflow, TRIGGER_ID, type Trigger, type Workflow } from './definition';

export interface OfferedAgent {
  name: string;
  label: string;
  description: string;
}

// The agents the creator never offers for a box: itself, the agent builder and help.
export const NOT_OFFERED = new Set(['workflow-builder', 'builder', 'help']);
export const CONVERSATION_MESSAGES = 20;
export const MESSAGE_LIMIT = 2000;

const FENCE_OPEN = /^```quamor-workflow[ \t]*$/;
const FENCE_CLOSE = /^[ \t]*```[ \t]*$/;

export function creatorPrompt(def: Workflow, request: string, agents: readonly OfferedAgent[]): string {
  const code = isCodeWorkflow(def);
  const onlyTrigger = def.nodes.every((b) => b.id === TRIGGER_ID);
  const lines = ['You help a person build a workflow in Quamor, an app for research labs.'];
  if (code) lines.push(`Revise this ${def.kernel} workflow in the same language. All its steps are code.`);
  else if (onlyTrigger)
    lines.push(
      'Build a code workflow by default for calculations, data processing and repeatable file transformations. Use Python unless R is requested. Use an agent workflow for requests that require a model or connectors.',
    );
  else lines.push('Revise this agent workflow using its existing kind of steps.');
  lines.push(
    '',
    'The workflow is one JSON object:',
    '- "version": 1, "id", "name", "active": true or false.',
    '- "trigger": {"type":"manual"} or {"type":"schedule","time":"HH:MM" (24 hours),"days":[0..6, 0 is Sunday]}.',
    '- "edges": a list of wires {"from","to"}; a wire that leaves a question also has "branch": "yes" or "no".',
    '',
    'Rules:',
    '- There is exactly one trigger box, with the id "trigger" and type "trigger". Every other box comes after it.',
  );
  if (code || onlyTrigger)
    lines.push(
      'For a code workflow, set "kernel" to "python" or "r". After the trigger, include only {"id","type":"code","prompt","note"} nodes in execution order. Quamor connects them.',
      'Put executable source in "prompt" and a short human-readable step title in "note". Split the requested operations into meaningful steps. They share variables in a single local kernel. Display the requested result in the last step.',
      'Prefer the standard library. For a file chosen with Run with a file, read its path from the QUAMOR_INPUT_FILE environment variable. Never invent an input path.',
      'Keep existing cell ids, code and notes unless the person asks to change them. Never supply sourceNotebook, a notebook link or agent settings for a code workflow.',
    );
  if (!code)
    lines.push(
      '- In an agent workflow, omit "kernel". Its boxes are {"id","type","agent","prompt","x","y"}. "type" is "trigger", "agent", "question", "file" or "send". Only agent and question boxes have an agent.',
      '- The map is a tree: no loops, and no box has two parents.',
      '- A question box is answered yes or no: its prompt asks something that can be answered that way, and each of its wires has a "branch".',
      '- A "file" box saves what the previous box produced into a file, and a "send" box sends it somewhere. Quamor does them, with the connectors the person already set up. They have no "agent".',
      '- A box\'s "model" and "variant", when it has them, are the person\'s own choice, made in the box\'s card: copy them unchanged, and never add or change them. If the person asks for another model, tell them to pick it in the box\'s card.',
      '- Use only the agents listed below. Never invent an agent.',
      '- If the person selects a connector, name it in the instructions for the relevant workflow box. The creator does not call connectors itself.',
      '- Never mix agent workflow boxes with code steps or add notebook links.',
      '',
      'Agents you may use:',
      ...agents.map((a) => `- ${a.name} (${a.label}): ${a.description}`),
    );
  const shown: Partial<Workflow> = { ...def };
  delete shown.sourceNotebook;
  lines.push(
    '- Keep the boxes the person already has unless the request changes them. Return a proposal only. The person applies it and chooses when to run it.',
    '',
    'The workflow now:',
    JSON.stringify(shown, null, 2),
    '',
    "The person's request:",
    request,
    '',
    "How to answer: write in the language of the person's own words, and nothing else. When the request quotes the person's messages from a conversation, that is the language of those messages.",
    'Give one or two short sentences, then exactly one fenced block that starts with three backquotes and quamor-workflow (written together) and holds the WHOLE workflow JSON (every box and wire, not only the changes).',
    'If the request is unclear, give no block and ask one short question.',
  );
  return lines.join('\n');
}

const cut = (text: string, limit: number) => Array.from(text).slice(0, limit).join('');

// The request that turns a conversation into a workflow; null without a user message.
export function conversationRequest(userMessages: readonly string[]): string | null {
  const asked = userMessages.filter((m) => m.trim() !== '').slice(0, CONVERSATION_MESSAGES);
  if (!asked.length) return null;
  return [
    'Turn this conversation into a workflow that does the same work again.',
    '',
    'What I asked in it:',
    ...asked.map((m, i) => `${i + 1}. ${cut(m, MESSAGE_LIMIT)}`),
  ].join('\n');
}

interface Fenced {
  prose: string;
  blocks: string[];
}

function fenced(text: string): Fenced {
  const lines = text.split('\n');
  const kept: string[] = [];
  const blocks: string[] = [];
  for (let i = 0; i < lines.length; i++) {
    if (!FENCE_OPEN.test(lines[i])) {
      kept.push(lines[i]);
      continue;
    }
    const end = lines.findIndex((l, j) => j > i && FENCE_CLOSE.test(l));
    if (end < 0) {
      kept.push(lines[i]);
      continue;
    }
    blocks.push(lines.slice(i + 1, end).join('\n'));
    i = end;
  }
  const prose = kept
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
  return { prose, blocks };
}

// Carries the person's own choices over from the current definition, box by box: models
// and variants of agent and question boxes and notebook links stay the person's; the id,
// whether it is active and since when are the current workflow's.
export function keepChoices(proposal: Workflow, current: Workflow): Workflow {
  const nodes = proposal.nodes.map((b) => {
    const box = { ...b };
    delete box.model;
    delete box.variant;
    delete box.notebook;
    const namesake = current.nodes.find((c) => c.id === b.id);
    if (namesake?.notebook) box.notebook = namesake.notebook;
    if (namesake?.model && (box.type === 'agent' || box.type === 'question')) {
      box.model = namesake.model;
      if (namesake.variant) box.variant = namesake.variant;
    }
    return box;
  });
  const out: Workflow = { ...proposal, nodes, id: current.id, active: current.active };
  if (current.activeSince !== undefined) out.activeSince = current.activeSince;
  else delete out.activeSince;
  return out;
}

export interface Extracted {
  prose: string;
  proposal: Workflow | null;
  // A block was there but could not be read as a workflow.
  invalid: boolean;
}

export function extractProposal(text: string, current: Workflow, offered: readonly string[]): Extracted {
  const { prose, blocks } = fenced(text);
  const invalid = (): Extracted => ({ prose, proposal: null, invalid: text.includes('```quamor-workflow') });
  if (!blocks.length) return invalid();
  try {
    const raw = JSON.parse(blocks[blocks.length - 1]) as Record<string, unknown>;
    if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return invalid();
    if (current.sourceNotebook !== undefined) raw.sourceNotebook = current.sourceNotebook;
    else delete raw.sourceNotebook;
    // The backend and the editor know a workflow by its folder: the agent may not rename it.
    raw.id = current.id;
    const parsed = parseWorkflow(raw);
    if (!parsed) return invalid();
    if (isCodeWorkflow(current) && parsed.kernel !== current.kernel) return invalid();
    if (isCodeWorkflow(parsed) && !isCodeWorkflow(current) && current.nodes.some((b) => b.id !== TRIGGER_ID)) return invalid();
    const known = new Set(offered);
    let proposal: Workflow = {
      ...parsed,
      nodes: parsed.nodes.map((b) => ((b.type === 'agent' || b.type === 'question') && !known.has(b.agent ?? '') ? { ...b, agent: 'build' } : b)),
    };
    proposal = keepChoices(proposal, current);
    const nodes = Array.isArray(raw.nodes) ? (raw.nodes as Record<string, unknown>[]) : [];
    const placed = nodes.every((n) => n && Number.isFinite(n.x) && Number.isFinite(n.y));
    if (!placed && !isCodeWorkflow(proposal)) proposal = layoutTree(proposal);
    return { prose, proposal, invalid: false };
  } catch {
    return invalid();
  }
}

const sameTrigger = (a: Trigger, b: Trigger) => JSON.stringify(a) === JSON.stringify(b);

// The definition an "Apply" makes: the proposal cleaned once more, its trigger set the way a
// trigger change is (a manual trigger makes the workflow inactive; a new schedule of an
// active workflow starts its active time again).
export function applyProposal(current: Workflow, proposal: Workflow, now: number): Workflow {
  const next = keepChoices(proposal, current);
  if (sameTrigger(next.trigger, current.trigger)) return next;
  if (next.trigger.type === 'manual') return { ...next, active: false };
  return next.active ? { ...next, activeSince: now } : next;
}
