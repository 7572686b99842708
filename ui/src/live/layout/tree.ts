// The pane trees of the Live screen as plain data, and the pure operations over them.
// The store (layoutStore.ts) keeps one tree per screen and calls these; nothing here
// touches storage or the page, so every rule can be checked with a table of cases.

export type SplitDir = 'row' | 'col';
export type Edge = 'left' | 'right' | 'top' | 'bottom';

export interface TerminalAgent {
  kind: 'claude' | 'codex';
  sessionId: string;
  running: boolean;
}

export type PaneContent =
  | { kind: 'terminal'; cwd?: string; name?: string; command?: string; agent?: TerminalAgent }
  | { kind: 'files'; path?: string }
  | { kind: 'notebook'; path: string; root?: string }
  | { kind: 'editor'; path: string; root?: string };

export interface ArtifactRef {
  kind: 'artifact';
  path: string;
  filename: string;
  artifact: string;
  presentation?: { title?: string; mode?: string; requestId?: string };
}

export interface LeafNode {
  kind: 'leaf';
  id: string;
  sessionId: string | null;
  content?: PaneContent;
  artifact?: ArtifactRef;
  zoom?: number;
}

export interface SplitNode {
  kind: 'split';
  id: string;
  dir: SplitDir;
  children: PaneNode[];
  sizes: number[];
}

export type PaneNode = LeafNode | SplitNode;

export interface Group {
  id: string;
  name: string;
  projectId?: string;
  tree: PaneNode | null;
  focusedLeafId: string | null;
  zoomedLeafId: string | null;
}

export const MIN_SIZE = 0.1;
export const RECENT_SCREENS = 10;
export const LAID_OUT_SCREENS = 5;
export const DEFAULT_PROJECT = '';

// ---- Identifiers ----

// Two counters, one for nodes ("p1", "p2", …) and one for screens ("g1", …). After a
// stored layout is loaded both are raised past every stored suffix, so a new node never
// takes the id of a stored one (a terminal's id is its pane's id, and reusing one would
// attach a new pane to an old shell's saved environment).
const counters = { node: 0, group: 0 };

export function nextNodeId(): string {
  counters.node += 1;
  return `p${counters.node}`;
}

export function nextGroupId(): string {
  counters.group += 1;
  return `g${counters.group}`;
}

function suffix(id: string, prefix: string): number {
  if (!id.startsWith(prefix)) return 0;
  const n = Number(id.slice(prefix.length));
  return Number.isInteger(n) && n > 0 ? n : 0;
}

export function raiseCounters(groups: readonly Group[]): void {
  for (const g of groups) {
    counters.group = Math.max(counters.group, suffix(g.id, 'g'));
    if (g.tree) for (const id of nodeIds(g.tree)) counters.node = Math.max(counters.node, suffix(id, 'p'));
  }
}

function nodeIds(node: PaneNode): string[] {
  if (node.kind === 'leaf') return [node.id];
  return [node.id, ...node.children.flatMap(nodeIds)];
}

// ---- Construction ----

export function makeLeaf(sessionId: string | null): LeafNode {
  return { kind: 'leaf', id: nextNodeId(), sessionId };
}

export function makeContentLeaf(content: PaneContent): LeafNode {
  return { kind: 'leaf', id: nextNodeId(), sessionId: null, content };
}

function equalSizes(n: number): number[] {
  return Array.from({ length: n }, () => 1 / n);
}

// ---- Reading ----

export function leaves(node: PaneNode | null): LeafNode[] {
  if (!node) return [];
  if (node.kind === 'leaf') return [node];
  return node.children.flatMap(leaves);
}

export function findLeaf(node: PaneNode | null, id: string | null | undefined): LeafNode | null {
  if (!id) return null;
  return leaves(node).find((l) => l.id === id) ?? null;
}

