// The lab sweep card's decisions: its face for each tracker state, the reading estimate,
// the values table's grouping and default ticks, and how a converted value is written.
import { beforeAll, describe, expect, test } from 'vitest';
import type { SweepTracker } from '../../agents/sync/sweeps';
import { i18n, initTexts, tr as trAny, type KeyIn } from '../../i18n';
import { cardFace, computationLabel, defaultKept, formatConverted, groupValues, progressOf, readingDuration, readingMinutes, valueRows } from './sweep';

// The card looks its texts up in the session namespace.
const tr = (key: string, o?: Record<string, unknown>) => trAny(`session:${key as KeyIn<'session'>}`, o);

beforeAll(async () => {
  await initTexts();
  await i18n.changeLanguage('en');
});

const tracker = (phase: string, extra: Partial<SweepTracker> = {}): SweepTracker => ({
  sweepId: 's1',
  sessionId: 'ses',
  messageId: 'm1',
  phase,
  busy: false,
  answered: false,
  failures: 0,
  ...extra,
});
const plan = { criterion: 'report the melting point', computation: null, pages: [], poolCapped: false };

describe('card face', () => {
  test.each([
    ['no sweep id', {}, undefined, false, 'stopped'],
    ['history not read yet', { sweepId: 's1' }, undefined, false, 'loading'],
    ['loading', { sweepId: 's1' }, tracker('loading'), false, 'loading'],
    ['prepared with its plan', { sweepId: 's1' }, tracker('prepared', { plan }), false, 'prepared'],
    ['prepared but the plan was already rewritten', { sweepId: 's1' }, tracker('prepared'), false, 'loading'],
    ['reading', { sweepId: 's1' }, tracker('running', { status: { status: 'reading' } }), false, 'running'],
    ['values waiting for the person', { sweepId: 's1' }, tracker('running', { status: { status: 'values' } }), false, 'values'],
    ['values being computed', { sweepId: 's1' }, tracker('running', { status: { status: 'values' } }), true, 'running'],
    ['an unknown cloud state', { sweepId: 's1' }, tracker('ranking', { status: { status: 'ranking' } }), false, 'running'],
    ['done', { sweepId: 's1' }, tracker('done'), false, 'done'],
    ['error', { sweepId: 's1' }, tracker('error'), false, 'error'],
  ] as const)('%s', (_name, block, t, asked, face) => {
    expect(cardFace(block, t, asked)).toBe(face);
  });
});

test('reading estimate: two minutes per hundred ticked pages, each document at least one page', () => {
  const pages = [
    { id: 'a', title: 'A', pageCount: 120 },
    { id: 'b', title: 'B', pageCount: 0 },
    { id: 'c', title: 'C', pageCount: 30 },
  ];
  expect(readingMinutes(pages, new Set(['a', 'b']))).toBeCloseTo(2.42);
  expect(readingMinutes(pages, new Set())).toBe(0);
  expect(readingDuration(readingMinutes(pages, new Set(['b', 'c'])), tr)).toBe('under 1 min');
  expect(readingDuration(readingMinutes(pages, new Set(['a', 'b', 'c'])), tr)).toBe('about 3 min');
  expect(tr('blocks.sweep.start', { count: 1 })).toBe('Start reading (1 page)');
  expect(tr('blocks.sweep.toRead', { count: 2, duration: 'under 1 min' })).toBe('2 pages to read · under 1 min');
});

test('progress reads the total, the pages read and the page being read', () => {
  expect(progressOf({ status: 'reading', total: 12, read: 3, reading: { title: 'Notebook 4', part: 2, of: 5 } })).toEqual({
    read: 3,
    total: 12,
    reading: { title: 'Notebook 4', part: 2, of: 5 },
    computing: false,
  });
  expect(progressOf({ status: 'reading', readPageIds: ['a', 'b'], reading: 'Lab log' })).toEqual({
    read: 2,
    total: null,
    reading: { title: 'Lab log' },
    computing: false,
  });
  expect(progressOf(undefined)).toEqual({ read: 0, total: null, reading: null, computing: false });
});

describe('values', () => {
  const status = {
    status: 'values',
    values: {
      rows: [
        { key: 'k1', title: 'Paper A', value: '12.5', unit: 'mg', pageResult: true },
        { key: 'k2', title: 'Paper A', value: '13', unit: 'mg' },
        { key: 'k3', title: 'Paper B', value: '0.4', unit: 'g' },
        { key: 'k4', title: 'Paper B', value: 'a few', reason: 'not a single number' },
        { key: 'k5', title: 'Paper C' },
        { title: 'no key' },
      ],
    },
  };

  test('rows group by page; a page with its own result ticks only that result', () => {
    const pages = groupValues(valueRows(status));
    expect(pages.map((p) => [p.title, p.rows.map((r) => r.key), p.several, p.hasPageResult])).toEqual([
      ['Paper A', ['k1', 'k2'], true, true],
      ['Paper B', ['k3', 'k4'], false, false],
      ['Paper C', ['k5'], false, false],
    ]);
    expect([...defaultKept(pages)].sort()).toEqual(['k1', 'k3']);
  });

  test('the calculation is named from the plan', () => {
    expect(computationLabel({ op: 'std', quantity: 'melting point', unit: '°C' }, tr)).toBe('standard deviation of melting point (in °C)');
    expect(computationLabel({ op: 'mean', quantity: 'yield' }, tr)).toBe('mean of yield');
    expect(computationLabel(null, tr)).toBeNull();
  });
});

test.each([
  [0.0125, '12.5', '0.0125'],
  [1549, '1.5', '1500'],
  [1549, '1.50', '1550'],
  [0.5, '500', '0.5'],
  [2.54, '1,0', '2,5'],
  [1234567.8, '1.2345678', '1234570'],
  [3, '0.003', '3'],
])('converting %s from %j writes %j', (value, original, shown) => {
  expect(formatConverted(value, original)).toBe(shown);
});
