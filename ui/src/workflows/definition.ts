// The workflow definition as the interface reads, checks, edits and writes it. The backend
// only checks that a definition is an object whose id is its folder's; every other rule
// lives here, as pure functions with no interface imports, so that the editor, the runner
// and the creator all read a definition the same way.

export type BoxType = 'trigger' | 'agent' | 'question' | 'file' | 'send' | 'code';
export type Branch = 'yes' | 'no';

export interface Box {
  id: string;
  type: BoxType;
  prompt: string;
  x: number;
  y: number;
  notebook?: string;
  agent?: string;
  model?: string;
  variant?: string;
  note?: string;
}

export interface Wire {
  from: string;
  to: string;
  branch?: Branch;
}

export type Trigger = { type: 'manual' } | { type: 'schedule'; time: string; days: number[] };

export interface Workflow {
  version: 1;
  id: string;
  name: string;
  trigger: Trigger;
  active: boolean;
  activeSince?: number;
  nodes: Box[];
  edges: Wire[];
  kernel?: 'python' | 'r';
  sourceNotebook?: string;
  endNote?: string;
}

export const TRIGGER_ID = 'trigger';
export const LEFT = 20;
export const TOP = 40;
export const COLUMN = 230;
export const ROW = 150;

const AGENT_TYPES: readonly BoxType[] = ['trigger', 'agent', 'question', 'file', 'send'];

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const finite = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function isNotebookPath(v: unknown): v is string {
  if (typeof v !== 'string' || !v.toLowerCase().endsWith('.ipynb')) return false;
  if (v.includes('\\') || v.includes(':')) return false;
  for (let i = 0; i < v.length; i++) if (v.charCodeAt(i) < 32) return false;
  return v.split('/').every((s) => s !== '' && s !== '.' && s !== '..');
}

export function isModelString(v: unknown): v is string {
  if (typeof v !== 'string') return false;
  const slash = v.indexOf('/');
  if (slash <= 0) return false;
  const provider = v.slice(0, slash);
  const model = v.slice(slash + 1);
  if (/\s/.test(provider) || model === '') return false;
  return !/^\s/.test(model) && !/\s$/.test(model);
}

const TIME = /^([01]\d|2[0-3]):[0-5]\d$/;

export function normaliseTrigger(v: unknown): Trigger {
  if (!isObject(v) || v.type !== 'schedule' || typeof v.time !== 'string' || !TIME.test(v.time)) return { type: 'manual' };
  if (!Array.isArray(v.days) || v.days.length === 0) return { type: 'manual' };
  const days = v.days as unknown[];
  for (let i = 0; i < days.length; i++) {
    const d = days[i];
    if (typeof d !== 'number' || !Number.isInteger(d) || d < 0 || d > 6) return { type: 'manual' };
    if (i > 0 && d <= (days[i - 1] as number)) return { type: 'manual' };
  }
  return { type: 'schedule', time: v.time, days: days as number[] };
}

const triggerBox = (): Box => ({ id: TRIGGER_ID, type: 'trigger', prompt: '', x: LEFT, y: TOP });

// True when following parent wires upward from `from` reaches `to`.
function isAncestor(edges: readonly Wire[], to: string, from: string): boolean {
  const parent = new Map<string, string>();
  for (const e of edges) parent.set(e.to, e.from);
  return reachesUp(parent, to, from);
}

// A chain longer than the map has entries has gone round a loop, which a saved file may hold.
function reachesUp(parent: ReadonlyMap<string, string>, to: string, from: string): boolean {
  let at: string | undefined = from;
  for (let steps = 0; at !== undefined && steps <= parent.size; steps++) {
    if (at === to) return true;
    at = parent.get(at);
  }
  return false;
}

function parseCode(v: Record<string, unknown>): Workflow | null {
  if ((v.kernel !== 'python' && v.kernel !== 'r') || !Array.isArray(v.nodes)) return null;
  if ('sourceNotebook' in v && v.sourceNotebook !== undefined && !isNotebookPath(v.sourceNotebook)) return null;
  const boxes: Box[] = [triggerBox()];
  const seen = new Set<string>([TRIGGER_ID]);
  for (const entry of v.nodes as unknown[]) {
    if (isObject(entry) && entry.id === TRIGGER_ID && entry.type === 'trigger') continue;
    if (!isObject(entry) || entry.type !== 'code' || typeof entry.id !== 'string' || entry.id === '') return null;
    if (seen.has(entry.id) || typeof entry.prompt !== 'string') return null;
    seen.add(entry.id);
    const box: Box = { id: entry.id, type: 'code', prompt: entry.prompt, x: 0, y: 0 };
    if (typeof entry.note === 'string') box.note = entry.note;
    boxes.push(box);
  }
  const def: Workflow = {
    version: 1,
    id: v.id as string,
    name: v.name as string,
    kernel: v.kernel,
    trigger: normaliseTrigger(v.trigger),
    active: v.active === true,
    nodes: boxes,
    edges: [],
  };
  if (typeof v.sourceNotebook === 'string') def.sourceNotebook = v.sourceNotebook;
  if (typeof v.endNote === 'string') def.endNote = v.endNote;
  if (typeof v.activeSince === 'number' && Number.isFinite(v.activeSince)) def.activeSince = v.activeSince;
  return layoutLine(def, boxes);
}

