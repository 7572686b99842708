import { describe, expect, test } from 'vitest';
import { genomeFormat, packRows, parseGenome, rulerStep, type GenomeFeature } from './genome';

describe('genome tracks', () => {
  test('formats come from the extension only', () => {
    expect(['a.BED', 'a.bdg', 'a.gff3', 'a.gtf', 'a.vcf', 'a.txt', 'vcf'].map(genomeFormat)).toEqual(['bed', 'bedgraph', 'gff', 'gtf', 'vcf', null, null]);
  });

  test.each<[string, 'bed' | 'bedgraph' | 'gff' | 'gtf' | 'vcf', string, Partial<GenomeFeature>]>([
    [
      'a VCF record at 100 with a four-letter reference spans 100–103',
      'vcf',
      'chr1\t100\t.\tACGT\tA\t50\n',
      { start: 100, end: 103, name: 'ACGT→A', score: 50, type: 'variant' },
    ],
    ['a VCF id names the variant', 'vcf', 'chr1\t7\trs1\tA\tG\t.\n', { start: 7, end: 7, name: 'rs1', score: undefined }],
    ['BED starts are 0-based', 'bed', 'chr2 0 10 geneA 3 -\n', { start: 1, end: 10, name: 'geneA', score: 3, strand: '-' }],
    ['bedGraph carries a score', 'bedgraph', 'track x\nchr2\t9\t20\t0.5\n', { start: 10, end: 20, score: 0.5 }],
    [
      'GFF names are percent-decoded and keys case-blind',
      'gff',
      'c\ts\tgene\t5\t9\t.\t+\t.\tID=g1;Name=my%20gene\n',
      { type: 'gene', name: 'my gene', strand: '+' },
    ],
    ['GTF names come from quoted pairs', 'gtf', 'c\ts\texon\t5\t9\t.\t-\t.\tgene_id "G1"; gene_name "abc";\n', { name: 'abc', type: 'exon' }],
  ])('%s', (_, format, text, expected) => {
    const { features } = parseGenome(text, format);
    expect(features).toHaveLength(1);
    expect(features[0]).toMatchObject(expected);
  });

  test('rows ending before they start and comment lines are dropped; contigs sort by count', () => {
    const parse = parseGenome('#c\nbrowser x\nb 5 3\na 1 4\nb 1 2\nb 8 9\n', 'bed');
    expect(parse.features).toHaveLength(3);
    expect(parse.contigs).toEqual([
      { name: 'b', start: 2, end: 9, count: 2 },
      { name: 'a', start: 2, end: 4, count: 1 },
    ]);
  });

  test('features pack into the first row whose last end lies before their start', () => {
    const f = (start: number, end: number) => ({ chrom: 'c', start, end });
    // 1-10 and 5-8 overlap; 10-12 touches 1-10's end so it cannot share row 0; 11-15 can.
    expect(packRows([f(1, 10), f(5, 8), f(10, 12), f(11, 15)])).toEqual({ rowOf: [0, 1, 1, 0], rows: 2 });
  });

  test('the feature limit marks the file truncated', () => {
    const text = Array.from({ length: 50_001 }, (_, i) => `c\t${i}\t${i + 1}`).join('\n');
    const parse = parseGenome(text, 'bed');
    expect([parse.features.length, parse.truncated]).toEqual([50_000, true]);
  });

  test('the ruler step is the smallest 1-2-5 step not below a sixth of the span', () => {
    expect([60, 61, 600, 1000, 20].map(rulerStep)).toEqual([10, 20, 100, 200, 5]);
  });
});