// The chain of splits from the root down to the leaf, each with the child index taken.
function pathTo(node: PaneNode, id: string): { split: SplitNode; index: number }[] | null {
  if (node.kind === 'leaf') return node.id === id ? [] : null;
  for (let i = 0; i < node.children.length; i++) {
    const rest = pathTo(node.children[i], id);
    if (rest) return [{ split: node, index: i }, ...rest];
  }
  return null;
}

export function isBlankLeaf(leaf: LeafNode): boolean {
  return !leaf.sessionId && !leaf.content && !leaf.artifact;
}

// ---- Normalising ----

export function normalize(node: PaneNode): PaneNode {
  if (node.kind === 'leaf') return node;
  const kids = node.children.map(normalize);
  if (kids.length === 1) return kids[0];
  let sizes = scale(node.sizes.length === kids.length ? node.sizes : equalSizes(kids.length));
  const children: PaneNode[] = [];
  const flat: number[] = [];
  kids.forEach((child, i) => {
    if (child.kind === 'split' && child.dir === node.dir) {
      const inner = scale(child.sizes);
      child.children.forEach((c, j) => {
        children.push(c);
        flat.push(inner[j] * sizes[i]);
      });
    } else {
      children.push(child);
      flat.push(sizes[i]);
    }
  });
  sizes = scale(flat);
  return { ...node, children, sizes };
}

function scale(sizes: readonly number[]): number[] {
  const clean = sizes.map((s) => (Number.isFinite(s) && s > 0 ? s : 0));
  const total = clean.reduce((a, b) => a + b, 0);
  if (total <= 0) return equalSizes(sizes.length);
  return clean.map((s) => s / total);
}

// ---- Changing ----

function replaceNode(node: PaneNode, id: string, make: (found: PaneNode) => PaneNode): PaneNode {
  if (node.id === id) return make(node);
  if (node.kind === 'leaf') return node;
  return { ...node, children: node.children.map((c) => replaceNode(c, id, make)) };
}

export function mapLeaves(node: PaneNode, fn: (leaf: LeafNode) => LeafNode): PaneNode {
  if (node.kind === 'leaf') return fn(node);
  return { ...node, children: node.children.map((c) => mapLeaves(c, fn)) };
}

const edgeDir = (edge: Edge): SplitDir => (edge === 'left' || edge === 'right' ? 'row' : 'col');
const edgeBefore = (edge: Edge) => edge === 'left' || edge === 'top';

export function insertLeaf(tree: PaneNode, targetId: string, edge: Edge, leaf: LeafNode): PaneNode {
  const path = pathTo(tree, targetId);
  if (!path) return tree;
  const dir = edgeDir(edge);
  const before = edgeBefore(edge);
  const pair = (target: PaneNode): SplitNode => ({
    kind: 'split',
    id: nextNodeId(),
    dir,
    children: before ? [leaf, target] : [target, leaf],
    sizes: [0.5, 0.5],
  });
  if (path.length === 0) return normalize(pair(tree));
  const { split, index } = path[path.length - 1];
  if (split.dir === dir) {
    const children = [...split.children];
    children.splice(before ? index : index + 1, 0, leaf);
    return normalize(replaceNode(tree, split.id, () => ({ ...split, children, sizes: equalSizes(children.length) })));
  }
  return normalize(replaceNode(tree, targetId, pair));
}

export function removeLeaf(tree: PaneNode, id: string): { tree: PaneNode; next: string | null } {
  const path = pathTo(tree, id);
  if (!path || path.length === 0) return { tree, next: null };
  const order = leaves(tree);
  const at = order.findIndex((l) => l.id === id);
  const next = (order[at + 1] ?? order[at - 1] ?? null)?.id ?? null;
  const { split, index } = path[path.length - 1];
  const children = split.children.filter((_, i) => i !== index);
  const out = replaceNode(tree, split.id, () => ({ ...split, children, sizes: equalSizes(children.length) }));
  return { tree: normalize(out), next };
}

