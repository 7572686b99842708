// The brain galaxy of a biome: the window-wide store of its brain map (cached for ten
// minutes, fetches numbered so that only the newest answer counts), and the stars of the
// map joined with the brain's documents, each with its source, type and colour.
import { create } from 'zustand';
import { quamorVevevo } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import type { Star } from './galaxyLogic';

export interface MapPoint {
  id: string;
  title: string;
  x: number;
  y: number;
  z: number;
  layer: number;
}

export const MAP_FRESH_MS = 10 * 60 * 1000;

export function readMap(answer: unknown): MapPoint[] {
  const points = (answer as { points?: unknown } | null)?.points;
  if (!Array.isArray(points)) return [];
  return points
    .filter(
      (p): p is MapPoint =>
        !!p && typeof p.id === 'string' && typeof p.x === 'number' && typeof p.y === 'number' && typeof p.z === 'number' && Number.isFinite(p.x + p.y + p.z),
    )
    .map((p) => ({ id: p.id, title: typeof p.title === 'string' ? p.title : p.id, x: p.x, y: p.y, z: p.z, layer: typeof p.layer === 'number' ? p.layer : 0 }));
}

interface MapState {
  status: 'idle' | 'loading' | 'ready' | 'error';
  points: MapPoint[];
  projectId: string | null;
  fetchedAt: number;
  error: string | null;
  load(projectId: string): void;
  refresh(projectId: string): void;
  reset(): void;
}

type Fetch = (projectId: string) => Promise<unknown>;

// The store is built over its fetch and clock so that its cache and ordering rules can be
// tried without a backend.
export function makeMapStore(fetch: Fetch = quamorVevevo, now: () => number = Date.now) {
  let asked = 0;
  let again: string | null = null;
  let running: string | null = null;
  return create<MapState>()((set, get) => {
    const run = (projectId: string) => {
      const mine = ++asked;
      running = projectId;
      set((s) => ({ status: 'loading', projectId, points: s.projectId === projectId ? s.points : [], error: null }));
      fetch(projectId)
        .then(
          (answer) => {
            if (mine !== asked) return;
            set({ status: 'ready', points: readMap(answer), fetchedAt: now() });
          },
          (error: unknown) => mine === asked && set({ status: 'error', error: errorText(error) }),
        )
        .finally(() => {
          if (mine !== asked) return;
          running = null;
          // A refresh asked while this fetch ran for the same project runs once now.
          if (again === projectId) {
            again = null;
            run(projectId);
          }
        });
    };
    return {
      status: 'idle',
      points: [],
      projectId: null,
      fetchedAt: 0,
      error: null,
      load(projectId) {
        const s = get();
        if (s.projectId === projectId && s.status === 'loading') return;
        if (s.projectId === projectId && s.status === 'ready' && s.points.length > 0 && now() - s.fetchedAt < MAP_FRESH_MS) return;
        run(projectId);
      },
      refresh(projectId) {
        if (running === projectId) {
          again = projectId;
          return;
        }
        run(projectId);
      },
      reset() {
        ++asked;
        again = null;
        running = null;
        set({ status: 'idle', points: [], projectId: null, fetchedAt: 0, error: null });
      },
    };
  });
}

export const useBrainMap = makeMapStore();

// --- stars ----------------------------------------------------------------------------------

export const SOURCES = ['files', 'journal', 'web', 'notion', 'elabftw', 'drive', 'other'] as const;
export type SourceKind = (typeof SOURCES)[number];
export type StarType = 'doc' | 'data' | 'slides' | 'image' | 'code' | 'note' | 'exp' | 'item';

