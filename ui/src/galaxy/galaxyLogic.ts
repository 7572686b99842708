// The computations behind a galaxy that need no canvas: where a file's star sits, the
// bounded walk of a biome folder, the clusters with their names, the constellation lines
// and where each biome of the personal galaxy is laid out.
import { listDir } from '../bridge/commands';

export interface Star {
  id: string;
  title: string;
  x: number;
  y: number;
  z: number;
  // The folder the file sits in (its first path segment), or the source for loose files.
  place: string;
}

// FNV-1a over the UTF-16 code units, 32 bits.
export function fnv1a32(text: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h >>> 0;
}

// Mulberry32: a small seeded generator of numbers in [0, 1).
export function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// A file's place in its biome's disc, the same on every computer for the same path.
export function placeFile(path: string): { x: number; y: number; z: number } {
  const draw = mulberry32(fnv1a32(path));
  const radius = 0.82 * Math.sqrt(draw());
  const angle = 2 * Math.PI * draw();
  const height = (draw() - 0.5) * 0.48;
  return { x: radius * Math.cos(angle), y: height, z: radius * Math.sin(angle) };
}

export const WALK_LIMIT = 10_000;
export const WALK_DEPTH = 8;
const SKIPPED = new Set(['__pycache__', 'node_modules']);

export type Lister = (directory: string, rel: string) => Promise<{ name: string; isDir: boolean }[]>;
const desktopLister: Lister = (directory, rel) => listDir(rel, null, directory);

// The files of a biome folder, depth first, as the notebook walk bounds it: at most 10,000
// entries and eight levels, never into hidden folders, caches or installed packages, so a
// biome holding a large dataset draws what was found instead of scanning for minutes.
export async function walkFiles(directory: string, list: Lister = desktopLister): Promise<string[]> {
  const files: string[] = [];
  let seen = 0;
  const visit = async (rel: string, depth: number): Promise<void> => {
    if (seen >= WALK_LIMIT) return;
    let entries;
    try {
      entries = await list(directory, rel);
    } catch {
      return;
    }
    for (const entry of [...entries].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0))) {
      if (seen >= WALK_LIMIT) return;
      if (entry.name.startsWith('.')) continue;
      seen++;
      const path = rel ? `${rel}/${entry.name}` : entry.name;
      if (entry.isDir) {
        if (!SKIPPED.has(entry.name) && depth + 1 < WALK_DEPTH) await visit(path, depth + 1);
      } else files.push(path);
    }
  };
  await visit('', 0);
  return files;
}

export function fileStars(paths: readonly string[]): Star[] {
  return paths.map((path) => {
    const segments = path.split('/');
    return { id: path, title: segments[segments.length - 1] ?? path, place: segments.length > 1 ? (segments[0] as string) : 'files', ...placeFile(path) };
  });
}

export const clusterCount = (stars: number) => Math.min(8, Math.max(1, Math.round(Math.sqrt(stars / 2))));

const d2 = (a: { x: number; y: number; z: number }, b: { x: number; y: number; z: number }) => (a.x - b.x) ** 2 + (a.y - b.y) ** 2 + (a.z - b.z) ** 2;

export interface Cluster {
  members: number[];
  centre: { x: number; y: number; z: number };
  central: number;
  place: string;
  share: number;
}

// k-means over the stars in ascending id order, seeded by the star nearest the centroid and
// then the farthest from the chosen centres; clusters largest first.
export function clusters<T extends Star>(input: readonly T[]): { order: T[]; clusters: Cluster[] } {
  const order = [...input].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  if (order.length === 0) return { order, clusters: [] };
  const k = clusterCount(order.length);
  const centroid = order.reduce((c, s) => ({ x: c.x + s.x / order.length, y: c.y + s.y / order.length, z: c.z + s.z / order.length }), { x: 0, y: 0, z: 0 });
  const nearest = (p: { x: number; y: number; z: number }, among: readonly { x: number; y: number; z: number }[]) => {
    let best = 0;
    let bestD = d2(p, among[0]!);
    for (let i = 1; i < among.length; i++) {
      const d = d2(p, among[i]!);
      if (d < bestD) {
        best = i;
        bestD = d;
      }
    }
    return best;
  };
  const centres = [{ ...order[nearest(centroid, order)]! }];
  while (centres.length < k) {
    let far = -1;
    let farthest = 0;
    order.forEach((s, i) => {
      let d = Infinity;
      for (const c of centres) d = Math.min(d, d2(s, c));
      if (d > farthest) {
        farthest = d;
        far = i;
      }
    });
    if (far < 0) break;
    centres.push({ ...order[far]! });
  }
  let assign = order.map((s) => nearest(s, centres));
  for (let round = 0; round < 20; round++) {
    // Each centre moves to the mean of its stars, summed in one pass in star order.
    const sums = centres.map(() => ({ x: 0, y: 0, z: 0, n: 0 }));
    order.forEach((s, i) => {
      const sum = sums[assign[i]!]!;
      sum.x += s.x;
      sum.y += s.y;
      sum.z += s.z;
      sum.n += 1;
    });
    centres.forEach((c, ci) => {
      const sum = sums[ci]!;
      if (sum.n === 0) return;
      c.x = sum.x / sum.n;
      c.y = sum.y / sum.n;
      c.z = sum.z / sum.n;
    });
    const next = order.map((s) => nearest(s, centres));
    const changed = next.some((c, i) => c !== assign[i]);
    assign = next;
    if (!changed) break;
  }
  const out: Cluster[] = [];
  centres.forEach((centre, ci) => {
    const members = order.map((_, i) => i).filter((i) => assign[i] === ci);
    if (members.length === 0) return;
    const counts = new Map<string, number>();
    for (const i of members) counts.set(order[i]!.place, (counts.get(order[i]!.place) ?? 0) + 1);
    const [place, count] = [...counts].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : 1))[0]!;
    const central = members.reduce((best, i) => (d2(order[i]!, centre) < d2(order[best]!, centre) ? i : best), members[0]!);
    out.push({ members, centre: { ...centre }, central, place, share: count / members.length });
  });
  out.sort((a, b) => b.members.length - a.members.length || (order[a.members[0]!]!.id < order[b.members[0]!]!.id ? -1 : 1));
  return { order, clusters: out };
}

