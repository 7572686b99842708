// Genome annotation tracks (BED, bedGraph, GFF, GTF, VCF): features with 1-based inclusive
// coordinates, grouped by contig and packed into rows that never overlap.

export type GenomeFormat = 'bed' | 'bedgraph' | 'gff' | 'gtf' | 'vcf';

export interface GenomeFeature {
  chrom: string;
  start: number;
  end: number;
  name?: string;
  score?: number;
  strand?: '+' | '-';
  type?: string;
}

export interface Contig {
  name: string;
  start: number;
  end: number;
  count: number;
}

export interface GenomeParse {
  format: GenomeFormat;
  features: GenomeFeature[];
  contigs: Contig[];
  truncated: boolean;
}

export const MAX_FEATURES = 50_000;

export function genomeFormat(filename: string): GenomeFormat | null {
  const ext = filename.toLowerCase().split('.').pop() ?? '';
  const map: Record<string, GenomeFormat> = {
    bed: 'bed',
    bedgraph: 'bedgraph',
    bdg: 'bedgraph',
    gff: 'gff',
    gff3: 'gff',
    gtf: 'gtf',
    vcf: 'vcf',
  };
  return filename.includes('.') ? (map[ext] ?? null) : null;
}

function num(field: string | undefined): number | undefined {
  if (field === undefined || field === '' || field === '.') return undefined;
  const n = Number(field);
  return Number.isFinite(n) ? n : undefined;
}

function strandOf(field: string | undefined): '+' | '-' | undefined {
  return field === '+' || field === '-' ? field : undefined;
}

function percentDecode(s: string): string {
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}

function gffName(attrs: string | undefined): string | undefined {
  if (!attrs) return undefined;
  const map = new Map<string, string>();
  for (const pair of attrs.split(';')) {
    const eq = pair.indexOf('=');
    if (eq < 0) continue;
    const key = pair.slice(0, eq).trim().toLowerCase();
    if (!map.has(key)) map.set(key, percentDecode(pair.slice(eq + 1).trim()));
  }
  for (const k of ['name', 'gene_name', 'gene', 'id']) if (map.get(k)) return map.get(k);
  return undefined;
}

function gtfName(attrs: string | undefined): string | undefined {
  if (!attrs) return undefined;
  const map = new Map<string, string>();
  for (const m of attrs.matchAll(/(\w+)\s+"([^"]*)"/g)) if (!map.has(m[1])) map.set(m[1], m[2]);
  for (const k of ['gene_name', 'gene_id', 'transcript_id']) if (map.get(k)) return map.get(k);
  return undefined;
}

function featureOf(format: GenomeFormat, f: string[]): GenomeFeature | null {
  const pos = (s: string | undefined) => num(s);
  switch (format) {
    case 'bed': {
      const s = pos(f[1]);
      const e = pos(f[2]);
      if (f.length < 3 || s === undefined || e === undefined) return null;
      return { chrom: f[0], start: s + 1, end: e, name: f[3] && f[3] !== '.' ? f[3] : undefined, score: num(f[4]), strand: strandOf(f[5]) };
    }
    case 'bedgraph': {
      const s = pos(f[1]);
      const e = pos(f[2]);
      if (f.length < 4 || s === undefined || e === undefined) return null;
      return { chrom: f[0], start: s + 1, end: e, score: num(f[3]) };
    }
    case 'gff':
    case 'gtf': {
      const s = pos(f[3]);
      const e = pos(f[4]);
      if (f.length < 5 || s === undefined || e === undefined) return null;
      return {
        chrom: f[0],
        start: s,
        end: e,
        type: f[2] && f[2] !== '.' ? f[2] : undefined,
        score: num(f[5]),
        strand: strandOf(f[6]),
        name: format === 'gff' ? gffName(f[8]) : gtfName(f[8]),
      };
    }
    case 'vcf': {
      const p = pos(f[1]);
      if (f.length < 5 || p === undefined) return null;
      const ref = f[3] ?? '';
      const name = f[2] && f[2] !== '.' ? f[2] : `${ref}→${f[4]}`;
      return { chrom: f[0], start: p, end: p + ref.length - 1, name, score: num(f[5]), type: 'variant' };
    }
  }
}

export function parseGenome(text: string, format: GenomeFormat): GenomeParse {
  const features: GenomeFeature[] = [];
  let truncated = false;
  const whitespace = format === 'bed' || format === 'bedgraph';
  let from = 0;
  while (from <= text.length) {
    let to = text.indexOf('\n', from);
    if (to < 0) to = text.length;
    const line = text.slice(from, to).trimEnd();
    from = to + 1;
    if (line === '' || line.startsWith('#') || line.startsWith('track') || line.startsWith('browser')) continue;
    const fields = whitespace ? line.trim().split(/\s+/) : line.split('\t');
    const feature = featureOf(format, fields);
    if (!feature || feature.end < feature.start) continue;
    if (features.length === MAX_FEATURES) {
      truncated = true;
      break;
    }
    features.push(feature);
  }
  const byName = new Map<string, Contig>();
  for (const f of features) {
    const c = byName.get(f.chrom);
    if (c) {
      c.start = Math.min(c.start, f.start);
      c.end = Math.max(c.end, f.end);
      c.count++;
    } else {
      byName.set(f.chrom, { name: f.chrom, start: f.start, end: f.end, count: 1 });
    }
  }
  const contigs = [...byName.values()].sort((a, b) => b.count - a.count);
  return { format, features, contigs, truncated };
}

/**
 * Packs the features of one contig into rows: in order of start, each goes into the first
 * row whose last end lies before its start. Returns the row index of each feature (in the
 * given order) and the row count.
 */
export function packRows(features: readonly GenomeFeature[]): { rowOf: number[]; rows: number } {
  const order = features.map((_, i) => i).sort((a, b) => features[a].start - features[b].start);
  const lastEnd: number[] = [];
  const rowOf = new Array<number>(features.length);
  for (const i of order) {
    const f = features[i];
    let row = lastEnd.findIndex((end) => end < f.start);
    if (row < 0) {
      row = lastEnd.length;
      lastEnd.push(f.end);
    } else {
      lastEnd[row] = f.end;
    }
    rowOf[i] = row;
  }
  return { rowOf, rows: lastEnd.length };
}

/** The ruler step: 1, 2, 5 or 10 times a power of ten, the smallest not below span / 6. */
export function rulerStep(span: number): number {
  const target = Math.max(span / 6, 1e-9);
  let p = Math.pow(10, Math.floor(Math.log10(target)));
  for (;;) {
    for (const m of [1, 2, 5, 10]) if (m * p >= target) return m * p;
    p *= 10;
  }
}
