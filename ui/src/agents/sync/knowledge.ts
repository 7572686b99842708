import { withoutTrailingSlash } from '../../base/paths';
// Knowledge questions of a conversation: the route the cloud chooses, the parts an
// exhaustive search stores in the question's message, and the polling schedule of a sweep.

export type Route = 'classic' | 'exhaustive';

export interface RouteDeps {
  route(question: string, model: string | null): Promise<Route>;
  log(line: string): void;
}

// Asks the cloud for the route; a failure falls back to an ordinary turn.
export async function chooseRoute(question: string, model: string | null, deps: RouteDeps): Promise<{ route: Route; fellBack: boolean }> {
  try {
    const route = await deps.route(question, model ? model.slice(model.indexOf('/') + 1) : null);
    if (route !== 'classic' && route !== 'exhaustive') throw Object.assign(new Error('Invalid search route.'), { code: 'error', status: 0 });
    return { route, fellBack: false };
  } catch (error) {
    const e = (error ?? {}) as { code?: unknown; status?: unknown; message?: unknown };
    deps.log(`knowledge route fell back to classic: ${String(e.code ?? 'error')} (HTTP ${String(e.status ?? 0)}) ${String(e.message ?? error)}`);
    return { route: 'classic', fellBack: true };
  }
}

// The wait before the next status poll: 3 s while healthy, doubling after failures up to
// a minute; no further poll after 8 failures.
export function sweepDelay(failures: number): number | null {
  if (failures > 8) return null;
  if (failures === 0) return 3000;
  return Math.min(60000, 3000 * 2 ** (failures - 1));
}

const tail14 = (messageId: string) =>
  messageId
    .replace(/[^A-Za-z0-9]/g, '')
    .slice(-14)
    .padStart(14, '0');
export const runPartId = (messageId: string) => `prt_fffffffffffe${tail14(messageId)}`;
export const answerPartId = (messageId: string) => `prt_ffffffffffff${tail14(messageId)}`;

export interface SweepAnswer {
  answer: string;
  read: number;
  relevant: number;
  poolCapped: boolean;
  values?: { title: string; value: string; unit?: string }[];
}

function fenced(text: string, info: string): unknown {
  const m = new RegExp('```' + info + '[ \\t]*\\n([\\s\\S]*?)```').exec(text);
  if (!m) return undefined;
  try {
    return JSON.parse(m[1]);
  } catch {
    return undefined;
  }
}

export function readAnswerPart(text: string): SweepAnswer | null {
  const v = fenced(text, 'quamor-exhaustive') as Partial<SweepAnswer> | undefined;
  if (!v || typeof v.answer !== 'string' || typeof v.read !== 'number' || typeof v.relevant !== 'number' || typeof v.poolCapped !== 'boolean') return null;
  const out: SweepAnswer = { answer: v.answer, read: v.read, relevant: v.relevant, poolCapped: v.poolCapped };
  if (Array.isArray(v.values)) {
    const ok = v.values.every((r) => r && typeof r.title === 'string' && typeof r.value === 'string' && (r.unit === undefined || typeof r.unit === 'string'));
    if (ok) out.values = v.values;
  }
  return out;
}

export interface SweepPage {
  id: string;
  title: string;
  pageCount: number;
}

// What the cloud prepared and the person chooses from before the sweep reads anything.
export interface SweepPlan {
  criterion: string;
  computation: unknown;
  pages: SweepPage[];
  poolCapped: boolean;
}

export interface RunPart {
  sweepId?: string;
  failed?: true;
  error?: string;
  criterion?: string;
  computation?: unknown;
  poolCapped?: boolean;
  pages?: SweepPage[];
}

export function readRunPart(text: string): RunPart | null {
  const v = fenced(text, 'quamor-exhaustive-run') as RunPart | undefined;
  if (!v || typeof v !== 'object') return null;
  if (typeof v.sweepId !== 'string' && v.failed !== true) return null;
  return v;
}

