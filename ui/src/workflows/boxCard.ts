// The rules of the map editor that are not drawing: the box card's choices (who works, the
// model and its reasoning effort, which box feeds this one), the order of the notebook view,
// the map's geometry and how the plane pans. Pure functions over a definition, so that the
// card and the map only render what these answer.
import {
  agentOf,
  boxOf,
  canWire,
  childrenOf,
  isCodeWorkflow,
  layoutLine,
  layoutTree,
  parentOf,
  TRIGGER_ID,
  wire,
  type Box,
  type Branch,
  type Workflow,
} from './definition';

// ---- who feeds a box ----

export interface ParentChoice {
  value: string;
  from: string;
  branch?: Branch;
  label: string;
}

// A prompt's first characters for a menu: white space collapsed, at most `max` code points,
// "…" when cut.
export function excerpt(text: string, max = 40): string {
  const flat = [...text.replace(/\s+/g, ' ').trim()];
  return flat.length > max ? `${flat.slice(0, max).join('')}…` : flat.join('');
}

const choiceValue = (from: string, branch?: Branch) => (branch ? `${from}\u0000${branch}` : from);

// Every box that may feed `boxId` (the trigger first as "Trigger"), a question once for each
// branch.
export function parentChoices(
  def: Workflow,
  boxId: string,
  titleOf: (box: Box) => string,
  texts: { trigger: string; branch: (box: string, branch: Branch) => string },
): ParentChoice[] {
  const out: ParentChoice[] = [];
  for (const b of def.nodes) {
    if (b.id === boxId || !canWire(def, b.id, boxId)) continue;
    if (b.id === TRIGGER_ID) {
      out.unshift({ value: choiceValue(b.id), from: b.id, label: texts.trigger });
      continue;
    }
    const cut = excerpt(b.prompt);
    const tail = cut ? ` — ${cut}` : '';
    if (b.type === 'question') {
      for (const branch of ['yes', 'no'] as const)
        out.push({ value: choiceValue(b.id, branch), from: b.id, branch, label: `${texts.branch(titleOf(b), branch)}${tail}` });
    } else out.push({ value: choiceValue(b.id), from: b.id, label: `${titleOf(b)}${tail}` });
  }
  return out;
}

export function currentParent(def: Workflow, boxId: string): string | null {
  const p = parentOf(def, boxId);
  return p ? choiceValue(p.box.id, p.branch) : null;
}

export function rewire(def: Workflow, boxId: string, choice: ParentChoice): Workflow {
  return wire(def, choice.from, boxId, choice.branch);
}

export function changeBox(def: Workflow, boxId: string, change: (box: Box) => Box): Workflow {
  return { ...def, nodes: def.nodes.map((b) => (b.id === boxId ? change(b) : b)) };
}

// ---- models ----

export interface ModelGroup {
  id: string;
  name: string;
  models: { id: string; name: string; variants: string[]; available?: boolean }[];
}

export interface ModelFacts {
  providers: readonly ModelGroup[];
  agentModels: Readonly<Record<string, string>>;
  defaultModel: string | null;
}

function findModel(facts: ModelFacts, model: string) {
  const slash = model.indexOf('/');
  const group = facts.providers.find((p) => p.id === model.slice(0, slash));
  return group?.models.find((m) => m.id === model.slice(slash + 1));
}

const isAvailable = (facts: ModelFacts, model: string) => {
  const m = findModel(facts, model);
  return !!m && m.available !== false;
};

// The model a box runs on when it names none: its agent's own, else the engine's default.
export const agentDefault = (box: Box, facts: ModelFacts): string | null => facts.agentModels[agentOf(box)] ?? facts.defaultModel ?? null;

// A model's display name, else the part after the provider.
export function modelName(facts: ModelFacts, model: string): string {
  return findModel(facts, model)?.name || model.slice(model.indexOf('/') + 1);
}

export interface ModelMenu {
  defaultModel: string | null;
  stale: string | null;
  groups: { id: string; name: string; models: { value: string; label: string }[] }[];
}

