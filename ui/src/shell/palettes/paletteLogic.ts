// What the command and jump palettes list, and how typed text filters them. Pure: the
// palette components hand in the layout, the conversations and the projects.
import type { SessionSummary } from '../../agents/engine/types';
import type { ProjectRecord } from '../../bridge/commands';
import { contentLabel } from '../../live/layout/labels';
import { DEFAULT_PROJECT, groupLabel, leaves, projectOf, type Group, type LeafNode } from '../../live/layout/tree';
import { baseName, withoutTrailingSlash } from '../../base/paths';
import type { KeysUnder, TextKey, Translate } from '../../i18n';

export const JUMP_EVENT = 'vexa:jump-palette-open';
export const SESSIONS_MAX = 100;

export type CommandId = 'new' | 'analyze' | 'review' | 'notebooks' | 'skills' | 'settings' | 'theme' | 'tour';

const COMMANDS: { id: CommandId; key: KeysUnder<'nav:commandPalette.actions.'>; everywhere: boolean }[] = [
  { id: 'new', key: 'newSession', everywhere: true },
  { id: 'analyze', key: 'analyzeData', everywhere: false },
  { id: 'review', key: 'auditReport', everywhere: false },
  { id: 'notebooks', key: 'openNotebooks', everywhere: false },
  { id: 'skills', key: 'manageSkills', everywhere: false },
  { id: 'settings', key: 'openSettings', everywhere: true },
  { id: 'theme', key: 'toggleTheme', everywhere: true },
  { id: 'tour', key: 'replayTour', everywhere: false },
];

// The command palette's items in order; the cloud web client keeps only three.
export function commandItems(cloudWeb: boolean): { id: CommandId; labelKey: TextKey }[] {
  return COMMANDS.filter((c) => c.everywhere || !cloudWeb).map((c) => ({ id: c.id, labelKey: `nav:commandPalette.actions.${c.key}` }));
}

export const STARTER_PROMPTS = {
  analyze:
    'Analyze the data file I added to the workspace end to end: explore it, run the analysis in code, save at least one figure as a PNG, and write report.md with the findings — every number traced to the code that produced it. Ask me which file to use if there is more than one candidate.',
  audit:
    'Use the traceability-review skill to audit the report or manuscript in my workspace: resolve every citation, flag numbers with no traceable source, and check figures against the code that generated them. Ask me which document to audit if there is more than one candidate.',
} as const;

// The jump palette's shortcut: Command+J on macOS (no Control, Shift or Alt), Control+
// Shift+J elsewhere (no Command or Alt).
export function isJumpKey(e: { key: string; metaKey: boolean; ctrlKey: boolean; shiftKey: boolean; altKey: boolean }, mac: boolean): boolean {
  if (e.key.toLowerCase() !== 'j' || e.altKey) return false;
  return mac ? e.metaKey && !e.ctrlKey && !e.shiftKey : e.ctrlKey && e.shiftKey && !e.metaKey;
}

export type JumpSection = 'actions' | 'projects' | 'screens' | 'panes' | 'sessions';
export const SECTIONS: JumpSection[] = ['actions', 'projects', 'screens', 'panes', 'sessions'];

export type JumpTarget =
  | { kind: 'newSession' | 'newTerminal' | 'newScreen'; projectId: string }
  | { kind: 'project'; projectId: string }
  | { kind: 'screen'; groupId: string }
  | { kind: 'pane'; groupId: string; leafId: string; sessionId: string | null }
  | { kind: 'session'; sessionId: string; projectId: string };

export interface JumpItem {
  id: string;
  section: JumpSection;
  // The glyph of the row's kind: an action, the project's own icon, a screen, a conversation
  // or the kind of another pane.
  icon: string;
  label: string;
  detail?: string;
  target: JumpTarget;
}

export const JUMP_ICONS = {
  action: '+',
  project: '◆',
  screen: '▦',
  conversation: '☰',
  artifact: '▧',
  terminal: '$',
  files: '▤',
  notebook: '▥',
  editor: '✎',
} as const;

export interface JumpInput {
  groups: Group[];
  activeGroupId: string;
  sessions: SessionSummary[];
  projects: ProjectRecord[];
  t: Translate;
}

export function sessionProject(session: Pick<SessionSummary, 'directory'>, projects: readonly ProjectRecord[]): string {
  const dir = session.directory == null ? undefined : withoutTrailingSlash(session.directory);
  return projects.find((p) => withoutTrailingSlash(p.path) === dir)?.id ?? DEFAULT_PROJECT;
}

