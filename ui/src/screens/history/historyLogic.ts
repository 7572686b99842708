// The History screen's rules that need no window: shown titles, date groups, the type
// filter, and the Markdown of an exported conversation and of the export's index.
import type { HistoryMessage, SessionSummary } from '../../agents/engine/types';
import { folderKey } from '../../base/paths';

export const EXPORT_LIMIT = 5000;
export const OUTPUT_CUT = 2000;
export const PAGE_SIZE = 100;

// ---- Titles ----

const DEFAULT_TITLE = /^(New|Child) session - (\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d+)?Z)$/;

export type TitleLabels = { conversation: string; subtask: string; untitled: string };

// The engine client's default titles ("New session - <ISO time>") are shown as a label and
// the time; any other title stands as it is. A time that cannot be read leaves it alone.
export function displayedTitle(title: string, form: 'long' | 'short', labels: TitleLabels, locale: string, now = new Date()): string {
  const m = DEFAULT_TITLE.exec(title);
  if (!m) return title;
  const when = new Date(m[2] as string);
  if (Number.isNaN(when.getTime())) return title;
  const child = m[1] === 'Child';
  if (form === 'long') {
    const label = child ? labels.subtask : labels.conversation;
    const time = new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' }).format(when);
    return `${label} · ${time}`;
  }
  const label = child ? labels.subtask : labels.untitled;
  const sameDay = when.getFullYear() === now.getFullYear() && when.getMonth() === now.getMonth() && when.getDate() === now.getDate();
  const time = sameDay
    ? new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit' }).format(when)
    : new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short' }).format(when);
  return `${label} · ${time}`;
}

// ---- Date groups ----

export type DateGroup = 'today' | 'yesterday' | 'week' | 'month' | 'older';
export const GROUP_ORDER: DateGroup[] = ['today', 'yesterday', 'week', 'month', 'older'];
const DAY = 86_400_000;

export function dateGroup(time: number | null | undefined, midnight: number): DateGroup {
  if (!time) return 'older';
  if (time >= midnight) return 'today';
  if (time >= midnight - DAY) return 'yesterday';
  if (time >= midnight - 7 * DAY) return 'week';
  if (time >= midnight - 30 * DAY) return 'month';
  return 'older';
}

export function localMidnight(now = new Date()): number {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
}

export function groupRows<T extends { updated?: number; created?: number }>(rows: T[], midnight: number): { group: DateGroup; rows: T[] }[] {
  const by = new Map<DateGroup, T[]>();
  for (const r of rows) {
    const g = dateGroup(r.updated || r.created, midnight);
    by.set(g, [...(by.get(g) ?? []), r]);
  }
  return GROUP_ORDER.filter((g) => by.has(g)).map((g) => ({ group: g, rows: by.get(g) as T[] }));
}

// ---- Type filter ----

export type TypeFilter = 'classic' | 'experiment' | 'workflow' | 'all';

// A chosen option whose feature is switched off counts as regular conversations.
export function effectiveFilter(chosen: TypeFilter, experiments: boolean, workflows: boolean): TypeFilter {
  if (chosen === 'experiment' && !experiments) return 'classic';
  if (chosen === 'workflow' && !workflows) return 'classic';
  return chosen;
}

// ---- Outside-agent rows and merging ----

// The part of a binding the list reads (see agents/acp/bindings.ts).
export interface AgentBinding {
  agentId: string;
  title: string;
  directory?: string;
  created?: number;
  updated?: number;
  archived?: number;
  experimentRoot?: true;
  experimentAssistant?: string;
  parentSessionId?: string;
}

// Connector-builder conversations, which the list and the export never show.
export const CONNECTOR_CONVERSATIONS = 'quamor.connector-conversations.v1';
export function hiddenConversations(storage: Pick<Storage, 'getItem'>): Set<string> {
  try {
    const v = JSON.parse(storage.getItem(CONNECTOR_CONVERSATIONS) ?? '{}') as unknown;
    return new Set(v && typeof v === 'object' && !Array.isArray(v) ? Object.keys(v) : []);
  } catch {
    return new Set();
  }
}

// The rows of the outside-agent conversations this window holds, kept by the type filter,
// the archived flag, the hidden ids and the query (over the title, ignoring case).
export function agentRows(
  bindings: Record<string, AgentBinding>,
  o: { filter: TypeFilter; experimentsOn: boolean; showArchived: boolean; query: string; hidden: Set<string> },
): SessionSummary[] {
  if (o.filter === 'workflow') return [];
  const needle = o.query.toLowerCase();
  const out: SessionSummary[] = [];
  for (const [id, b] of Object.entries(bindings)) {
    if (b.parentSessionId || b.experimentAssistant || (b.archived && !o.showArchived) || o.hidden.has(id)) continue;
    if (b.experimentRoot ? !o.experimentsOn || o.filter === 'classic' : o.filter === 'experiment') continue;
    if (needle && !b.title.toLowerCase().includes(needle)) continue;
    out.push({
      id,
      title: b.title,
      directory: b.directory ?? '',
      created: b.created ?? 0,
      updated: b.updated ?? b.created ?? 0,
      archived: b.archived ?? 0,
      metadata: b.experimentRoot ? { vexa: { experimentRoot: true } } : {},
    });
  }
  return out;
}

