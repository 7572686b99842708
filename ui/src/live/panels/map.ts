// The trajectory map's arithmetic: the turns of a thread with their assistant node and the row
// of other blocks, the icon of a tool call, and when a call's details hide behind "Show full
// details".
import type { Block, BlockStatus } from '../../agents/conversation/thread';

type ToolBlock = Extract<Block, { kind: 'tool-call' }>;

export type ToolIcon = 'connector' | 'terminal' | 'file' | 'globe' | 'search' | 'calculator' | 'question' | 'clock' | 'verb';

// Tool servers this application installs, whose tools are named "<server>_<tool>".
const KNOWN_SERVERS = ['knowledge-brain', 'tepwork-browser', 'google-drive'];
const TERMINAL = new Set(['bash', 'shell', 'terminal', 'python', 'execute_code', 'run_code', 'run_python', 'run_r']);
const FILE = new Set(['read', 'read_file']);
const GLOBE = new Set(['websearch', 'web_search', 'webfetch', 'web_fetch', 'fetch']);
const SEARCH = new Set(['search_lab', 'search_brain']);
const CALCULATOR = new Set(['calculator', 'calculate']);
const QUESTION = new Set(['question', 'ask_user']);
const CLOCK = new Set(['timer', 'wait', 'sleep']);

export function toolIcon(tool: string): { icon: ToolIcon; server?: string } {
  const name = tool.toLowerCase();
  if (name.startsWith('mcp__')) {
    const server = name.slice(5).split('__')[0];
    if (server) return { icon: 'connector', server };
  }
  const known = KNOWN_SERVERS.find((s) => name.startsWith(`${s}_`));
  if (known) return { icon: 'connector', server: known };
  if (TERMINAL.has(name)) return { icon: 'terminal' };
  if (FILE.has(name)) return { icon: 'file' };
  if (GLOBE.has(name)) return { icon: 'globe' };
  if (SEARCH.has(name)) return { icon: 'search' };
  if (CALCULATOR.has(name)) return { icon: 'calculator' };
  if (QUESTION.has(name)) return { icon: 'question' };
  if (CLOCK.has(name)) return { icon: 'clock' };
  return { icon: 'verb' };
}

export const DETAIL_CHARS = 600;
export const DETAIL_LINES = 10;

// Long texts of an opened call (over 600 characters, or 10 lines or more) sit behind
// "Show full details".
export function needsFullDetails(texts: readonly (string | undefined)[]): boolean {
  return texts.some((x) => !!x && (x.length > DETAIL_CHARS || x.split('\n').length >= DETAIL_LINES));
}

export interface MapTurn {
  index: number;
  question: string;
  agent: string | null;
  calls: ToolBlock[];
  reply: string;
  // Files, findings, searches, compactions, status lines: the row under the assistant node.
  others: Block[];
  state: BlockStatus;
  durationMs: number | null;
}

const OTHER = new Set(['artifact', 'reviewer', 'exhaustive', 'exhaustiveRun', 'compaction', 'status-line', 'table', 'figure', 'step-summary', 'jobs']);

// `working` marks the last turn as running (or waiting while `waiting`); an earlier turn, or
// the last one at rest, succeeded when its last reply completed.
export function mapTurns(blocks: readonly Block[], status: { working: boolean; waiting: boolean }): MapTurn[] {
  const turns: (MapTurn & { start: number | null; end: number | null; completed: boolean })[] = [];
  for (const b of blocks) {
    if (b.kind === 'user') {
      turns.push({
        index: turns.length + 1,
        question: b.text,
        agent: b.agent ?? null,
        calls: [],
        reply: '',
        others: [],
        state: 'pending',
        durationMs: null,
        start: b.created ?? null,
        end: null,
        completed: false,
      });
      continue;
    }
    const turn = turns[turns.length - 1];
    if (!turn) continue;
    if (b.kind === 'tool-call') turn.calls.push(b);
    else if (b.kind === 'agent') {
      if (b.markdown.trim()) turn.reply = b.markdown;
      turn.completed = b.completed !== undefined;
      if (b.completed !== undefined) turn.end = b.completed;
      if (b.turnDurationMs !== undefined) turn.durationMs = b.turnDurationMs;
    } else if (OTHER.has(b.kind)) turn.others.push(b);
  }
  return turns.map(({ start, end, completed, ...turn }, i) => {
    const last = i === turns.length - 1;
    const state: BlockStatus = last && status.working ? (status.waiting ? 'waiting-approval' : 'running') : completed ? 'success' : 'pending';
    const durationMs = turn.durationMs ?? (start !== null && end !== null && end >= start ? end - start : null);
    return { ...turn, state, durationMs };
  });
}

// The index of the first turn that started after `at` (the number of turns when none did);
// a turn without a start time never takes a branch before it.
export function placeOf(at: number, turnStarts: readonly (number | null)[]): number {
  const i = turnStarts.findIndex((s) => s !== null && s > at);
  return i < 0 ? turnStarts.length : i;
}
