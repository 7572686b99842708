// The literature check: cited identifiers against what the turn's paper searches returned.
import { describe, expect, test } from 'vitest';
import type { Block } from '../../agents/conversation/thread';
import { citedIds, normalizeId, resultIds, uncheckedCitations } from './literature';
import { buildTurns } from './turns';

const search = (output: string, status = 'success'): Block => ({ kind: 'tool-call', tool: 'paper-search_call_tool', title: 'search', status, output }) as Block;
const reply = (markdown: string, completed = 5): Block => ({ kind: 'agent', markdown, completed });
const turnOf = (...blocks: Block[]) => buildTurns([{ kind: 'user', text: 'find papers' }, ...blocks])[0];

describe('identifiers', () => {
  test.each([
    ['arXiv:2101.01234v2.', '2101.01234'],
    ['https://doi.org/10.1000/ABC', '10.1000/abc'],
    ['PMID:12345678;', '12345678'],
  ])('%s normalises to %s', (raw, id) => expect(normalizeId(raw)).toBe(id));

  test('search results give their id keys, as strings or numbers', () => {
    expect(resultIds('[{"pmid": 12345678, "title": "x"}, {"doi": "10.1/A."}, {"arxiv_id": "2101.00001v3"}, {"paper_id": "W1"}]')).toEqual([
      '12345678',
      '10.1/a',
      '2101.00001',
      'w1',
    ]);
  });

  test('citations are found in the forms people write them', () => {
    const text = [
      'See PMID 12345678 and PMID: 7654321,',
      'arXiv identifier 2101.01234v1 and arXiv 2202.02345.',
      'DOI 10.1000/xyz123, https://doi.org/10.5555/q.',
      'https://arxiv.org/pdf/2303.03456 and https://pubmed.ncbi.nlm.nih.gov/87654321/',
      'but not PMID 123 or version 1.2.3',
    ].join('\n');
    expect(citedIds(text).sort()).toEqual(['10.1000/xyz123', '10.5555/q', '12345678', '2101.01234', '2202.02345', '2303.03456', '7654321', '87654321'].sort());
  });
});

describe('the check of a turn', () => {
  test.each([
    ['a cited PMID the search did not return is flagged', [search('{"pmid": "11111111"}'), reply('As shown (PMID 22222222).')], ['22222222']],
    ['a returned one passes', [search('{"pmid": "11111111"}'), reply('As shown (PMID 11111111).')], []],
    ['without a paper search nothing is checked', [reply('As shown (PMID 22222222).')], []],
    ['an unfinished answer is not checked yet', [search('{"pmid": "1"}'), { kind: 'agent', markdown: 'PMID 22222222' }], []],
    ['a failed search returns nothing', [search('{"pmid": "22222222"}', 'failed'), reply('PMID 22222222')], ['22222222']],
    [
      'only text after the last search counts',
      [search('{"pmid": "1"}'), reply('PMID 33333333', 1), search('{"pmid": "11111111"}'), reply('PMID 11111111')],
      [],
    ],
  ])('%s', (_name, blocks, missing) => {
    expect(uncheckedCitations(turnOf(...(blocks as Block[])))).toEqual(missing);
  });
});