export function setSplitSizes(tree: PaneNode, splitId: string, sizes: readonly number[]): PaneNode {
  return replaceNode(tree, splitId, (node) => {
    if (node.kind !== 'split' || sizes.length !== node.children.length) return node;
    if (!sizes.every((s) => Number.isFinite(s))) return node;
    const raised = sizes.map((s) => Math.max(MIN_SIZE, s));
    const total = raised.reduce((a, b) => a + b, 0);
    return { ...node, sizes: raised.map((s) => s / total) };
  });
}

export function setLeafSession(tree: PaneNode, leafId: string, sessionId: string | null): PaneNode {
  return mapLeaves(tree, (l) => {
    if (l.id !== leafId) return l;
    const { artifact: _dropped, ...rest } = l;
    return { ...rest, sessionId };
  });
}

export function updateLeaf(tree: PaneNode, leafId: string, fn: (leaf: LeafNode) => LeafNode): PaneNode {
  return mapLeaves(tree, (l) => (l.id === leafId ? fn(l) : l));
}

// Whether leaf b sits on the given side of leaf a, judged at their lowest common split.
export function isDockedOn(tree: PaneNode, a: string, b: string, edge: Edge): boolean {
  const pa = pathTo(tree, a);
  const pb = pathTo(tree, b);
  if (!pa || !pb) return false;
  let k = 0;
  while (k < pa.length && k < pb.length && pa[k].split === pb[k].split && pa[k].index === pb[k].index) k++;
  if (k >= pa.length || k >= pb.length || pa[k].split !== pb[k].split) return false;
  const split = pa[k].split;
  if (split.dir !== edgeDir(edge)) return false;
  return edgeBefore(edge) ? pb[k].index < pa[k].index : pb[k].index > pa[k].index;
}

export function adjacentLeafId(tree: PaneNode | null, id: string | null, dir: 'next' | 'prev'): string | null {
  const order = leaves(tree);
  if (order.length === 0) return null;
  const at = order.findIndex((l) => l.id === id);
  if (at < 0) return order[0].id;
  const step = dir === 'next' ? 1 : -1;
  return order[(at + step + order.length) % order.length].id;
}

// ---- Screens ----

export function projectOf(group: Pick<Group, 'projectId'> | null | undefined): string {
  return typeof group?.projectId === 'string' ? group.projectId : DEFAULT_PROJECT;
}

export function projectGroups(groups: readonly Group[], projectId: string): Group[] {
  return groups.filter((g) => projectOf(g) === projectId);
}

export function recentScreens(list: readonly string[], id: string, limit: number): string[] {
  const out = [id, ...list.filter((x) => x !== id)];
  return out.slice(0, Math.max(1, limit));
}

export function groupLabel(
  group: Group,
  index: number,
  fallback: (n: number) => string,
  contentLabel: (content: PaneContent) => string,
  sessionLabel: (sessionId: string) => string | null,
): string {
  const name = group.name.trim();
  if (name) return name;
  for (const leaf of leaves(group.tree)) {
    if (leaf.content) return contentLabel(leaf.content);
    if (leaf.sessionId) {
      const label = sessionLabel(leaf.sessionId);
      if (label) return label;
    }
  }
  return fallback(index + 1);
}

// Default text zoom of a pane by the number of panes of its screen; a leaf's own wins.
export function paneZoom(leaf: LeafNode, paneCount: number): number {
  if (typeof leaf.zoom === 'number') return leaf.zoom;
  return paneCount <= 1 ? 1 : paneCount === 2 ? 0.9 : 0.75;
}

// ---- Terminal start-up ----

const SAFE_SESSION = /^[A-Za-z0-9_-]+$/;

// The command that resumes an agent's session. The id is typed into a shell, so only ids
// that cannot carry shell syntax get one.
export function resumeCommand(agent: Pick<TerminalAgent, 'kind' | 'sessionId'> | undefined): string | null {
  if (!agent || !SAFE_SESSION.test(agent.sessionId)) return null;
  if (agent.kind === 'claude') return `claude --resume ${agent.sessionId}`;
  if (agent.kind === 'codex') return `codex resume ${agent.sessionId}`;
  return null;
}

