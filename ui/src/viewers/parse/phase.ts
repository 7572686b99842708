// Binary phase diagrams: the lower convex hull of formation energies over composition, and
// each entry's energy above it.
import type { Parsed } from './vasp';

export interface PhasePoint {
  formula: string;
  x: number;
  y: number;
  aboveHull: number;
  stable: boolean;
}

export interface PhaseDiagram {
  elements: [string, string];
  points: PhasePoint[];
  hull: { x: number; y: number }[];
}

export function lowerHull(points: { x: number; y: number }[]): { x: number; y: number }[] {
  const sorted = [...points].sort((a, b) => a.x - b.x || a.y - b.y);
  const hull: { x: number; y: number }[] = [];
  for (const p of sorted) {
    while (hull.length >= 2) {
      const a = hull[hull.length - 2];
      const b = hull[hull.length - 1];
      const cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
      if (cross <= 0) hull.pop();
      else break;
    }
    hull.push(p);
  }
  return hull;
}

export function hullAt(hull: { x: number; y: number }[], x: number): number {
  if (x <= hull[0].x) return hull[0].y;
  const last = hull[hull.length - 1];
  if (x >= last.x) return last.y;
  for (let i = 1; i < hull.length; i++) {
    const a = hull[i - 1];
    const b = hull[i];
    if (x <= b.x) return b.x === a.x ? Math.min(a.y, b.y) : a.y + ((x - a.x) / (b.x - a.x)) * (b.y - a.y);
  }
  return last.y;
}

export function parsePhase(text: string): Parsed<PhaseDiagram> {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch (e) {
    return { ok: false, error: `not valid JSON: ${e instanceof Error ? e.message : String(e)}` };
  }
  const obj = (typeof data === 'object' && data !== null ? data : {}) as Record<string, unknown>;
  const elements = obj.elements;
  if (!Array.isArray(elements) || elements.length !== 2 || !elements.every((e) => typeof e === 'string')) {
    return { ok: false, error: 'binary phase diagram needs exactly 2 elements' };
  }
  const [a, b] = elements as [string, string];
  const entries = Array.isArray(obj.entries) ? (obj.entries as unknown[]) : [];
  const raw: { formula: string; x: number; y: number }[] = [];
  for (const e of entries) {
    const r = (e ?? {}) as Record<string, unknown>;
    const comp = (r.composition ?? {}) as Record<string, unknown>;
    const na = typeof comp[a] === 'number' ? (comp[a] as number) : 0;
    const nb = typeof comp[b] === 'number' ? (comp[b] as number) : 0;
    const y = r.formation_energy_per_atom;
    if (typeof y !== 'number' || !Number.isFinite(y)) continue;
    raw.push({ formula: typeof r.formula === 'string' ? r.formula : '?', x: na + nb === 0 ? 0 : nb / (na + nb), y });
  }
  if (raw.length === 0) return { ok: false, error: 'no entries' };
  const hull = lowerHull(raw);
  const points = raw.map((p) => {
    const aboveHull = p.y - hullAt(hull, p.x);
    return { ...p, aboveHull, stable: aboveHull <= 1e-6 };
  });
  return { ok: true, value: { elements: [a, b], points, hull } };
}