export function projectOf<P extends { path: string }>(directory: string | undefined, projects: P[]): P | null {
  if (!directory) return null;
  const d = folderKey(directory);
  return projects.find((p) => folderKey(p.path) === d) ?? null;
}

// Engine rows and outside-agent rows by id (the outside agent's entry wins), without the
// rows filed in a project folder when `projectFolders` is given (loose mode; experiment
// roots stay), newest first.
export function mergeRows(engine: SessionSummary[], outside: SessionSummary[], projectFolders: string[]): SessionSummary[] {
  const by = new Map<string, SessionSummary>();
  for (const r of engine) by.set(r.id, r);
  for (const r of outside) by.set(r.id, r);
  const folders = new Set(projectFolders.map(folderKey));
  const time = (s: SessionSummary) => s.updated || s.created || 0;
  return [...by.values()].filter((r) => isExperimentRoot(r) || !r.directory || !folders.has(folderKey(r.directory))).sort((a, b) => time(b) - time(a));
}

export function workflowOf(s: Pick<SessionSummary, 'metadata'>): { workflow: string; run: string } | null {
  const v = s.metadata?.vexa as { workflow?: unknown; run?: unknown } | undefined;
  return v && typeof v.workflow === 'string' && typeof v.run === 'string' ? { workflow: v.workflow, run: v.run } : null;
}

export const isExperimentRoot = (s: Pick<SessionSummary, 'metadata'>) =>
  (s.metadata?.vexa as { experimentRoot?: unknown } | undefined)?.experimentRoot === true;

// ---- Markdown ----

const CONTINUATIONS_EXACT = new Set(['Continue working toward the active goal.', 'Continue: do now what you just said you would do.']);
const CONTINUATIONS_START = ['Continue working toward the active session goal.', 'The active session goal has reached a safety limit.'];

export const isContinuation = (text: string) => CONTINUATIONS_EXACT.has(text) || CONTINUATIONS_START.some((p) => text.startsWith(p));

const iso = (ms: number | undefined) => (ms ? new Date(ms).toISOString() : null);

// One conversation as a Markdown file: front matter, the user's own words (automatic
// continuation prompts left out), the assistant's texts and tool calls with their outputs.
export function conversationMarkdown(
  session: Pick<SessionSummary, 'id' | 'title' | 'directory' | 'created' | 'updated' | 'archived'>,
  messages: HistoryMessage[],
): string {
  const out: string[] = ['---', `title: ${JSON.stringify(session.title)}`, `id: ${session.id}`];
  if (session.directory) out.push(`workspace: ${JSON.stringify(session.directory)}`);
  for (const [key, value] of [
    ['created', session.created],
    ['updated', session.updated],
    ['archived', session.archived],
  ] as const) {
    const t = iso(value);
    if (t) out.push(`${key}: ${t}`);
  }
  out.push('---', '', `# ${session.title}`, '');
  for (const m of messages) {
    if (m.role === 'user') {
      const texts = m.parts.flatMap((p) => (p.type === 'text' && !p.synthetic && p.text.trim() ? [p.text.trim()] : []));
      if (!texts.length || texts.every(isContinuation)) continue;
      out.push('## You', '', texts.join('\n\n'), '');
      continue;
    }
    const texts = m.parts.flatMap((p) => (p.type === 'text' && p.text.trim() ? [p.text] : []));
    const tools = m.parts.flatMap((p) => (p.type === 'tool' ? [p] : []));
    if (texts.length || tools.length) {
      out.push('## Assistant', '');
      for (const t of texts) out.push(t, '');
      for (const tool of tools) {
        const title = (tool.state as { title?: unknown }).title;
        out.push(`<details><summary>${tool.tool || 'tool'}${typeof title === 'string' && title ? ` — ${title}` : ''}</summary>`, '');
        const command = tool.state.input?.command;
        if (typeof command === 'string' && command.trim()) out.push('```sh', command, '```');
        const output = tool.state.output ?? '';
        if (output.trim()) {
          const trimmed = output.replace(/\s+$/, '');
          const shown = trimmed.length > OUTPUT_CUT ? `${trimmed.slice(0, OUTPUT_CUT)}\n… (truncated)` : trimmed;
          out.push('```', shown, '```');
        }
        out.push('</details>', '');
      }
    }
    if (m.error) out.push(`> **Turn failed:** ${m.error}`, '');
  }
  return `${out
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .replace(/\s+$/, '')}\n`;
}