export function buildJumpItems({ groups, activeGroupId, sessions, projects, t }: JumpInput): JumpItem[] {
  const projectName = (id: string) =>
    id === DEFAULT_PROJECT ? t('session:group.defaultProject') : (projects.find((p) => p.id === id)?.name ?? t('session:group.defaultProject'));
  const title = (id: string) => sessions.find((s) => s.id === id)?.title || null;
  const active = groups.find((g) => g.id === activeGroupId);
  const current = projectOf(active);
  const items: JumpItem[] = [];

  const project = projectName(current);
  for (const kind of ['newSession', 'newTerminal', 'newScreen'] as const) {
    items.push({
      id: `action:${kind}`,
      section: 'actions',
      icon: JUMP_ICONS.action,
      label: t(`nav:jump.actions.${kind}`, { project }),
      target: { kind, projectId: current },
    });
  }

  items.push({
    id: 'project:',
    section: 'projects',
    icon: JUMP_ICONS.project,
    label: t('session:group.defaultProject'),
    target: { kind: 'project', projectId: DEFAULT_PROJECT },
  });
  for (const p of [...projects].sort((a, b) => a.name.localeCompare(b.name))) {
    items.push({
      id: `project:${p.id}`,
      section: 'projects',
      icon: (p as { icon?: string | null }).icon || JUMP_ICONS.project,
      label: p.name,
      detail: p.path,
      target: { kind: 'project', projectId: p.id },
    });
  }

  const screenLabel = (g: Group) => {
    const mine = groups.filter((x) => projectOf(x) === projectOf(g));
    const index = mine.indexOf(g);
    return groupLabel(
      g,
      index,
      (n) => (projectOf(g) !== DEFAULT_PROJECT ? projectName(projectOf(g)) : t('session:group.defaultName', { n })),
      contentLabel,
      title,
    );
  };
  const ordered = [...groups.filter((g) => projectOf(g) === current), ...groups.filter((g) => projectOf(g) !== current)];
  for (const g of ordered) {
    items.push({
      id: `screen:${g.id}`,
      section: 'screens',
      icon: JUMP_ICONS.screen,
      label: screenLabel(g),
      detail: projectName(projectOf(g)),
      target: { kind: 'screen', groupId: g.id },
    });
  }

  const shown = new Set<string>();
  const paneLabel = (leaf: LeafNode) => {
    if (leaf.content) return contentLabel(leaf.content);
    if (leaf.artifact) return leaf.artifact.filename;
    return (leaf.sessionId && title(leaf.sessionId)) || t('nav:jump.sections.sessions');
  };
  for (const g of groups) {
    for (const leaf of leaves(g.tree)) {
      if (leaf.sessionId) shown.add(leaf.sessionId);
      items.push({
        id: `pane:${leaf.id}`,
        section: 'panes',
        icon: leaf.content ? JUMP_ICONS[leaf.content.kind] : leaf.artifact ? JUMP_ICONS.artifact : JUMP_ICONS.conversation,
        label: paneLabel(leaf),
        detail: `${projectName(projectOf(g))} · ${screenLabel(g)}`,
        target: { kind: 'pane', groupId: g.id, leafId: leaf.id, sessionId: leaf.content ? null : leaf.sessionId },
      });
    }
  }

  const listed = sessions
    .filter((s) => !s.parentId && !shown.has(s.id) && !(s.archived > 0))
    .sort((a, b) => (b.updated || 0) - (a.updated || 0))
    .slice(0, SESSIONS_MAX);
  for (const s of listed) {
    const pid = sessionProject(s, projects);
    items.push({
      id: `session:${s.id}`,
      section: 'sessions',
      icon: JUMP_ICONS.conversation,
      label: s.title || t('nav:jump.sections.sessions'),
      detail: projectName(pid),
      target: { kind: 'session', sessionId: s.id, projectId: pid },
    });
  }
  return items;
}

// How well typed text matches a text: every word must occur; a match at the start, or at
// a word start, ranks higher. Zero means no match.
export function matchScore(query: string, text: string): number {
  const words = query.toLocaleLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return 1;
  const hay = text.toLocaleLowerCase();
  let score = 0;
  for (const w of words) {
    const at = hay.indexOf(w);
    if (at < 0) return 0;
    score += at === 0 ? 3 : /[\s/·._-]/.test(hay[at - 1]) ? 2 : 1;
  }
  return score;
}

// Items whose label and detail (together) match, best first; ties keep the list order.
export function filterItems<T extends { label: string; detail?: string }>(items: readonly T[], query: string): T[] {
  if (!query.trim()) return [...items];
  return items
    .map((item, i) => ({ item, i, s: matchScore(query, `${item.label} ${item.detail ?? ''}`) * 2 + (matchScore(query, item.label) > 0 ? 1 : 0) }))
    .filter((x) => x.s > 1)
    .sort((a, b) => b.s - a.s || a.i - b.i)
    .map((x) => x.item);
}

export { baseName };
