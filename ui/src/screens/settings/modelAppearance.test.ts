import { describe, expect, test } from 'vitest';
import { catalogueModels, defaultColor, moved, relayTier, shownModels, withColor, withHidden } from './modelAppearance';

const providers = [
  { id: 'quamor', name: 'Quamor', models: [{ id: 'q-large', name: 'Quamor Large' }] },
  {
    id: 'fake',
    name: 'Fake',
    models: [
      { id: 'a', name: 'A' },
      { id: 'b', name: 'B' },
    ],
  },
  { id: 'other', name: 'Other', models: [{ id: 'c', name: 'C' }] },
];
const keys = (rows: { key: string }[]) => rows.map((r) => r.key);

describe('the models the chat menus show', () => {
  const models = catalogueModels(providers);
  test('the cloud relay comes after the engine’s own providers', () => {
    expect(keys(models)).toEqual(['fake/a', 'fake/b', 'other/c', 'quamor/q-large']);
    expect(models.map((m) => m.source)).toEqual(['opencode', 'opencode', 'opencode', 'quamor']);
  });

  test('stored positions first, the rest in catalogue order, hidden ones left out', () => {
    expect(keys(shownModels(models, {}))).toEqual(['fake/a', 'fake/b', 'other/c', 'quamor/q-large']);
    const look = { 'other/c': { order: 0 }, 'fake/b': { order: 1 }, 'fake/a': { hidden: true } };
    expect(keys(shownModels(models, look))).toEqual(['other/c', 'fake/b', 'quamor/q-large']);
  });

  test('moving swaps neighbours and stores the whole shown order; the ends do not move', () => {
    const shown = ['fake/a', 'fake/b', 'other/c'];
    const down = moved(shown, 0, 1, {});
    expect(keys(shownModels(models, down))).toEqual(['fake/b', 'fake/a', 'other/c', 'quamor/q-large']);
    expect(moved(shown, 0, -1, {})).toEqual({});
    expect(moved(shown, 2, 1, { x: { hidden: true } })).toEqual({ x: { hidden: true } });
    // A hidden model keeps its flag when its neighbours move.
    const kept = moved(shown, 1, 1, { 'fake/b': { color: '#117833' } });
    expect(kept['fake/b']).toEqual({ color: '#117833', order: 2 });
  });

  test('showing, hiding and colours', () => {
    const hidden = withHidden({ 'fake/a': { order: 3 } }, 'fake/a', true);
    expect(hidden['fake/a']).toEqual({ order: 3, hidden: true });
    expect(withColor({}, 'fake/a', '#1fc1a6')['fake/a']).toEqual({ color: '#1fc1a6' });
    expect(withColor({}, 'fake/a', 'red; background: url(x)')).toEqual({});
  });

  test.each([
    ['Quamor Flash', 'xsmall', '#80f0a8'],
    ['Quamor XSmall', 'xsmall', '#80f0a8'],
    ['Quamor Small', 'small', '#4dec85'],
    ['Quamor Medium', 'medium', '#1fb958'],
    ['Quamor Large', 'large', '#1fc1a6'],
    ['Quamor XLarge', 'xlarge', '#1fc1e0'],
    ['Quamor Max', 'xlarge', '#1fc1e0'],
    ['Quamor Pro', null, '#1fc1e0'],
  ])('a relay model named %s is %s', (name, tier, color) => {
    expect(relayTier(name)).toBe(tier);
    expect(defaultColor({ source: 'quamor', name })).toBe(color);
  });
  test('engine models start with the untiered colour', () => {
    expect(defaultColor({ source: 'opencode', name: 'Tiny small model' })).toBe('#1fc1e0');
  });
});
