// Qualitative coding documents: sources, a codebook and annotations by character offsets.
// Quotes are always sliced from the source text, never taken from anywhere else.
import type { Parsed } from './vasp';

export interface QSource {
  id: string;
  text: string;
  title?: string;
}
export interface QCode {
  name: string;
  description?: string;
  color?: string;
}
export interface QAnnotation {
  source: string;
  code: string;
  start: number;
  end: number;
}
export interface QPiece {
  text: string;
  codes: string[];
}
export interface QDoc {
  sources: QSource[];
  codes: QCode[];
  annotations: QAnnotation[];
  counts: Map<string, number>;
  warnings: string[];
  pieces: Map<string, QPiece[]>;
}

const str = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

export function parseQcode(text: string): Parsed<QDoc> {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch (e) {
    return { ok: false, error: `not valid JSON: ${e instanceof Error ? e.message : String(e)}` };
  }
  if (typeof data !== 'object' || data === null || Array.isArray(data)) return { ok: false, error: 'expected a JSON object' };
  const obj = data as Record<string, unknown>;
  if (!Array.isArray(obj.sources) || obj.sources.length === 0) {
    return { ok: false, error: 'no sources — a .qcode file needs a `sources` array' };
  }
  const sources: QSource[] = [];
  for (const s of obj.sources as unknown[]) {
    const r = (s ?? {}) as Record<string, unknown>;
    const id = str(r.id) ?? (typeof r.id === 'number' ? String(r.id) : undefined);
    if (id === undefined) continue;
    sources.push({ id, text: str(r.text) ?? '', title: str(r.title) });
  }
  const codes: QCode[] = [];
  for (const c of Array.isArray(obj.codes) ? (obj.codes as unknown[]) : []) {
    const r = (c ?? {}) as Record<string, unknown>;
    const name = str(r.name);
    if (name !== undefined) codes.push({ name, description: str(r.description), color: str(r.color) });
  }
  const codeNames = new Set(codes.map((c) => c.name));
  const byId = new Map(sources.map((s) => [s.id, s]));
  const warnings: string[] = [];
  const annotations: QAnnotation[] = [];
  const counts = new Map<string, number>();
  for (const a of Array.isArray(obj.annotations) ? (obj.annotations as unknown[]) : []) {
    const r = (a ?? {}) as Record<string, unknown>;
    const sourceId = str(r.source) ?? (typeof r.source === 'number' ? String(r.source) : '');
    const code = str(r.code) ?? '';
    const source = byId.get(sourceId);
    if (!source) {
      warnings.push(`annotation references unknown source "${sourceId}"`);
      continue;
    }
    if (!codeNames.has(code)) warnings.push(`annotation uses code "${code}" not in the codebook`);
    const { start, end } = r;
    if (
      typeof start !== 'number' ||
      typeof end !== 'number' ||
      !Number.isInteger(start) ||
      !Number.isInteger(end) ||
      !(0 <= start && start < end && end <= source.text.length)
    ) {
      warnings.push(`annotation on "${sourceId}" has an out-of-range span [${String(start)}, ${String(end)}) (source length ${source.text.length})`);
      continue;
    }
    annotations.push({ source: sourceId, code, start, end });
    counts.set(code, (counts.get(code) ?? 0) + 1);
  }
  const pieces = new Map<string, QPiece[]>();
  for (const s of sources) {
    const mine = annotations.filter((a) => a.source === s.id);
    const cuts = [...new Set([0, s.text.length, ...mine.flatMap((a) => [a.start, a.end])])].sort((x, y) => x - y);
    const list: QPiece[] = [];
    for (let i = 0; i + 1 < cuts.length; i++) {
      const [from, to] = [cuts[i], cuts[i + 1]];
      const covering = mine.filter((a) => a.start <= from && a.end >= to).map((a) => a.code);
      list.push({ text: s.text.slice(from, to), codes: [...new Set(covering)] });
    }
    pieces.set(s.id, list);
  }
  return { ok: true, value: { sources, codes, annotations, counts, warnings, pieces } };
}
