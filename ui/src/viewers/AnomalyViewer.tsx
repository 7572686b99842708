// Anomaly grids: one pixel per cell on a diverging blue–red scale, with graticule labels.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from '../i18n';
import { ParseFailure, sigDigits, svgPoint, textOf, toolbar } from './common';
import { anomalyColour, gridStep, latLabel, lonLabel, parseAnomaly } from './parse/anomaly';
import type { ViewerInput } from './types';

const W = 720;

export default function AnomalyViewer(input: ViewerInput) {
  const { t } = useTranslation('inspector');
  const parsed = useMemo(() => parseAnomaly(textOf(input)), [input.text, input.bytes]);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [hover, setHover] = useState<{ r: number; c: number } | null>(null);
  const grid = parsed.ok ? parsed.value : null;
  useEffect(() => {
    const el = canvas.current;
    const ctx = el?.getContext('2d');
    if (!grid || !el || !ctx) return;
    const rows = grid.lats.length;
    const cols = grid.lons.length;
    el.width = cols;
    el.height = rows;
    const img = new ImageData(cols, rows);
    for (let r = 0; r < rows; r++) {
      const dataRow = rows - 1 - r; // the northernmost row at the top
      for (let c = 0; c < cols; c++) {
        const v = grid.values[dataRow][c];
        const [R, G, B] = v === null ? [210, 210, 210] : anomalyColour(v, grid.magnitude);
        img.data.set([R, G, B, 255], (r * cols + c) * 4);
      }
    }
    ctx.putImageData(img, 0, 0);
  }, [grid]);
  if (!grid)
    return <ParseFailure>{t('sciViewers.anomaly.failed', { error: (!parsed.ok && parsed.error) || t('sciViewers.common.unknownFormat') })}</ParseFailure>;
  const latSpan = Math.max(1e-9, grid.lats[grid.lats.length - 1] - grid.lats[0]);
  const lonSpan = Math.max(1e-9, grid.lons[grid.lons.length - 1] - grid.lons[0]);
  const H = Math.max(180, (W * latSpan) / lonSpan);
  const latStep = gridStep(latSpan);
  const lonStep = gridStep(lonSpan);
  const latLines: number[] = [];
  for (let v = Math.ceil(grid.lats[0] / latStep) * latStep; v <= grid.lats[grid.lats.length - 1]; v += latStep) latLines.push(v);
  const lonLines: number[] = [];
  for (let v = Math.ceil(grid.lons[0] / lonStep) * lonStep; v <= grid.lons[grid.lons.length - 1]; v += lonStep) lonLines.push(v);
  const yOf = (lat: number) => ((grid.lats[grid.lats.length - 1] - lat) / latSpan) * H;
  const xOf = (lon: number) => ((lon - grid.lons[0]) / lonSpan) * W;
  const nearest = (axis: number[], v: number) => axis.reduce((best, a, i) => (Math.abs(a - v) < Math.abs(axis[best] - v) ? i : best), 0);
  const hv = hover ? grid.values[hover.r][hover.c] : null;
  return (
    <div className="anomaly-viewer">
      <div style={toolbar}>
        <strong>{input.filename}</strong>
        <span className="muted">{`${grid.lons.length} × ${grid.lats.length} grid${grid.unit ? ` · ${grid.unit}` : ''}`}</span>
      </div>
      <div style={{ position: 'relative' }}>
        <canvas ref={canvas} style={{ width: '100%', aspectRatio: `${W} / ${H}`, imageRendering: 'pixelated', display: 'block' }} />
        <svg
          viewBox={`0 0 ${W} ${H}`}
          style={{ position: 'absolute', inset: 0, width: '100%', height: '100%' }}
          onPointerMove={(e) => {
            const p = svgPoint(e, W, H);
            const lat = grid.lats[grid.lats.length - 1] - (p.y / H) * latSpan;
            const lon = grid.lons[0] + (p.x / W) * lonSpan;
            setHover({ r: nearest(grid.lats, lat), c: nearest(grid.lons, lon) });
          }}
          onPointerLeave={() => setHover(null)}
        >
          {latLines.map((v) => (
            <g key={`a${v}`}>
              <line x1={0} x2={W} y1={yOf(v)} y2={yOf(v)} stroke="rgba(0,0,0,0.25)" />
              <text x={4} y={yOf(v) - 2} fontSize={10}>
                {latLabel(v)}
              </text>
            </g>
          ))}
          {lonLines.map((v) => (
            <g key={`o${v}`}>
              <line x1={xOf(v)} x2={xOf(v)} y1={0} y2={H} stroke="rgba(0,0,0,0.25)" />
              <text x={xOf(v) + 2} y={H - 4} fontSize={10}>
                {lonLabel(v)}
              </text>
            </g>
          ))}
        </svg>
      </div>
      <div style={toolbar}>
        <span>{`−${sigDigits(grid.magnitude, 3)}`}</span>
        <span style={{ width: 180, height: 10, background: 'linear-gradient(to right, rgb(33,102,172), #f7f7f7, rgb(178,24,43))' }} />
        <span>{`+${sigDigits(grid.magnitude, 3)}${grid.unit ? ` ${grid.unit}` : ''}`}</span>
      </div>
      <div className="muted" style={{ fontSize: 12 }}>
        {hover &&
          `${latLabel(grid.lats[hover.r])} ${lonLabel(grid.lons[hover.c])} · ${
            hv === null ? t('sciViewers.anomaly.noData') : `${hv > 0 ? '+' : ''}${sigDigits(hv, 3)}`
          }`}
      </div>
    </div>
  );
}
