// The literature check: an answer that cites a paper its own turn's searches never
// returned is held back behind a warning, since such a citation is most likely invented.
import type { Turn, ToolBlock, AgentBlock } from './turns';

export const PAPER_SEARCH_TOOL = 'paper-search_call_tool';

// Lower case, without trailing punctuation, a scheme prefix or an arXiv version suffix, so
// "arXiv:2101.01234v2." and "2101.01234" name the same paper.
export function normalizeId(raw: string): string {
  let id = raw
    .trim()
    .toLowerCase()
    .replace(/[.,;]+$/, '');
  id = id.replace(/^(?:https?:\/\/(?:dx\.)?doi\.org\/|doi:|pmid:|arxiv:)/, '');
  if (/^\d{4}\.\d{4,5}v\d+$/.test(id)) id = id.replace(/v\d+$/, '');
  return id;
}

// Identifiers in a search result, whatever its shape: the values of the id keys of any
// JSON object in the text (strings or numbers).
export function resultIds(output: string): string[] {
  const ids: string[] = [];
  for (const m of output.matchAll(/"(?:paper_id|pmid|arxiv_id|doi)"\s*:\s*(?:"([^"]+)"|(\d+))/g)) {
    const value = m[1] ?? m[2];
    if (value) ids.push(normalizeId(value));
  }
  return ids;
}

const CITATIONS: RegExp[] = [
  /\bPMID\s*:?\s*(\d{7,9})\b/gi,
  /\barXiv(?:\s+(?:ID|identifier))?\s*:?\s*(\d{4}\.\d{4,5}(?:v\d+)?)/gi,
  /\bDOI\s*:?\s*(10\.\d{4,9}\/[^\s)\]>"']+)/gi,
  /arxiv\.org\/(?:abs|pdf)\/(\d{4}\.\d{4,5}(?:v\d+)?)/gi,
  /pubmed\.ncbi\.nlm\.nih\.gov\/(\d{7,9})/gi,
  /doi\.org\/(10\.\d{4,9}\/[^\s)\]>"']+)/gi,
];

export function citedIds(text: string): string[] {
  const out = new Set<string>();
  for (const pattern of CITATIONS) {
    for (const m of text.matchAll(pattern)) out.add(normalizeId(m[1].replace(/\.pdf$/i, '')));
  }
  return [...out];
}

function answerComplete(turn: Turn): boolean {
  return turn.answer.some(
    (b) => (b.kind === 'agent' && typeof (b as AgentBlock).completed === 'number') || (b.kind === 'status-line' && (b as { tone?: string }).tone === 'done'),
  );
}

// The identifiers the turn's answer cites that none of its successful paper searches
// returned; empty when the turn made no search or its answer is not complete.
export function uncheckedCitations(turn: Turn): string[] {
  if (!answerComplete(turn)) return [];
  const blocks = [...turn.segments.flatMap((s) => s.blocks), ...turn.answer];
  let lastSearch = -1;
  const found = new Set<string>();
  blocks.forEach((b, i) => {
    if (b.kind !== 'tool-call') return;
    const call = b as ToolBlock;
    if (call.tool !== PAPER_SEARCH_TOOL) return;
    lastSearch = i;
    if (call.status === 'success') for (const id of resultIds(call.output ?? '')) found.add(id);
  });
  if (lastSearch < 0) return [];
  const text = blocks
    .slice(lastSearch + 1)
    .filter((b): b is AgentBlock => b.kind === 'agent')
    .map((b) => b.markdown)
    .join('\n');
  return citedIds(text).filter((id) => !found.has(id));
}
