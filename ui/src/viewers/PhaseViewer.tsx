// Binary phase diagrams: formation energy over composition with the lower convex hull;
// stable phases sit on the hull.
import { useMemo, useState } from 'react';
import { useTranslation } from '../i18n';
import { ParseFailure, textOf, toolbar } from './common';
import { parsePhase } from './parse/phase';
import type { ViewerInput } from './types';

const W = 680;
const H = 380;
const M = { left: 60, right: 20, top: 20, bottom: 44 };

export default function PhaseViewer(input: ViewerInput) {
  const { t } = useTranslation('inspector');
  const parsed = useMemo(() => parsePhase(textOf(input)), [input.text, input.bytes]);
  const [hover, setHover] = useState<number | null>(null);
  if (!parsed.ok) return <ParseFailure>{t('sciViewers.phase.failed', { error: parsed.error || t('sciViewers.common.unknownFormat') })}</ParseFailure>;
  const d = parsed.value;
  const ys = d.points.map((p) => p.y);
  let lo = Math.min(0, ...ys);
  let hi = Math.max(0, ...ys);
  if (lo === hi) hi = lo + 1;
  const pw = W - M.left - M.right;
  const ph = H - M.top - M.bottom;
  const xAt = (x: number) => M.left + x * pw;
  const yAt = (y: number) => M.top + ph - ((y - lo) / (hi - lo)) * ph;
  const stable = d.points.filter((p) => p.stable).length;
  const h = hover !== null ? d.points[hover] : null;
  return (
    <div className="phase-viewer">
      <div style={toolbar}>
        <strong>{input.filename}</strong>
        <span className="muted">{t('sciViewers.phase.summary', { count: d.points.length, stable })}</span>
      </div>
      <svg viewBox={`0 0 ${W} ${H}`} width="100%">
        {[0, 0.25, 0.5, 0.75, 1].map((f) => {
          const v = lo + f * (hi - lo);
          return (
            <g key={f}>
              <line x1={M.left} x2={W - M.right} y1={yAt(v)} y2={yAt(v)} stroke="var(--border)" />
              <text x={M.left - 6} y={yAt(v) + 4} fontSize={10} textAnchor="end" fill="currentColor">
                {v.toFixed(2)}
              </text>
            </g>
          );
        })}
        <line x1={M.left} x2={W - M.right} y1={yAt(0)} y2={yAt(0)} stroke="var(--muted)" strokeWidth={1.5} />
        <path d={d.hull.map((p, i) => `${i ? 'L' : 'M'}${xAt(p.x)},${yAt(p.y)}`).join('')} fill="none" stroke="var(--series-1, #2f5fa8)" strokeWidth={1.5} />
        {d.points.map((p, i) => (
          <g key={i} onPointerEnter={() => setHover(i)} onPointerLeave={() => setHover(null)}>
            <circle
              cx={xAt(p.x)}
              cy={yAt(p.y)}
              r={p.stable ? 5 : 3.5}
              fill={p.stable ? 'var(--series-1, #2f5fa8)' : 'none'}
              stroke="var(--series-1, #2f5fa8)"
            />
            {p.stable && (
              <text x={xAt(p.x)} y={yAt(p.y) - 8} fontSize={10} textAnchor="middle" fill="currentColor">
                {p.formula}
              </text>
            )}
          </g>
        ))}
        <text x={M.left} y={H - M.bottom + 14} fontSize={11} textAnchor="middle" fill="currentColor">
          {d.elements[0]}
        </text>
        <text x={W - M.right} y={H - M.bottom + 14} fontSize={11} textAnchor="middle" fill="currentColor">
          {d.elements[1]}
        </text>
        <text x={M.left + pw / 2} y={H - 6} fontSize={11} textAnchor="middle" fill="currentColor">
          {t('sciViewers.phase.composition', { element: d.elements[1] })}
        </text>
        <text x={12} y={M.top + ph / 2} fontSize={11} textAnchor="middle" fill="currentColor" transform={`rotate(-90 12 ${M.top + ph / 2})`}>
          {t('sciViewers.phase.energy')}
        </text>
      </svg>
      <div className="muted" style={{ fontSize: 12 }}>
        {h &&
          t(h.stable ? 'sciViewers.phase.hoverStable' : 'sciViewers.phase.hoverAbove', {
            formula: h.formula,
            energy: h.y.toFixed(3),
            value: h.aboveHull.toFixed(3),
          })}
      </div>
    </div>
  );
}
