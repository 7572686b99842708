import { describe, expect, it } from 'vitest';
import type { Block } from '../agents/conversation/thread';
import { clusters, type Star } from './galaxyLogic';
import {
  DAY_MS,
  DEFAULT_SETTINGS,
  askState,
  highlighted,
  knowledgeBackground,
  labAnswered,
  litStars,
  playedCutoff,
  readPaused,
  readSettings,
  timeRange,
  tourStops,
} from './viewLogic';

describe('stored galaxy settings', () => {
  it.each([
    ['nothing stored', null, DEFAULT_SETTINGS],
    ['not JSON', '{oops', DEFAULT_SETTINGS],
    ['an array', '[true]', DEFAULT_SETTINGS],
    ['an unknown swipe keeps orbit', '{"swipe":"spin"}', DEFAULT_SETTINGS],
    ['a string for a switch keeps the default', '{"lines":"yes","names":true}', { ...DEFAULT_SETTINGS, names: true }],
    ['valid keys are taken', '{"night":false,"time":true,"swipe":"zoom","extra":1}', { ...DEFAULT_SETTINGS, night: false, time: true, swipe: 'zoom' }],
  ])('%s', (_name, raw, expected) => {
    expect(readSettings(raw)).toEqual(expected);
  });

  it.each([
    ['1', false, true],
    ['0', true, false],
    [null, true, true],
    [null, false, false],
    ['yes', true, true],
  ])('pause stored %s with reduced motion %s reads %s', (raw, reduced, paused) => {
    expect(readPaused(raw, reduced)).toBe(paused);
  });
});

const star = (id: string, title: string, x = 0): Star => ({ id, title, x, y: 0, z: 0, place: 'files' });

describe('the search that lights up', () => {
  const stars = [star('a', 'École de Chimie'), star('b', 'ECOLOGY notes'), star('c', 'plate reads')];
  it.each([
    ['accents and case are ignored', 'ecole', [0]],
    ['a shared start lights both', 'ECO', [0, 1]],
    ['blank lights nothing', '   ', []],
    ['no match', 'zebra', []],
  ])('%s', (_name, query, lit) => {
    expect([...litStars(stars, query)]).toEqual(lit);
  });

  it('adds the ids the brain search named', () => {
    expect([...litStars(stars, '', new Set(['a', 'c']))].sort()).toEqual([0, 2]);
  });
});

describe('back in time', () => {
  it('rounds the range up to whole days from the first addition', () => {
    expect(timeRange([null, 1000, 1000 + DAY_MS + 5])).toEqual({ from: 1000, to: 1000 + 2 * DAY_MS });
    expect(timeRange([5000])).toEqual({ from: 5000, to: 5000 + DAY_MS });
    expect(timeRange([null])).toBeNull();
  });

  it('plays the whole range in nine seconds, a late start reaching the end sooner', () => {
    const range = { from: 0, to: 9 * DAY_MS };
    expect(playedCutoff(range, 0, 4500)).toBe(4.5 * DAY_MS);
    expect(playedCutoff(range, 6 * DAY_MS, 3000)).toBe(9 * DAY_MS);
    expect(playedCutoff(range, 6 * DAY_MS, 6000)).toBe(9 * DAY_MS);
  });
});

describe('the guided tour', () => {
  const month = (ms: number) => new Date(ms).toISOString().slice(0, 7);
  const jan = Date.UTC(2026, 0, 10);
  const mar = Date.UTC(2026, 2, 3);
  // Two far groups of stars: one all added in January, the other from January to March.
  const stars = [
    ...['a1', 'a2', 'a3', 'a4'].map((id, i) => ({ ...star(id, `Alpha ${i}`, -10 - i * 0.01), place: 'data' })),
    ...['b1', 'b2', 'b3', 'b4'].map((id, i) => ({ ...star(id, `Beta ${i}`, 10 + i * 0.01), place: 'notes' })),
  ];
  const dates: Record<string, number | null> = { a1: jan, a2: jan + DAY_MS, a3: null, a4: jan, b1: jan, b2: mar, b3: mar, b4: null };

  it('stops at each cluster with its name and when its stars were added', () => {
    const { order, clusters: groups } = clusters(stars);
    const stops = tourStops(groups, order, (i) => dates[order[i]!.id] ?? null, month);
    expect(stops.map((s) => [s.name, s.added])).toEqual([
      ['data', { when: '2026-01' }],
      ['notes', { from: '2026-01', to: '2026-03' }],
    ]);
  });
});