function parseAgentBoxes(nodes: unknown): Box[] {
  const boxes: Box[] = [];
  const seen = new Set<string>();
  for (const entry of Array.isArray(nodes) ? nodes : []) {
    if (!isObject(entry) || typeof entry.id !== 'string' || entry.id === '' || seen.has(entry.id)) continue;
    const type = entry.type as BoxType;
    if (!AGENT_TYPES.includes(type)) continue;
    if ((type === 'trigger') !== (entry.id === TRIGGER_ID)) continue;
    seen.add(entry.id);
    const box: Box = { id: entry.id, type, prompt: typeof entry.prompt === 'string' ? entry.prompt : '', x: finite(entry.x), y: finite(entry.y) };
    if (isNotebookPath(entry.notebook)) box.notebook = entry.notebook;
    if (typeof entry.agent === 'string') box.agent = entry.agent;
    if ((type === 'agent' || type === 'question') && isModelString(entry.model)) {
      box.model = entry.model;
      if (typeof entry.variant === 'string' && entry.variant.trim() !== '') box.variant = entry.variant;
    }
    boxes.push(box);
  }
  if (!boxes.some((b) => b.id === TRIGGER_ID)) boxes.unshift(triggerBox());
  return boxes;
}

function parseWires(edges: unknown, boxes: readonly Box[]): Wire[] {
  const byId = new Map(boxes.map((b) => [b.id, b]));
  const kept: Wire[] = [];
  const hasParent = new Set<string>();
  const branchTaken = new Set<string>();
  // The kept wires' parents, grown with them: each box has one parent, so the ancestor check
  // walks up one chain instead of rebuilding the map for every wire.
  const parent = new Map<string, string>();
  for (const entry of Array.isArray(edges) ? edges : []) {
    if (!isObject(entry) || typeof entry.from !== 'string' || typeof entry.to !== 'string') continue;
    const { from, to } = entry;
    const source = byId.get(from);
    if (!source || !byId.has(to) || to === TRIGGER_ID || from === to || hasParent.has(to)) continue;
    if (reachesUp(parent, to, from)) continue;
    const wire: Wire = { from, to };
    if (source.type === 'question') {
      if (entry.branch !== 'yes' && entry.branch !== 'no') continue;
      const key = `${from}\u0000${entry.branch}`;
      if (branchTaken.has(key)) continue;
      branchTaken.add(key);
      wire.branch = entry.branch;
    } else if ('branch' in entry && entry.branch !== undefined) {
      continue;
    }
    hasParent.add(to);
    parent.set(to, from);
    kept.push(wire);
  }
  return kept;
}

// The normalised definition, or null when the value is not one.
export function parseWorkflow(value: unknown): Workflow | null {
  try {
    if (!isObject(value) || value.version !== 1 || typeof value.id !== 'string' || value.id === '' || typeof value.name !== 'string') return null;
    if ('kernel' in value && value.kernel !== undefined) return parseCode(value);
    if (Array.isArray(value.nodes) && value.nodes.some((n) => isObject(n) && n.type === 'code')) return null;
    const nodes = parseAgentBoxes(value.nodes);
    const def: Workflow = {
      version: 1,
      id: value.id,
      name: value.name,
      trigger: normaliseTrigger(value.trigger),
      active: value.active === true,
      nodes,
      edges: parseWires(value.edges, nodes),
    };
    if (typeof value.activeSince === 'number' && Number.isFinite(value.activeSince)) def.activeSince = value.activeSince;
    return def;
  } catch {
    return null;
  }
}

// Parses a definition's JSON text; null when it is not JSON or not a definition.
export function parseWorkflowText(text: string): Workflow | null {
  try {
    return parseWorkflow(JSON.parse(text));
  } catch {
    return null;
  }
}

export const workflowJson = (def: Workflow): string => JSON.stringify(def, null, 2);

export function newWorkflow(name: string, id: string): Workflow {
  return layoutTree({
    version: 1,
    id,
    name,
    trigger: { type: 'manual' },
    active: false,
    nodes: [{ id: TRIGGER_ID, type: 'trigger', prompt: '', x: 0, y: 0 }],
    edges: [],
  });
}