export function modelMenu(box: Box, facts: ModelFacts): ModelMenu {
  const groups = facts.providers
    .map((p) => ({
      id: p.id,
      name: p.name,
      models: p.models.filter((m) => m.available !== false).map((m) => ({ value: `${p.id}/${m.id}`, label: m.name || m.id })),
    }))
    .filter((g) => g.models.length > 0);
  return { defaultModel: agentDefault(box, facts), stale: box.model && !isAvailable(facts, box.model) ? box.model : null, groups };
}

// Choosing a model keeps the box's variant only when the new model lists it; the default
// (null) takes both away.
export function chooseModel(box: Box, model: string | null, facts: ModelFacts): Box {
  const { model: _model, variant, ...rest } = box;
  if (model === null) return rest;
  const keeps = variant !== undefined && (findModel(facts, model)?.variants ?? []).includes(variant);
  return keeps ? { ...rest, model, variant } : { ...rest, model };
}

// The reasoning efforts the box's effective model offers; none when it is not served.
export function variantsFor(box: Box, facts: ModelFacts): string[] {
  const effective = box.model ?? agentDefault(box, facts);
  if (!effective || !isAvailable(facts, effective)) return [];
  return findModel(facts, effective)?.variants ?? [];
}

// A variant is stored with the model it belongs to; "Default" (null) takes the model away too
// when the box only named its agent's default model.
export function chooseVariant(box: Box, variant: string | null, facts: ModelFacts): Box {
  const { model, variant: _variant, ...rest } = box;
  const fallback = agentDefault(box, facts);
  if (variant !== null) {
    const effective = model ?? fallback;
    return effective ? { ...rest, model: effective, variant } : box;
  }
  if (model === undefined || model === fallback) return rest;
  return { ...rest, model };
}

// ---- the notebook view ----

// Agent workflows depth first from the trigger, children in wire order, then the boxes the
// walk never reached; code workflows in list order.
export function notebookOrder(def: Workflow): Box[] {
  if (isCodeWorkflow(def)) return def.nodes;
  const seen = new Set<string>();
  const out: Box[] = [];
  const visit = (box: Box) => {
    if (seen.has(box.id)) return;
    seen.add(box.id);
    out.push(box);
    for (const child of childrenOf(def, box.id)) visit(child);
  };
  const trigger = boxOf(def, TRIGGER_ID);
  if (trigger) visit(trigger);
  for (const b of def.nodes) if (!seen.has(b.id)) out.push(b);
  return out;
}

// Rows of a prompt's text area: its lines plus one, between 3 and 24.
export const promptRows = (prompt: string) => Math.min(24, Math.max(3, prompt.split('\n').length + 1));

// ---- the map ----

export interface MapGeometry {
  positions: Map<string, { x: number; y: number }>;
  factor: number;
  width: number;
  height: number;
  wires: { from: string; to: string; branch?: Branch; d: string; label?: { x: number; y: number } }[];
}

// Code workflows keep their stored places; agent workflows are always drawn as a tree (the
// stored places are not rewritten). Boxes with a notebook link stand taller, so every row is
// spread by half again.
export function mapGeometry(def: Workflow): MapGeometry {
  const drawn = isCodeWorkflow(def) ? def : layoutTree(def);
  const factor = def.nodes.some((b) => b.notebook) ? 1.5 : 1;
  const positions = new Map(drawn.nodes.map((b) => [b.id, { x: b.x, y: b.y * factor }]));
  const xs = drawn.nodes.map((b) => b.x);
  const ys = drawn.nodes.map((b) => b.y);
  const width = Math.max(0, ...xs) + 224;
  const height = Math.max(0, ...ys) * factor + (factor === 1.5 ? 197 : 132);
  const wires: MapGeometry['wires'] = [];
  for (const e of def.edges) {
    const a = positions.get(e.from);
    const b = positions.get(e.to);
    if (!a || !b) continue;
    const x1 = a.x + 100;
    const y1 = a.y + 31;
    const x2 = b.x + 100;
    const y2 = b.y + 31;
    const mid = (x1 + x2) / 2;
    wires.push({
      from: e.from,
      to: e.to,
      ...(e.branch ? { branch: e.branch, label: { x: mid + 4, y: y2 - 7 } } : {}),
      d: `M${x1},${y1} H${mid} V${y2} H${x2}`,
    });
  }
  return { positions, factor, width, height, wires };
}

// ---- panning the plane ----

export const LINE_PX = 16;
export const KEY_STEP = 48;
export const KEY_STEP_FAST = 160;
export const DRAG_START_PX = 5;

