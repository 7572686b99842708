import { describe, expect, test } from 'vitest';
import { defaultWarning, fallbackDefault, filterEntries } from './defaultModel';

const rows = [
  { key: 'p/a', name: 'A', available: true, providerId: 'p', providerName: 'P', favorite: true },
  { key: 'p/old', name: 'Old', available: false, providerId: 'p', providerName: 'P', favorite: false },
  { key: 'q/b', name: 'B', available: true, providerId: 'q', providerName: 'Q', favorite: false },
];

describe('the warning the default model earns', () => {
  test.each([
    [null, { kind: 'notSet' }],
    ['p/a', null],
    ['p/old', { kind: 'retired', model: 'Old' }],
    ['gone/x', { kind: 'missing', model: 'gone/x' }],
  ])('%s → %j', (current, warning) => {
    expect(defaultWarning(current, rows)).toEqual(warning);
  });
});

test('the filter column: the fixed entries, then each provider once with its count', () => {
  expect(filterEntries(rows, ['q/b', 'p/a'])).toEqual([
    { id: 'all', name: null, count: 3 },
    { id: 'favorites', name: null, count: 1 },
    { id: 'recent', name: null, count: 2 },
    { id: 'p', name: 'P', count: 2 },
    { id: 'q', name: 'Q', count: 1 },
  ]);
});

describe('the default after a provider change', () => {
  const providers = [
    {
      id: 'p',
      models: [
        { id: 'old', name: 'Old', available: false },
        { id: 'b', name: 'B' },
      ],
    },
    { id: 'q', models: [{ id: 'c', name: 'C' }] },
  ];
  test.each([
    ['p/b', null],
    // Gone from its provider: that provider's first available model.
    ['p/gone', { key: 'p/b', name: 'B' }],
    // Its provider gone: the first available model left.
    ['custom/x', { key: 'p/b', name: 'B' }],
    [null, null],
  ])('%s → %j', (current, next) => {
    expect(fallbackDefault(current, providers)).toEqual(next);
  });
  test('nothing offered keeps the default', () => {
    expect(fallbackDefault('p/x', [{ id: 'p', models: [{ id: 'old', name: 'Old', available: false }] }])).toBeNull();
  });
});