export function workflowSlug(name: string, random: string): string {
  let slug = name
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 40)
    .replace(/-+$/, '');
  if (slug === '') slug = 'workflow';
  return `${slug}-${random.slice(0, 4)}`;
}

export const isCodeWorkflow = (def: Workflow): boolean => def.kernel !== undefined;
export const boxOf = (def: Workflow, id: string): Box | undefined => def.nodes.find((b) => b.id === id);

// Every box's children in wire order, as `childrenOf` gives them, built once for the walks
// that visit the whole definition (a walk asking `childrenOf` per box is quadratic).
function childIndex(def: Workflow): (boxId: string) => readonly Box[] {
  const byId = new Map<string, Box>();
  for (const b of def.nodes) if (!byId.has(b.id)) byId.set(b.id, b);
  const children = new Map<string, Box[]>();
  for (const e of def.edges) {
    const box = byId.get(e.to);
    if (!box) continue;
    const list = children.get(e.from);
    if (list) list.push(box);
    else children.set(e.from, [box]);
  }
  return (boxId) => children.get(boxId) ?? [];
}

export function childrenOf(def: Workflow, boxId: string, branch?: Branch): Box[] {
  const out: Box[] = [];
  for (const e of def.edges) {
    if (e.from !== boxId || (branch !== undefined && e.branch !== branch)) continue;
    const box = boxOf(def, e.to);
    if (box) out.push(box);
  }
  return out;
}

export function parentOf(def: Workflow, boxId: string): { box: Box; branch?: Branch } | null {
  const e = def.edges.find((w) => w.to === boxId);
  const box = e ? boxOf(def, e.from) : undefined;
  if (!e || !box) return null;
  return e.branch ? { box, branch: e.branch } : { box };
}

export function canWire(def: Workflow, from: string, to: string): boolean {
  if (to === TRIGGER_ID || from === to || !boxOf(def, from) || !boxOf(def, to)) return false;
  return !isAncestor(def.edges, to, from);
}

export function wire(def: Workflow, from: string, to: string, branch?: Branch): Workflow {
  if (!canWire(def, from, to)) return def;
  const source = boxOf(def, from)!;
  const question = source.type === 'question';
  if (question && branch === undefined) return def;
  const edges = def.edges.filter((e) => e.to !== to && !(question && e.from === from && e.branch === branch));
  edges.push(question ? { from, to, branch } : { from, to });
  return { ...def, edges };
}

export function removeBox(def: Workflow, boxId: string): Workflow {
  if (boxId === TRIGGER_ID || !boxOf(def, boxId)) return def;
  const nodes = def.nodes.filter((b) => b.id !== boxId);
  if (isCodeWorkflow(def)) return layoutLine({ ...def, nodes }, nodes);
  return { ...def, nodes, edges: def.edges.filter((e) => e.from !== boxId && e.to !== boxId) };
}

// Depth-first from the trigger: depth gives the column, a box sits on its first child's
// row, a leaf takes the next free row; boxes the walk never reached go on one extra row.
export function layoutTree(def: Workflow): Workflow {
  const pos = new Map<string, { x: number; y: number }>();
  let rows = 0;
  const kids = childIndex(def);
  const visit = (id: string, depth: number): number => {
    pos.set(id, { x: 0, y: 0 });
    let row = -1;
    for (const child of kids(id)) {
      if (pos.has(child.id)) continue;
      const r = visit(child.id, depth + 1);
      if (row < 0) row = r;
    }
    if (row < 0) row = rows++;
    pos.set(id, { x: LEFT + depth * COLUMN, y: TOP + row * ROW });
    return row;
  };
  if (def.nodes.some((b) => b.id === TRIGGER_ID)) visit(TRIGGER_ID, 0);
  let i = 0;
  const nodes = def.nodes.map((b) => {
    const p = pos.get(b.id) ?? { x: LEFT + i++ * COLUMN, y: TOP + rows * ROW };
    return { ...b, x: p.x, y: p.y };
  });
  return { ...def, nodes };
}

export function layoutLine(def: Workflow, boxes: readonly Box[]): Workflow {
  const nodes = boxes.map((b, i) => ({ ...b, x: LEFT + i * COLUMN, y: TOP }));
  const edges: Wire[] = [];
  for (let i = 0; i + 1 < nodes.length; i++) edges.push({ from: nodes[i].id, to: nodes[i + 1].id });
  return { ...def, nodes, edges };
}

export type ProblemCode = 'noSteps' | 'unreachable' | 'emptyPrompt' | 'noAgent' | 'noStart';
export interface Problem {
  code: ProblemCode;
  box?: string;
}

export function reachable(def: Workflow, kids = childIndex(def)): Set<string> {
  const marked = new Set<string>([TRIGGER_ID]);
  const queue = [TRIGGER_ID];
  for (let next = 0; next < queue.length; next++) {
    const at = queue[next];
    for (const child of kids(at)) {
      if (marked.has(child.id)) continue;
      marked.add(child.id);
      queue.push(child.id);
    }
  }
  return marked;
}