export const runPartText = (part: RunPart) => '```quamor-exhaustive-run\n' + JSON.stringify(part) + '\n```';
export const answerPartText = (answer: SweepAnswer) => '```quamor-exhaustive\n' + JSON.stringify(answer) + '\n```';

// The plan a run part still holds, while the sweep waits for the person's choice.
export function planOf(run: RunPart): SweepPlan | null {
  if (!run.sweepId || run.failed || !Array.isArray(run.pages)) return null;
  return { criterion: run.criterion ?? '', computation: run.computation ?? null, pages: run.pages, poolCapped: run.poolCapped === true };
}

// The answer a "done" status carries: only the values the person kept, and only those
// whose value is text.
export function answerFromStatus(status: Record<string, unknown>): SweepAnswer {
  const rows = Array.isArray((status.values as { rows?: unknown } | undefined)?.rows)
    ? ((status.values as { rows: unknown[] }).rows as Record<string, unknown>[])
    : [];
  const selected = new Set(Array.isArray(status.selected) ? status.selected.filter((k): k is string => typeof k === 'string') : []);
  const values = rows
    .filter((r) => r && typeof r.key === 'string' && selected.has(r.key) && typeof r.value === 'string')
    .map((r) => ({
      title: typeof r.title === 'string' ? r.title : String(r.key),
      value: r.value as string,
      ...(typeof r.unit === 'string' ? { unit: r.unit } : {}),
    }));
  return {
    answer: typeof status.answer === 'string' ? status.answer : '',
    read: typeof status.read === 'number' ? status.read : 0,
    relevant: typeof status.relevant === 'number' ? status.relevant : 0,
    poolCapped: status.poolCapped === true,
    values,
  };
}

// A conversation named after its question: white space collapsed, at most 60 characters.
export function questionTitle(question: string): string {
  const flat = question.replace(/\s+/g, ' ').trim();
  return flat.length > 60 ? `${flat.slice(0, 59)}…` : flat;
}

// Answers mark the words that matter as "[[word]]"; they are shown in bold.
export const answerMarkdown = (answer: string) => answer.replace(/\[\[([^\[\]\n]+)\]\]/g, '**$1**');

// The parts of a stored question: its run, its answer, and the question's own text (the
// other text parts that are not synthetic).
export interface QuestionParts {
  run: RunPart | null;
  answer: SweepAnswer | null;
  question: string;
}

export function questionParts(parts: { type: string; text?: string; synthetic?: boolean }[]): QuestionParts {
  let run: RunPart | null = null;
  let answer: SweepAnswer | null = null;
  const own: string[] = [];
  for (const p of parts) {
    if (p.type !== 'text' || typeof p.text !== 'string') continue;
    const r = readRunPart(p.text);
    if (r) {
      run = r;
      continue;
    }
    const a = readAnswerPart(p.text);
    if (a) {
      answer = a;
      continue;
    }
    if (!p.synthetic && p.text.trim()) own.push(p.text.trim());
  }
  return { run, answer, question: own.join('\n\n') };
}

// The lab project a conversation's folder belongs to: the registered project at that
// folder must carry a cloud workspace id; once the lab's project list is read, that id
// must be one of the lab's projects (compared ignoring case) and the lab's spelling is used.
export function labProjectOf(
  folder: string | null | undefined,
  projects: { path: string; webWorkspaceId?: string | null }[],
  lab: { status: string; projects: { id: string }[] },
): string | null {
  if (!folder) return null;
  const norm = (p: string) => withoutTrailingSlash(p);
  const project = projects.find((p) => norm(p.path) === norm(folder));
  const workspace = project?.webWorkspaceId;
  if (!workspace) return null;
  if (lab.status !== 'ready') return workspace;
  return lab.projects.find((p) => p.id.toLowerCase() === workspace.toLowerCase())?.id ?? null;
}

// What a question restored from history needs: nothing more, an error to show, or polling.
export function restoredPhase(run: RunPart, answered: boolean): 'done' | 'error' | 'loading' {
  if (answered) return 'done';
  if (run.failed || run.error) return 'error';
  return 'loading';
}
