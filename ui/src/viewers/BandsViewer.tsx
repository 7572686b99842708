// Band structure from an EIGENVAL: one path per band over the k-point index, spin-down
// bands in a second colour.
import { useMemo, useState } from 'react';
import { useTranslation } from '../i18n';
import { Badge, ParseFailure, svgPoint, textOf, toolbar } from './common';
import { parseEigenval } from './parse/vasp';
import type { ViewerInput } from './types';

const W = 700;
const H = 360;
const M = { left: 56, right: 16, top: 16, bottom: 40 };

export default function BandsViewer(input: ViewerInput) {
  const { t } = useTranslation('inspector');
  const parsed = useMemo(() => parseEigenval(textOf(input)), [input.text, input.bytes]);
  const [hover, setHover] = useState<{ k: number; e: number } | null>(null);
  if (!parsed.ok) return <ParseFailure>{t('sciViewers.bands.failed', { error: parsed.error || t('sciViewers.common.unknownFormat') })}</ParseFailure>;
  const b = parsed.value;
  const lo = b.min;
  const hi = b.max === b.min ? b.min + 1 : b.max;
  const pw = W - M.left - M.right;
  const ph = H - M.top - M.bottom;
  const maxK = Math.max(1, b.kpoints - 1);
  const xAt = (k: number) => M.left + (k / maxK) * pw;
  const yAt = (e: number) => M.top + ph - ((e - lo) / (hi - lo)) * ph;
  const path = (vals: number[]) => vals.map((e, k) => `${k ? 'L' : 'M'}${xAt(k).toFixed(2)},${yAt(e).toFixed(2)}`).join('');
  return (
    <div className="bands-viewer">
      <div style={toolbar}>
        <strong>{input.filename}</strong>
        <Badge>bands</Badge>
        <span className="muted">{`${t('sciViewers.bands.bands', { count: b.bands })} × ${t('sciViewers.bands.kpoints', { count: b.kpoints })}`}</span>
      </div>
      <svg
        viewBox={`0 0 ${W} ${H}`}
        width="100%"
        onPointerMove={(e) => {
          const p = svgPoint(e, W, H);
          const k = Math.min(b.kpoints - 1, Math.max(0, Math.round(((p.x - M.left) / pw) * maxK)));
          setHover({ k, e: lo + ((M.top + ph - p.y) / ph) * (hi - lo) });
        }}
        onPointerLeave={() => setHover(null)}
      >
        {[0, 0.25, 0.5, 0.75, 1].map((f) => (
          <g key={f}>
            <line x1={M.left} x2={W - M.right} y1={yAt(lo + f * (hi - lo))} y2={yAt(lo + f * (hi - lo))} stroke="var(--border)" />
            <text x={M.left - 6} y={yAt(lo + f * (hi - lo)) + 4} fontSize={10} textAnchor="end" fill="currentColor">
              {(lo + f * (hi - lo)).toFixed(1)}
            </text>
          </g>
        ))}
        {b.up.map((vals, i) => (
          <path key={`u${i}`} d={path(vals)} fill="none" stroke="var(--series-1, #2f5fa8)" strokeWidth={1.2} />
        ))}
        {b.down.map((vals, i) => (
          <path key={`d${i}`} d={path(vals)} fill="none" stroke="var(--series-6, #1f8a8a)" strokeWidth={1.2} />
        ))}
        <text x={M.left + pw / 2} y={H - 6} fontSize={11} textAnchor="middle" fill="currentColor">
          {`k-point index (0…${b.kpoints - 1})`}
        </text>
        <text x={12} y={M.top + ph / 2} fontSize={11} textAnchor="middle" fill="currentColor" transform={`rotate(-90 12 ${M.top + ph / 2})`}>
          Energy (eV)
        </text>
      </svg>
      <div className="muted" style={{ fontSize: 12 }}>
        {hover && `k = ${hover.k} · E ≈ ${hover.e.toFixed(2)} eV`}
      </div>
    </div>
  );
}
