// What the pointer does on a galaxy: which drawn star lies under it, the stars close to a
// pinned one, and the camera's zoom and turn with their limits.
import type { Star } from './galaxyLogic';

export const ZOOM_MIN = 0.45;
export const ZOOM_MAX = 12;
export const PICK_RADIUS = 10;
// Each frame keeps this share of the turn speed a drag left behind.
export const INERTIA = 0.92;

export const clampZoom = (z: number) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z));

export interface Projected {
  sx: number;
  sy: number;
  depth: number;
}

// The nearest drawn star within the radius, the front one when two are as near; -1 for none.
export function pickAt(at: readonly Projected[], x: number, y: number, radius = PICK_RADIUS): number {
  let best = -1;
  let bestD = radius * radius;
  for (let i = 0; i < at.length; i++) {
    const p = at[i]!;
    const d = (p.sx - x) ** 2 + (p.sy - y) ** 2;
    if (d < bestD || (d === bestD && best >= 0 && p.depth > at[best]!.depth)) {
      best = i;
      bestD = d;
    }
  }
  return best;
}

// The n stars nearest to one star in space ("Close on the map"), nearest first.
export function closeOnMap<T extends Star>(stars: readonly T[], index: number, n = 3): T[] {
  const s = stars[index];
  if (!s) return [];
  return stars
    .map((o, i) => ({ o, i, d: (o.x - s.x) ** 2 + (o.y - s.y) ** 2 + (o.z - s.z) ** 2 }))
    .filter((e) => e.i !== index)
    .sort((a, b) => a.d - b.d)
    .slice(0, n)
    .map((e) => e.o);
}
