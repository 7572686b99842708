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

const tail14 = (messageId: string) => messageId.replace(/[^A-Za-z0-9]/g, '').slice(-14).padStart(14, '0');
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

export interface RunPart {
  sweepId?: string;
  failed?: true;
  error?: string;
  criterion?: string;
  pages?: { id: string; title: string; pageCount: number }[];
}

export function readRunPart(text: string): RunPart | null {
  const v = fenced(text, 'quamor-exhaustive-run') as RunPart | undefined;
  if (!v || typeof v !== 'object') return null;
  if (typeof v.sweepId !== 'string' && v.failed !== true) return null;
  return v;
}

export const runPartText = (part: RunPart) => '```quamor-exhaustive-run\n' + JSON.stringify(part) + '\n```';
export const answerPartText = (answer: SweepAnswer) => '```quamor-exhaustive\n' + JSON.stringify(answer) + '\n```';

// What a question restored from history needs: nothing more, an error to show, or polling.
export function restoredPhase(run: RunPart, answered: boolean): 'done' | 'error' | 'loading' {
  if (answered) return 'done';
  if (run.failed || run.error) return 'error';
  return 'loading';
}