export interface IndexEntry {
  title: string;
  updated?: number;
  file: string;
}

export function exportIndex(entries: IndexEntry[], exportedAt: Date): string {
  const n = entries.length;
  const lines = [
    '# Exported conversations',
    '',
    `${n} conversation${n === 1 ? '' : 's'}, exported ${exportedAt.toISOString()}.`,
    '',
    '| Updated | Conversation | File |',
    '| --- | --- | --- |',
    ...entries.map(
      (e) =>
        `| ${e.updated ? new Date(e.updated).toISOString().slice(0, 10) : ''} | ${e.title.replace(/\|/g, '\\|')} | [${e.file}](${encodeURIComponent(e.file)}) |`,
    ),
  ];
  return `${lines.join('\n')}\n`;
}

// ---- outside agents: export, "Sync to my devices", other devices ----

// The outside agent a conversation runs on, from the part of its agent id before "~".
export function agentEngine(agentId: string | undefined): 'codex' | 'claude-code' | null {
  const head = (agentId ?? '').split('~')[0];
  return head === 'cli-codex' ? 'codex' : head === 'cli-claude-code' ? 'claude-code' : null;
}
export const engineLabel = (engine: string | null | undefined) => (engine === 'codex' ? 'Codex' : 'Claude Code');

export interface SyncBinding extends AgentBinding {
  historyOwner?: string | null;
}

// Whether a row offers "Sync to my devices": a history owner, the projects known, and an
// outside-agent root conversation with a folder, no owner yet, a known engine, and a folder
// outside every project linked to a web workspace.
export function offersSync(
  binding: SyncBinding | undefined,
  owner: string | null,
  projects: { path: string; webWorkspaceId?: string | null }[],
  projectsLoaded: boolean,
): boolean {
  if (!owner || !projectsLoaded || !binding?.directory || binding.parentSessionId || binding.historyOwner || !agentEngine(binding.agentId)) return false;
  const folder = folderKey(binding.directory);
  return !projects.some((p) => !!p.webWorkspaceId && (folder === folderKey(p.path) || folder.startsWith(`${folderKey(p.path)}/`)));
}

// The refusal of a read of an outside-agent conversation whose agent or folder changed while
// its messages were read (the messages would belong to another account), else null.
export function ownershipRefusal(before: AgentBinding | undefined, after: AgentBinding | undefined): string | null {
  if (!before) return "The conversation's account ownership is unavailable.";
  if (!after || after.agentId !== before.agentId || (after.directory ?? '') !== (before.directory ?? ''))
    return "The conversation's account ownership changed.";
  return null;
}

export interface RemoteTranscriptRow {
  sessionId: string;
  engine: string;
  title: string;
  revision?: string;
}

// The rows of the other-devices section from a list answer: an answer for another scope
// than the owner's fails in the desktop window ("Account changed"); transcripts of this
// device's own outside-agent conversations (same id, owned by the same scope, same engine)
// are left out; the rest are matched against the query by title, ignoring case.
export function otherDeviceRows(
  answer: unknown,
  owner: string,
  desktop: boolean,
  bindings: Record<string, SyncBinding>,
  query: string,
): { scope: string; rows: RemoteTranscriptRow[] } {
  const a = answer && typeof answer === 'object' ? (answer as { scope?: unknown; transcripts?: unknown }) : {};
  const scope = typeof a.scope === 'string' ? a.scope : '';
  if (desktop && scope !== owner) throw new Error('Account changed');
  const needle = query.toLowerCase();
  const rows: RemoteTranscriptRow[] = [];
  for (const t of Array.isArray(a.transcripts) ? a.transcripts : []) {
    const r = t as Partial<RemoteTranscriptRow>;
    if (typeof r.sessionId !== 'string' || typeof r.engine !== 'string') continue;
    const title = typeof r.title === 'string' && r.title.trim() ? r.title : r.sessionId;
    const own = bindings[r.sessionId];
    if (own && own.historyOwner === scope && agentEngine(own.agentId) === r.engine) continue;
    if (needle && !title.toLowerCase().includes(needle)) continue;
    rows.push({ sessionId: r.sessionId, engine: r.engine, title, ...(typeof r.revision === 'string' ? { revision: r.revision } : {}) });
  }
  return { scope, rows };
}

// The conversations an export writes, in order: the engine's pages merged with the outside
// agents' rows (which join the first page), newest first, each once; children, hidden ids
// and rows `keep` refuses are skipped, and in loose mode rows filed in a project folder.
export function exportRows(
  engine: SessionSummary[],
  outside: SessionSummary[],
  projectFolders: string[],
  hidden: Set<string>,
  keep: (s: SessionSummary) => boolean,
): SessionSummary[] {
  return mergeRows(engine, outside, projectFolders).filter((s) => !s.parentId && !hidden.has(s.id) && keep(s));
}
