import { describe, expect, it } from 'vitest';
import { clusterCount, clusterName, clusters, fileStars, fnv1a32, lines, mulberry32, placeFile, walkFiles, type Lister, type Star } from './galaxyLogic';

describe('star placement', () => {
  it('hashes with FNV-1a and draws with Mulberry32 as their published vectors', () => {
    expect([fnv1a32(''), fnv1a32('a'), fnv1a32('foobar')]).toEqual([0x811c9dc5, 0xe40c292c, 0xbf9cf968]);
    expect(mulberry32(1)()).toBeCloseTo(0.6270739405881613, 15);
  });

  it('puts a path at the same place inside the disc every time', () => {
    const a = placeFile('data/plate-3.csv');
    expect(placeFile('data/plate-3.csv')).toEqual(a);
    expect(Math.hypot(a.x, a.z)).toBeLessThanOrEqual(0.82);
    expect(Math.abs(a.y)).toBeLessThanOrEqual(0.24);
    expect(placeFile('data/plate-4.csv')).not.toEqual(a);
  });
});

describe('the bounded walk', () => {
  // A biome with a huge dataset folder, hidden and package folders, and a deep chain.
  const lister: Lister = async (_dir, rel) => {
    if (rel === '') return ['.git', 'node_modules', 'zdata', 'deep', 'notes.md'].map((name) => ({ name, isDir: name !== 'notes.md' }));
    if (rel === 'zdata') return Array.from({ length: 12_000 }, (_, i) => ({ name: `f${String(i).padStart(5, '0')}.csv`, isDir: false }));
    if (rel.startsWith('deep'))
      return [
        { name: 'd', isDir: true },
        { name: 'leaf.txt', isDir: false },
      ];
    if (rel === '.git' || rel === 'node_modules') return [{ name: 'never.txt', isDir: false }];
    return [];
  };

  it('stops at 10,000 entries and eight levels and skips hidden and package folders', async () => {
    const files = await walkFiles('/b', lister);
    expect(files.some((f) => f.includes('never'))).toBe(false);
    const deep = files.filter((f) => f.startsWith('deep'));
    expect(Math.max(...deep.map((f) => f.split('/').length))).toBe(8);
    // Folders count as entries: 4 at the top (the hidden one is not counted), 2 on each of
    // the 7 deep levels, and the dataset fills the rest of the 10,000.
    expect(deep).toHaveLength(7);
    expect(files.filter((f) => f.startsWith('zdata/'))).toHaveLength(10_000 - 4 - 14);
    expect(files).toContain('notes.md');
  });
});

describe('clusters', () => {
  it.each([
    [1, 1],
    [50, 5],
    [200, 8],
    [5000, 8],
  ])('%d stars make %d clusters at most', (n, k) => {
    expect(clusterCount(n)).toBe(k);
  });

  const blob = (place: string, cx: number, n: number, id = place): Star[] =>
    Array.from({ length: n }, (_, i) => ({
      id: `${id}-${String(i).padStart(3, '0')}`,
      title: `${id} file ${i}`,
      place,
      x: cx + (i % 5) * 0.01,
      y: 0,
      z: ((i / 5) | 0) * 0.01,
    }));

  it('names a cluster by a place shared by 70 % of it, unless another cluster claims that place too', () => {
    // Three far groups (18 stars, so three clusters): 7 of 10 in "raw" on the left.
    const left = [...blob('raw', 0, 7), ...blob('notes', 0.02, 3)];
    const one = clusters([...left, ...blob('figures', 5, 4), ...blob('scripts', -5, 4)]);
    expect(one.clusters).toHaveLength(3);
    const names = one.clusters.map((c) => clusterName(c, one.clusters, one.order));
    expect(names).toEqual(['raw', 'figures', 'scripts']);
    // With a rival cluster as strongly "raw", neither takes the name: the central title does.
    const rival = clusters([...blob('raw', 0, 10, 'a'), ...blob('raw', 5, 10, 'b')]);
    const rivalNames = rival.clusters.map((c) => clusterName(c, rival.clusters, rival.order));
    expect(rivalNames.every((n) => n.startsWith('“'))).toBe(true);
  });

  it('joins each star to its two nearest of the same cluster, each pair once', () => {
    const stars = fileStars(Array.from({ length: 40 }, (_, i) => `data/f${i}.csv`));
    const { order, clusters: groups } = clusters(stars);
    const drawn = lines(order, groups);
    const keys = drawn.map(([a, b]) => `${a}-${b}`);
    expect(new Set(keys).size).toBe(keys.length);
    const clusterOf = new Map(groups.flatMap((g, gi) => g.members.map((m) => [m, gi] as const)));
    expect(drawn.every(([a, b]) => clusterOf.get(a) === clusterOf.get(b))).toBe(true);
    expect(drawn.length).toBeGreaterThanOrEqual(order.length);
  });
});