export function problems(def: Workflow): Problem[] {
  if (!def.nodes.some((b) => b.id !== TRIGGER_ID)) return [{ code: 'noSteps' }];
  if (isCodeWorkflow(def)) return [];
  const kids = childIndex(def);
  const marked = reachable(def, kids);
  const out: Problem[] = [];
  for (const box of def.nodes) {
    if (box.id === TRIGGER_ID) continue;
    if (!marked.has(box.id)) out.push({ code: 'unreachable', box: box.id });
    if (box.prompt.trim() === '') out.push({ code: 'emptyPrompt', box: box.id });
    if (agentOf(box).trim() === '') out.push({ code: 'noAgent', box: box.id });
  }
  if (kids(TRIGGER_ID).length === 0) out.push({ code: 'noStart' });
  return out;
}

// The problems that keep a workflow from running: unreachable boxes are skipped, never blocking.
export function blockingProblems(def: Workflow): Problem[] {
  const marked = reachable(def);
  return problems(def).filter((p) => p.code !== 'unreachable' && !(p.box !== undefined && !marked.has(p.box)));
}

export function isRunnable(def: Workflow): boolean {
  if (isCodeWorkflow(def)) return def.nodes.some((b) => b.type === 'code' && b.prompt.trim() !== '');
  if (childrenOf(def, TRIGGER_ID).length === 0) return false;
  return blockingProblems(def).length === 0;
}

export function agentOf(box: Box): string {
  if (box.type === 'file' || box.type === 'send') return 'build';
  return box.agent ?? 'build';
}

export interface EngineModels {
  providers?: readonly { id: string; models: Readonly<Record<string, { available?: boolean; variants?: readonly string[] }>> }[] | null;
  agentModels?: Readonly<Record<string, string>>;
  agentVariants?: Readonly<Record<string, string>>;
  defaultModel?: string | null;
}

function findModel(state: EngineModels, model: string): { available?: boolean; variants?: readonly string[] } | undefined {
  const slash = model.indexOf('/');
  const provider = state.providers?.find((p) => p.id === model.slice(0, slash));
  return provider ? provider.models[model.slice(slash + 1)] : undefined;
}

export function modelFor(box: Box, state: EngineModels): { model: string | null; variant?: string } {
  const agent = agentOf(box);
  const known = !!state.providers && state.providers.length > 0;
  let model: string | null;
  let variant: string | undefined;
  const boxModel = box.model ? findModel(state, box.model) : undefined;
  if (box.model && (!known || (boxModel && boxModel.available !== false))) {
    model = box.model;
    variant = box.variant;
  } else if (state.agentModels?.[agent]) {
    model = state.agentModels[agent];
    variant = state.agentVariants?.[agent];
  } else {
    model = state.defaultModel ?? null;
    variant = undefined;
  }
  if (variant !== undefined && known) {
    const listed = model ? findModel(state, model)?.variants : undefined;
    if (!listed || !listed.includes(variant)) variant = undefined;
  }
  return variant !== undefined ? { model, variant } : { model };
}

const YES = new Set(['yes', 'oui', 'sí', 'si', 'ja', '是', '是的', 'はい', '예', '네']);
const NO = new Set(['no', 'non', 'nein', '否', '不', 'いいえ', '아니요', '아니오']);

export function parseAnswer(text: string): 'yes' | 'no' | null {
  const word = text
    .normalize('NFC')
    .replace(/[^\p{L}\p{N}\s]/gu, ' ')
    .toLowerCase()
    .trim()
    .split(/\s+/)[0];
  if (YES.has(word)) return 'yes';
  if (NO.has(word)) return 'no';
  return null;
}

// The human text of a trigger. `texts` gives the three sentence forms of the interface
// language, so this module stays free of the text catalogue.
export interface TriggerTexts {
  manual: string;
  daily: (time: string) => string;
  weekdays: (time: string) => string;
  days: (days: string, time: string) => string;
}

export function triggerText(trigger: Trigger, language: string, texts: TriggerTexts): string {
  if (trigger.type !== 'schedule') return texts.manual;
  if (trigger.days.length === 7) return texts.daily(trigger.time);
  if (trigger.days.join(',') === '1,2,3,4,5') return texts.weekdays(trigger.time);
  const short = new Intl.DateTimeFormat(language, { weekday: 'short', timeZone: 'UTC' });
  const names = trigger.days.map((n) => short.format(new Date(Date.UTC(2023, 0, 1 + n))));
  const joined = new Intl.ListFormat(language, { style: 'short', type: 'conjunction' }).format(names);
  return texts.days(joined, trigger.time);
}