const user = (messageID: string, agent?: string): Block => ({ kind: 'user', text: 'q', messageID, ...(agent ? { agent } : {}) });
const search = (output: string, status: 'success' | 'failed' = 'success', tool = 'search_lab'): Block => ({
  kind: 'tool-call',
  title: 'Search',
  status,
  tool,
  output,
});
const reply = (markdown: string, completed?: number): Block => ({ kind: 'agent', markdown, ...(completed ? { completed } : {}) });

describe('a question to the brain', () => {
  it.each<[string, Block[], boolean, string | null, string, string[]]>([
    ['thinking while nothing is written', [user('m1'), search('- "A" [quamor-read:d1]')], true, null, 'thinking', ['d1']],
    ['answered once a text exists, even while streaming', [user('m1'), reply('Forty two.')], true, null, 'answered', []],
    ['failed when the turn ended without a text', [user('m1'), reply('  ')], false, null, 'failed', []],
    ['failed on the turn error line', [user('m1'), { kind: 'status-line', text: 'Send failed: busy', tone: 'error' }], true, null, 'failed', []],
    ['a failed search reads nothing', [user('m1'), search('[quamor-read:d9]', 'failed')], true, null, 'thinking', []],
  ])('%s', (_name, blocks, running, failure, phase, read) => {
    const state = askState(blocks, running, failure);
    expect(state.phase).toBe(phase);
    expect(state.read).toEqual(read);
  });

  it('highlights the sweep reads and the searches of that question only, once each', () => {
    const blocks = [
      user('m1', 'knowledge'),
      search('- "A" [quamor-read:d1]\n- "B" [quamor-read:d2]'),
      search('[quamor-read:d1]', 'success', 'knowledge-brain_search_lab'),
      user('m2', 'knowledge'),
      search('[quamor-read:d3]'),
    ];
    expect(highlighted(blocks, 'm1', ['s1', 'd2'])).toEqual(['s1', 'd2', 'd1']);
    expect(highlighted(blocks, 'm2')).toEqual(['d3']);
  });
});

describe('the knowledge background', () => {
  it.each<[string, Block[], string | null, boolean]>([
    ['another job agent', [], 'build', false],
    ['a knowledge pane before its first question', [], 'knowledge', true],
    ['a question still answering', [user('m1', 'knowledge'), reply('Reading…')], 'knowledge', true],
    ['a completed reply ends it', [user('m1', 'knowledge'), reply('Done.', 5)], 'knowledge', false],
    [
      'an exhaustive answer ends it',
      [user('m1'), { kind: 'exhaustive', messageId: 'm1', answer: 'x', read: 1, relevant: 1, poolCapped: false, values: [] } as Block],
      'knowledge',
      false,
    ],
    ['a newer plain question shows nothing', [user('m1', 'knowledge'), reply('Done.', 5), user('m2', 'build')], 'knowledge', false],
    ['a newer lab question shows it again', [user('m1', 'knowledge'), reply('Done.', 5), user('m2', 'knowledge')], 'knowledge', true],
  ])('%s', (_name, blocks, job, shown) => {
    expect(knowledgeBackground(blocks, job)).toBe(shown);
  });
});

describe('a lab answer offers its galaxy', () => {
  it.each<[string, Block, Block[], boolean]>([
    ['a knowledge turn once its reply completed', user('m1', 'knowledge'), [reply('x', 9)], true],
    ['not while the reply streams', user('m1', 'knowledge'), [reply('x')], false],
    [
      'an exhaustive question once answered',
      { kind: 'user', text: 'q', exhaustive: true },
      [{ kind: 'exhaustive', messageId: 'm', answer: 'a', read: 1, relevant: 1, poolCapped: false, values: [] } as Block],
      true,
    ],
    ['a plain turn never', user('m1', 'build'), [reply('x', 9)], false],
  ])('%s', (_name, lead, after, offered) => {
    expect(labAnswered(lead, after)).toBe(offered);
  });
});
