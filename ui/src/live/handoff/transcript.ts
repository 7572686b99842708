// The hand-off transcript: a conversation written as Markdown for another agent to pick
// up. Older steps shrink to one line each; the last turns keep their commands and
// outputs, trimmed, so the note stays readable and bounded whatever the history holds.
import type { Block as ThreadBlock, Finding } from '../../agents/conversation/thread';

// Blocks the thread shows besides the model's own kinds; the transcript writes them too.
export type TranscriptBlock =
  | ThreadBlock
  | { kind: 'exhaustive'; answer: string }
  | { kind: 'step-summary'; summary: string }
  | { kind: 'figure'; title: string; source?: string }
  | { kind: 'table'; caption?: string; columns: string[]; rows: string[][] };

export const DETAIL_USER_TURNS = 2;
export const DETAIL_CALLS = 15;
export const STEP_RUN_LIMIT = 12;
export const TITLE_LIMIT = 100;
export const COMMAND_LIMIT = 600;
export const OUTPUT_LIMIT = 1200;
export const TABLE_ROWS = 20;
// Their outputs are file contents or listings the next agent can read again itself.
const UNCOPIED_OUTPUTS = new Set(['read', 'glob', 'grep', 'list', 'skill']);

export function oneLine(text: string, limit?: number): string {
  const flat = text.replace(/\s+/g, ' ').trim();
  return limit !== undefined && flat.length > limit ? `${flat.slice(0, limit - 1)}…` : flat;
}

export function longBlock(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const head = Math.floor(limit / 3);
  return `${text.slice(0, head)}\n… (${text.length - limit} characters skipped)\n${text.slice(text.length - (limit - head))}`;
}

// Three backticks inside the text would close the fence early and let the rest of a tool
// output read as the transcript's own markup; they become modifier grave accents.
export function fenced(text: string): string {
  return `\`\`\`\n${text.replace(/```/g, 'ˋˋˋ')}\n\`\`\``;
}

export const tableCell = (text: string): string => text.replace(/\|/g, '\\|').replace(/\r\n|\r|\n/g, ' ');

// True for a plain file name: not "." or "..", no path separator, no control character.
export function safeName(name: string): boolean {
  // eslint-disable-next-line no-control-regex
  return name !== '' && name !== '.' && name !== '..' && !/[/\\]/.test(name) && !/[\u0000-\u001f\u007f]/.test(name);
}

function toolLabel(block: Extract<TranscriptBlock, { kind: 'tool-call' }>): string {
  return [block.verb, oneLine(block.title, TITLE_LIMIT), block.status === 'failed' ? '(failed)' : ''].filter((part) => part).join(' ');
}

function toolBody(block: Extract<TranscriptBlock, { kind: 'tool-call' }>): string {
  const parts: string[] = [];
  const command = block.command ?? '';
  if (command && (oneLine(command) !== oneLine(block.title) || command.length > TITLE_LIMIT)) {
    parts.push(`$ ${longBlock(command, COMMAND_LIMIT)}`);
  }
  if (!UNCOPIED_OUTPUTS.has(block.tool)) {
    const output = block.output || block.diff || '';
    if (output) parts.push(longBlock(output, OUTPUT_LIMIT));
  }
  return parts.join('\n');
}

// From this block index on, tool calls keep their details: the later of the second-to-last
// user block and the fifteenth-to-last tool call.
function detailThreshold(blocks: readonly TranscriptBlock[]): number {
  const users: number[] = [];
  const calls: number[] = [];
  blocks.forEach((b, i) => {
    if (b.kind === 'user') users.push(i);
    else if (b.kind === 'tool-call') calls.push(i);
  });
  let at = 0;
  if (users.length > DETAIL_USER_TURNS) at = Math.max(at, users[users.length - DETAIL_USER_TURNS]);
  if (calls.length > DETAIL_CALLS) at = Math.max(at, calls[calls.length - DETAIL_CALLS]);
  return at;
}

const findingLine = (f: Finding) => `- ${f.level}: ${oneLine(f.title)}`;

export function threadToMarkdown(title: string, source: string, blocks: readonly TranscriptBlock[], bare = false): string {
  const lines: string[] = [`# ${title}`];
  if (!bare) {
    lines.push(
      '',
      `Conversation held with ${source}, saved for another agent to continue it.`,
      'Older steps are one line each; the last turns keep commands and outputs, trimmed.',
    );
  }
  const threshold = bare ? 0 : detailThreshold(blocks);
  let pending: string[] = [];
  const flush = () => {
    if (pending.length === 0) return;
    const shown = pending.length > STEP_RUN_LIMIT ? [...pending.slice(0, 4), `- … ${pending.length - 11} more steps`, ...pending.slice(-7)] : pending;
    lines.push('', ...shown);
    pending = [];
  };

  blocks.forEach((block, index) => {
    if (block.kind !== 'tool-call') flush();
    switch (block.kind) {
      case 'user': {
        const to = block.agent ? ` (to ${block.agent.replace(/^user\//, '')})` : '';
        lines.push('', `## You${to}`, '', block.text);
        break;
      }
      case 'agent':
        if (block.markdown.trim()) lines.push('', '## Assistant', '', block.markdown);
        break;
      case 'exhaustive':
        lines.push('', '## Assistant (exhaustive search)', '', block.answer);
        break;
      case 'step-summary':
        lines.push('', `- ${oneLine(block.summary)}`);
        break;
      case 'tool-call': {
        const label = toolLabel(block);
        const body = toolBody(block);
        if (index < threshold || !body) {
          pending.push(`- ${label}`);
        } else {
          // Earlier one-line steps go first, so the transcript keeps the order of events.
          flush();
          lines.push('', `<details><summary>${label}</summary>`, '', fenced(body), '', '</details>');
        }
        break;
      }
      case 'artifact':
        lines.push('', `- File: \`${block.path}\``);
        break;
      case 'figure': {
        const source = block.source && !/^data:/i.test(block.source) ? ` (\`${block.source}\`)` : '';
        lines.push('', `- Figure: ${oneLine(block.title)}${source}`);
        break;
      }
      case 'table': {
        lines.push('');
        if (block.caption) lines.push(block.caption, '');
        const row = (cells: string[]) => `| ${cells.map(tableCell).join(' | ')} |`;
        lines.push(row(block.columns), `|${' --- |'.repeat(block.columns.length)}`);
        for (const r of block.rows.slice(0, TABLE_ROWS)) lines.push(row(r));
        if (block.rows.length > TABLE_ROWS) lines.push(`… (${block.rows.length - TABLE_ROWS} more rows)`);
        break;
      }
      case 'reviewer':
        if (block.findings.length > 0) lines.push('', 'Review findings:', ...block.findings.map(findingLine));
        break;
      case 'compaction':
        lines.push('', "_Older turns were summarized here to fit the model's context._");
        break;
      default:
        break;
    }
  });
  flush();
  return `${lines.join('\n')}\n`;
}
