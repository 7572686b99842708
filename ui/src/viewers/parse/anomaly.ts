// Anomaly grids: a long-form CSV with latitude, longitude and value columns, or a grid whose
// header row holds the longitudes and whose rows each start with their latitude.
import type { Parsed } from './vasp';

export interface AnomalyGrid {
  lats: number[];
  lons: number[];
  values: (number | null)[][];
  min: number;
  max: number;
  magnitude: number;
  unit: string;
}

const VALUE_HINTS = ['anom', 'value', 'temp', 'deviation', 'delta'];

function finish(lats: number[], lons: number[], cells: Map<string, number>, unit: string, none: string): Parsed<AnomalyGrid> {
  if (cells.size === 0) return { ok: false, error: none };
  const la = [...new Set(lats)].sort((a, b) => a - b);
  const lo = [...new Set(lons)].sort((a, b) => a - b);
  let min = Infinity;
  let max = -Infinity;
  const values = la.map((lat) =>
    lo.map((lon) => {
      const v = cells.get(`${lat},${lon}`);
      if (v === undefined) return null;
      min = Math.min(min, v);
      max = Math.max(max, v);
      return v;
    }),
  );
  return { ok: true, value: { lats: la, lons: lo, values, min, max, magnitude: Math.max(Math.abs(min), Math.abs(max)), unit } };
}

export function parseAnomaly(text: string): Parsed<AnomalyGrid> {
  const lines = text
    .split(/\r?\n|\r/)
    .map((l) => l.trim())
    .filter((l) => l !== '' && !l.startsWith('#'));
  if (lines.length < 2) return { ok: false, error: 'no grid data' };
  const rows = lines.map((l) => l.split(/[,\t;]/).map((c) => c.trim()));
  const header = rows[0];
  const lower = header.map((h) => h.toLowerCase());
  const latCol = lower.findIndex((h) => h.startsWith('lat') || h.endsWith('latitude'));
  const lonCol = lower.findIndex((h) => h.startsWith('lon') || h.startsWith('lng') || h.startsWith('long') || h.endsWith('longitude'));
  const num = (s: string | undefined) => (s === undefined || s.trim() === '' ? NaN : Number(s));
  if (latCol >= 0 && lonCol >= 0) {
    const others = header.map((_, i) => i).filter((i) => i !== latCol && i !== lonCol);
    const valCol = others.find((i) => VALUE_HINTS.some((h) => lower[i].includes(h))) ?? others[0];
    if (valCol === undefined) return { ok: false, error: 'no value column in the anomaly CSV' };
    const lats: number[] = [];
    const lons: number[] = [];
    const cells = new Map<string, number>();
    for (const r of rows.slice(1)) {
      const lat = num(r[latCol]);
      const lon = num(r[lonCol]);
      if (!Number.isFinite(lat) || !Number.isFinite(lon)) continue;
      lats.push(lat);
      lons.push(lon);
      const v = num(r[valCol]);
      if (Number.isFinite(v)) cells.set(`${lat},${lon}`, v);
    }
    return finish(lats, lons, cells, header[valCol], 'anomaly CSV has no finite values');
  }
  const lons = header.slice(1).map(num);
  if (lons.length === 0 || lons.some((v) => !Number.isFinite(v))) {
    return { ok: false, error: 'unrecognized anomaly format (need lat/lon columns or a labeled grid)' };
  }
  const lats: number[] = [];
  const cells = new Map<string, number>();
  for (const r of rows.slice(1)) {
    const lat = num(r[0]);
    if (!Number.isFinite(lat)) continue;
    lats.push(lat);
    lons.forEach((lon, i) => {
      const v = num(r[i + 1]);
      if (Number.isFinite(v)) cells.set(`${lat},${lon}`, v);
    });
  }
  return finish(lats, lons, cells, '', 'labeled grid has no finite values');
}

/** Blends from #f7f7f7 towards blue for negative and red for positive values. */
export function anomalyColour(value: number, magnitude: number): [number, number, number] {
  const t = Math.max(-1, Math.min(1, magnitude > 0 ? value / magnitude : 0));
  const base = [247, 247, 247];
  const to = t < 0 ? [33, 102, 172] : [178, 24, 43];
  const f = Math.abs(t);
  return [0, 1, 2].map((k) => Math.round(base[k] + (to[k] - base[k]) * f)) as [number, number, number];
}

export function latLabel(lat: number): string {
  if (lat === 0) return '0°';
  return `${Math.abs(lat)}°${lat > 0 ? 'N' : 'S'}`;
}

export function lonLabel(lon: number): string {
  let l = ((((lon + 180) % 360) + 360) % 360) - 180;
  if (l === -180 && lon > 0) l = 180;
  if (l === 0 || Math.abs(l) === 180) return `${Math.abs(l)}°`;
  return `${Math.abs(l)}°${l > 0 ? 'E' : 'W'}`;
}

/** The first grid step giving at most 8 lines over the span. */
export function gridStep(span: number): number {
  for (const s of [10, 15, 30, 45, 60, 90]) if (span / s <= 8) return s;
  return 90;
}
