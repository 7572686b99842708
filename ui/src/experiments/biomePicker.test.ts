import { expect, test } from 'vitest';
import { pickerOrder } from './BiomePicker';

const biomes = [{ id: 'a' }, { id: 'b' }, { id: 'c' }];

test.each<[string, string | null, string | null, string[]]>([
  ['the biome the caller names comes first', 'c', 'b', ['c', 'a', 'b']],
  ['else the one picked last', null, 'b', ['b', 'a', 'c']],
  ['a named biome that is gone falls back to the last one picked', 'zz', 'c', ['c', 'a', 'b']],
  ['without either the order stays', null, 'gone', ['a', 'b', 'c']],
])('%s', (_name, first, saved, expected) => {
  expect(pickerOrder(biomes, first, saved).map((b) => b.id)).toEqual(expected);
});