export interface WheelLike {
  deltaX: number;
  deltaY: number;
  deltaMode: number;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
}

// How far a wheel turn pans the plane, in pixels; null when the browser keeps it (zooming).
export function wheelPan(e: WheelLike, pageHeight: number): { dx: number; dy: number } | null {
  if (e.ctrlKey || e.metaKey) return null;
  const unit = e.deltaMode === 1 ? LINE_PX : e.deltaMode === 2 ? pageHeight : 1;
  let dx = e.deltaX * unit;
  let dy = e.deltaY * unit;
  if (e.shiftKey && dx === 0) {
    dx = dy;
    dy = 0;
  }
  return { dx, dy };
}

// The pan that arrow keys and Home ask for; null for any other key.
export function keyPan(key: string, shift: boolean, pan: { x: number; y: number }): { x: number; y: number } | null {
  const step = shift ? KEY_STEP_FAST : KEY_STEP;
  switch (key) {
    case 'ArrowLeft':
      return { x: pan.x + step, y: pan.y };
    case 'ArrowRight':
      return { x: pan.x - step, y: pan.y };
    case 'ArrowUp':
      return { x: pan.x, y: pan.y + step };
    case 'ArrowDown':
      return { x: pan.x, y: pan.y - step };
    case 'Home':
      return { x: 0, y: 0 };
    default:
      return null;
  }
}

// The pan that brings a box (at `box`, of `size`, in plane coordinates) into a viewport of
// `view` size with an 8 px margin, or the same pan when it is already in view.
export function panToShow(
  pan: { x: number; y: number },
  box: { x: number; y: number; width: number; height: number },
  view: { width: number; height: number },
  margin = 8,
): { x: number; y: number } {
  const axis = (offset: number, start: number, size: number, room: number) => {
    const left = start + offset;
    if (left < margin) return margin - start;
    if (left + size > room - margin) return Math.max(margin - start, room - margin - size - start);
    return offset;
  };
  return { x: axis(pan.x, box.x, box.width, view.width), y: axis(pan.y, box.y, box.height, view.height) };
}

// ---- additions ----

// Where a new box goes: after the selected box; else, in a code workflow, after the last box;
// else after the last box (in list order) that feeds none; else after the trigger.
export function anchorOf(def: Workflow, selected: string | null): string {
  if (selected && boxOf(def, selected)) return selected;
  if (isCodeWorkflow(def)) return def.nodes.at(-1)?.id ?? TRIGGER_ID;
  const leaves = def.nodes.filter((b) => !def.edges.some((e) => e.from === b.id));
  return leaves.at(-1)?.id ?? TRIGGER_ID;
}

// The branch of a question that no wire leaves on yet ("yes" first); null when both are taken.
export function freeBranch(def: Workflow, questionId: string): Branch | null {
  const taken = (branch: Branch) => def.edges.some((e) => e.from === questionId && e.branch === branch);
  return !taken('yes') ? 'yes' : !taken('no') ? 'no' : null;
}

// Whether an agent box can be added under the anchor (a question needs a free branch).
export function canAddAgent(def: Workflow, selected: string | null): boolean {
  const anchor = boxOf(def, anchorOf(def, selected));
  return !anchor || anchor.type !== 'question' || freeBranch(def, anchor.id) !== null;
}

export function addAgentBox(def: Workflow, selected: string | null, id: string): Workflow {
  const anchor = anchorOf(def, selected);
  const box: Box = { id, type: 'agent', prompt: '', x: 0, y: 0, agent: 'build' };
  const source = boxOf(def, anchor);
  const branch = source?.type === 'question' ? freeBranch(def, anchor) : undefined;
  if (branch === null) return def;
  return layoutTree(wire({ ...def, nodes: [...def.nodes, box] }, anchor, id, branch));
}

export function addCodeBox(def: Workflow, selected: string | null, id: string): Workflow {
  const anchor = anchorOf(def, selected);
  const at = def.nodes.findIndex((b) => b.id === anchor);
  const nodes = [...def.nodes];
  nodes.splice(at < 0 ? nodes.length : at + 1, 0, { id, type: 'code', prompt: '', x: 0, y: 0 });
  return layoutLine(def, nodes);
}