const BASE: Record<SourceKind, { night: [number, number, number]; day: [number, number, number] }> = {
  files: { night: [146, 70, 52], day: [143, 72, 36] },
  journal: { night: [12, 82, 66], day: [14, 64, 46] },
  web: { night: [189, 80, 56], day: [191, 82, 35] },
  notion: { night: [40, 14, 84], day: [30, 8, 28] },
  elabftw: { night: [218, 92, 66], day: [218, 70, 45] },
  drive: { night: [42, 92, 60], day: [36, 88, 42] },
  other: { night: [0, 0, 70], day: [0, 0, 45] },
};
const OFFSET: Record<StarType, [number, number, number]> = {
  doc: [0, 0, 0],
  data: [12, 0, 12],
  slides: [-14, 0, -4],
  image: [0, -30, 20],
  code: [24, -8, 6],
  note: [-8, -14, 9],
  exp: [0, 0, 0],
  item: [16, -12, 14],
};
const EXTENSIONS: [StarType, string[]][] = [
  ['doc', ['pdf', 'doc', 'docx', 'odt', 'rtf', 'pages']],
  ['data', ['csv', 'tsv', 'xls', 'xlsx', 'ods', 'json', 'jsonl', 'parquet']],
  ['slides', ['ppt', 'pptx', 'key', 'odp']],
  ['image', ['png', 'jpg', 'jpeg', 'tif', 'tiff', 'gif', 'webp', 'svg', 'heic']],
  ['code', ['py', 'r', 'ipynb', 'js', 'ts', 'sh', 'm', 'jl', 'sql']],
  ['note', ['md', 'markdown', 'txt']],
];

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function starColour(source: SourceKind, type: StarType, night: boolean): string {
  const [h, s, l] = BASE[source][night ? 'night' : 'day'];
  const [dh, ds, dl] = OFFSET[type];
  const hue = (((h + dh) % 360) + 360) % 360;
  const light = clamp(night ? l + dl : l - 0.6 * dl, 10, 95);
  return `hsl(${hue} ${clamp(s + ds, 0, 100)}% ${Math.round(light * 10) / 10}%)`;
}

export interface BrainDoc {
  id: string;
  origin: string;
  path: string | null;
  title: string;
  sourceId?: string | null;
  addedAt?: string | null;
  link?: string | null;
}

export function sourceOf(doc: BrainDoc | undefined): SourceKind {
  if (!doc) return 'other';
  if (doc.origin === 'biome') return doc.path?.startsWith('.quamor/notes/') && doc.path.endsWith('.md') ? 'journal' : 'files';
  if (doc.origin === 'web') return 'web';
  if (doc.origin === 'notion' || doc.origin === 'notion-brain') return 'notion';
  if (doc.origin === 'elabftw') return 'elabftw';
  if (doc.origin === 'google-drive') return 'drive';
  return 'other';
}

export function typeOf(doc: BrainDoc | undefined, title: string, source: SourceKind): StarType {
  if (source === 'notion' || source === 'journal') return 'note';
  if (source === 'elabftw') {
    const id = doc?.sourceId ?? '';
    if (id.includes('/experiments/')) return 'exp';
    if (id.includes('/items/')) return 'item';
  }
  const name = doc?.path ?? title;
  const dot = name.lastIndexOf('.');
  const extension = dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
  return EXTENSIONS.find(([, list]) => list.includes(extension))?.[0] ?? 'doc';
}

export interface BrainStar extends Star {
  source: SourceKind;
  type: StarType;
  colour: string;
}

// One star per point of the first layer, joined with the brain document of the same id.
export function brainStars(points: readonly MapPoint[], docs: readonly BrainDoc[], night = true): BrainStar[] {
  const byId = new Map(docs.map((d) => [d.id, d]));
  return points
    .filter((p) => p.layer === 0)
    .map((p) => {
      const doc = byId.get(p.id);
      const source = sourceOf(doc);
      const type = typeOf(doc, doc?.title ?? p.title, source);
      const folder = doc?.origin === 'biome' && doc.path?.includes('/') ? doc.path.split('/')[0]! : null;
      return { id: p.id, title: doc?.title ?? p.title, x: p.x, y: p.y, z: p.z, place: folder ?? source, source, type, colour: starColour(source, type, night) };
    });
}
