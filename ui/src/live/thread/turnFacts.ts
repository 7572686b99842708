// What the thread reads off whole turns: the facts a reply's files need, who answered each
// turn and where the addressed agent changed, and where the workflow runs started from the
// conversation sit between the turns.
import type { Turn } from './turns';

type Loose = Turn['answer'][number];
const fields = (b: Loose) => b as Record<string, unknown> & { kind: string };

// The turn's user text, whether its answer completed cleanly (a finished reply with no tool
// call and no error in it), and the documents it already presented inline.
export function replyFacts(turn: Turn): { userText: string; clean: boolean; presented: Set<string> } {
  const all = [...turn.segments.flatMap((s) => s.blocks), ...turn.answer];
  const presented = new Set<string>();
  for (const b of all) {
    const f = fields(b);
    if (f.kind === 'artifact' && (f.presentation as { mode?: string } | undefined)?.mode === 'inline' && typeof f.path === 'string') presented.add(f.path);
  }
  const reply = turn.answer.find((b) => b.kind === 'agent');
  const clean =
    !!reply &&
    fields(reply).completed !== undefined &&
    !turn.answer.some((b) => b.kind === 'tool-call' || (b.kind === 'status-line' && fields(b).tone === 'error'));
  return { userText: turn.lead?.text ?? '', clean, presented };
}

// The agent a turn was addressed to; undefined and the main agent are the default speaker.
export const speakerOf = (turn: Turn): string | null => {
  const agent = turn.lead?.agent;
  return !agent || agent === 'build' ? null : agent;
};

// For each turn, the line drawn above it when the addressed agent changed since the last
// turn that had a user message: "joined" with the new agent, or "back" to the default.
export function speakerLines(turns: readonly Turn[]): ({ kind: 'joined'; agent: string } | { kind: 'back' } | null)[] {
  let previous: string | null | undefined;
  return turns.map((turn) => {
    if (!turn.lead) return null;
    const now = speakerOf(turn);
    const was = previous;
    previous = now;
    if (was === undefined || was === now) return null;
    return now === null ? { kind: 'back' } : { kind: 'joined', agent: now };
  });
}

export interface WorkflowRunCard {
  id: string;
  workflowName: string;
  status: string;
  startedAt: number;
  originTurn?: number;
  steps?: { status?: string; output?: string }[];
}

// Where each run's card goes, as the index of the turn it is drawn before (the number of
// turns for the end). A run with an origin turn follows the turn of that user message
// (counting a first turn without one); else it comes before the first turn that began after
// it started; else at the end.
export function placeRuns(turns: readonly Turn[], runs: readonly WorkflowRunCard[]): Map<number, WorkflowRunCard[]> {
  const out = new Map<number, WorkflowRunCard[]>();
  const leadless = turns.length > 0 && !turns[0].lead ? 1 : 0;
  for (const run of runs) {
    let at = turns.length;
    if (typeof run.originTurn === 'number' && Number.isFinite(run.originTurn) && run.originTurn >= 0) {
      at = Math.min(turns.length, Math.floor(run.originTurn) + leadless);
    } else {
      const next = turns.findIndex((t) => typeof t.lead?.created === 'number' && t.lead.created > run.startedAt);
      if (next >= 0) at = next;
    }
    out.set(at, [...(out.get(at) ?? []), run]);
  }
  return out;
}

// The output of a finished run's last step, as shown on its card.
export function lastOutput(run: WorkflowRunCard): string | null {
  if (run.status === 'running') return null;
  const last = run.steps?.[run.steps.length - 1];
  const text = last?.output?.trim();
  return text ? text : null;
}
