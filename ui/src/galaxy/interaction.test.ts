// Picking a star under the pointer, its neighbours on the map and the zoom limits.
import { describe, expect, it } from 'vitest';
import { closeOnMap, clampZoom, pickAt } from './interaction';

describe('pickAt', () => {
  const at = [
    { sx: 10, sy: 10, depth: 0 },
    { sx: 14, sy: 10, depth: 0.5 },
    { sx: 100, sy: 100, depth: 0 },
  ];
  it.each([
    ['the nearest star', 13, 10, 1],
    ['a star exactly under the pointer', 100, 100, 2],
    ['the front star of two equally near', 12, 10, 1],
    ['nothing beyond the radius', 50, 50, -1],
  ])('%s', (_n, x, y, index) => {
    expect(pickAt(at, x, y)).toBe(index);
  });
});

describe('closeOnMap', () => {
  const star = (id: string, x: number) => ({ id, title: id, x, y: 0, z: 0, place: 'p' });
  it('lists the three nearest other stars, nearest first', () => {
    const stars = [star('a', 0), star('b', 5), star('c', -1), star('d', 2), star('e', 9)];
    expect(closeOnMap(stars, 0).map((s) => s.id)).toEqual(['c', 'd', 'b']);
    expect(closeOnMap([star('a', 0)], 0)).toEqual([]);
  });
});

it.each([
  [0.1, 0.45],
  [1, 1],
  [50, 12],
])('zoom %f is kept at %f', (z, kept) => expect(clampZoom(z)).toBe(kept));