// A cluster is named by its place when two thirds of it share that place and no other
// cluster claims the same place as strongly; otherwise by its central star's title.
export function clusterName(cluster: Cluster, all: readonly Cluster[], order: readonly Star[]): string {
  const strong = (c: Cluster) => c.share >= 2 / 3;
  if (strong(cluster) && !all.some((c) => c !== cluster && c.place === cluster.place && strong(c))) return cluster.place;
  const title = order[cluster.central]!.title;
  return `“${title.length > 20 ? `${title.slice(0, 20)}…` : title}”`;
}

// Each star joined to its two nearest stars of the same cluster, each pair once; none for
// maps of more than 3,000 stars.
export function lines(order: readonly Star[], groups: readonly Cluster[]): [number, number][] {
  if (order.length > 3000) return [];
  const pairs = new Set<string>();
  const out: [number, number][] = [];
  for (const g of groups) {
    // The members' coordinates side by side, so that the scans below read numbers only.
    const m = g.members.length;
    const xs = new Float64Array(m);
    const ys = new Float64Array(m);
    const zs = new Float64Array(m);
    g.members.forEach((i, k) => {
      xs[k] = order[i]!.x;
      ys[k] = order[i]!.y;
      zs[k] = order[i]!.z;
    });
    for (let a = 0; a < m; a++) {
      const i = g.members[a]!;
      // The two nearest by one scan (distance, then index on ties), not a sort per star:
      // a sort made a 3,000-star map take most of a second.
      let first = -1;
      let firstD = Infinity;
      let second = -1;
      let secondD = Infinity;
      for (let b = 0; b < m; b++) {
        if (b === a) continue;
        const j = g.members[b]!;
        const d = (xs[a]! - xs[b]!) ** 2 + (ys[a]! - ys[b]!) ** 2 + (zs[a]! - zs[b]!) ** 2;
        if (d < firstD || (d === firstD && j < first)) {
          second = first;
          secondD = firstD;
          first = j;
          firstD = d;
        } else if (d < secondD || (d === secondD && j < second)) {
          second = j;
          secondD = d;
        }
      }
      const near = [first, second].filter((j) => j >= 0);
      for (const j of near) {
        const key = i < j ? `${i}-${j}` : `${j}-${i}`;
        if (pairs.has(key)) continue;
        pairs.add(key);
        out.push(i < j ? [i, j] : [j, i]);
      }
    }
  }
  return out;
}

// Where each of `count` biomes sits: evenly on a ring up to six, else a sunflower spiral.
export function layout(count: number, narrow = false): { x: number; z: number; scale: number }[] {
  const scale = count > 0 ? Math.min(0.86, 0.95 / Math.sqrt(count)) : 1;
  const golden = Math.PI * (3 - Math.sqrt(5));
  return Array.from({ length: count }, (_, i) => {
    let x: number;
    let z: number;
    if (count === 1) [x, z] = [0, 0];
    else if (count <= 6) [x, z] = [Math.cos((2 * Math.PI * i) / count) * 0.62, Math.sin((2 * Math.PI * i) / count) * 0.62];
    else {
      const r = Math.sqrt((i + 0.6) / count);
      [x, z] = [r * Math.cos(i * golden), r * Math.sin(i * golden)];
    }
    return { x, z: narrow ? z * 1.4 : z, scale };
  });
}