export function terminalStartup(content: PaneContent | undefined): string | null {
  if (!content || content.kind !== 'terminal') return null;
  if (content.agent?.running) {
    const resume = resumeCommand(content.agent);
    if (resume) return resume;
  }
  return content.command ?? null;
}

// ---- Validation of stored forms ----

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const optStr = (v: unknown) => v === undefined || typeof v === 'string';

export function isPaneContent(v: unknown): v is PaneContent {
  if (!isObj(v)) return false;
  switch (v.kind) {
    case 'terminal': {
      if (!optStr(v.cwd) || !optStr(v.name) || !optStr(v.command)) return false;
      if (v.agent === undefined) return true;
      const a = v.agent;
      return isObj(a) && (a.kind === 'claude' || a.kind === 'codex') && typeof a.sessionId === 'string' && typeof a.running === 'boolean';
    }
    case 'files':
      return optStr(v.path);
    case 'notebook':
    case 'editor':
      return typeof v.path === 'string' && optStr(v.root);
    default:
      return false;
  }
}

function isArtifactRef(v: unknown): v is ArtifactRef {
  return isObj(v) && v.kind === 'artifact' && typeof v.path === 'string' && typeof v.filename === 'string' && typeof v.artifact === 'string';
}

// A stored node, with invalid pane content stripped; null when the node itself is broken.
function readNode(v: unknown): PaneNode | null {
  if (!isObj(v) || typeof v.id !== 'string') return null;
  if (v.kind === 'leaf') {
    if (v.artifact !== undefined && !isArtifactRef(v.artifact)) return null;
    const leaf: LeafNode = { kind: 'leaf', id: v.id, sessionId: typeof v.sessionId === 'string' ? v.sessionId : null };
    if (v.content !== undefined && isPaneContent(v.content)) leaf.content = v.content;
    if (v.artifact !== undefined) leaf.artifact = v.artifact as ArtifactRef;
    if (typeof v.zoom === 'number' && Number.isFinite(v.zoom) && v.zoom > 0) leaf.zoom = v.zoom;
    return leaf;
  }
  if (v.kind === 'split') {
    if ((v.dir !== 'row' && v.dir !== 'col') || !Array.isArray(v.children) || v.children.length < 2) return null;
    if (!Array.isArray(v.sizes) || v.sizes.length !== v.children.length) return null;
    const children: PaneNode[] = [];
    for (const c of v.children) {
      const child = readNode(c);
      if (!child) return null;
      children.push(child);
    }
    const sizes = (v.sizes as unknown[]).map((s) => (typeof s === 'number' ? s : 0));
    return { kind: 'split', id: v.id, dir: v.dir, children, sizes: scale(sizes) };
  }
  return null;
}

// The stored layout, or null when any part of it is unusable: a half-read layout would
// show panes in places the person never put them.
export function parseStoredLayout(raw: string | null): { groups: Group[]; activeGroupId: string } | null {
  if (!raw) return null;
  let data: unknown;
  try {
    data = JSON.parse(raw);
  } catch {
    return null;
  }
  if (!isObj(data) || !Array.isArray(data.groups) || data.groups.length === 0 || typeof data.activeGroupId !== 'string') return null;
  const groups: Group[] = [];
  for (const g of data.groups) {
    if (!isObj(g) || typeof g.id !== 'string' || typeof g.name !== 'string') return null;
    let tree: PaneNode | null = null;
    if (g.tree !== null && g.tree !== undefined) {
      tree = readNode(g.tree);
      if (!tree) return null;
    }
    const group: Group = {
      id: g.id,
      name: g.name,
      tree,
      focusedLeafId: typeof g.focusedLeafId === 'string' ? g.focusedLeafId : null,
      zoomedLeafId: null,
    };
    if (typeof g.projectId === 'string') group.projectId = g.projectId;
    groups.push(group);
  }
  const active = groups.some((g) => g.id === data.activeGroupId) ? (data.activeGroupId as string) : groups[0].id;
  return { groups, activeGroupId: active };
}
