// Density of states from a DOSCAR: spin up filled above the zero line, spin down mirrored
// below it, with the Fermi level marked.
import { useMemo, useState } from 'react';
import { useTranslation } from '../i18n';
import { Badge, extent, ParseFailure, svgPoint, textOf, toolbar } from './common';
import { parseDoscar } from './parse/vasp';
import type { ViewerInput } from './types';

const W = 680;
const H = 340;
const M = { left: 56, right: 16, top: 16, bottom: 40 };

export default function DosViewer(input: ViewerInput) {
  const { t } = useTranslation('inspector');
  const parsed = useMemo(() => parseDoscar(textOf(input)), [input.text, input.bytes]);
  const [relative, setRelative] = useState(true);
  const [hover, setHover] = useState<number | null>(null);
  if (!parsed.ok) return <ParseFailure>{t('sciViewers.dos.failed', { error: parsed.error || t('sciViewers.common.unknownFormat') })}</ParseFailure>;
  const dos = parsed.value;
  const shift = relative ? dos.fermi : 0;
  const es = dos.energies.map((e) => e - shift);
  const [lo, top] = extent(es) ?? [0, 1];
  const hi = top === lo ? lo + 1 : top;
  const peak = Math.max(1e-9, extent(dos.up)?.[1] ?? 0, (dos.spin && extent(dos.down)?.[1]) || 0);
  const pw = W - M.left - M.right;
  const ph = H - M.top - M.bottom;
  const zero = dos.spin ? M.top + ph / 2 : M.top + ph;
  const scale = dos.spin ? ph / 2 : ph;
  const xAt = (e: number) => M.left + ((e - lo) / (hi - lo)) * pw;
  const area = (vals: number[], sign: number) =>
    `M${xAt(es[0])},${zero}` +
    vals.map((v, i) => `L${xAt(es[i]).toFixed(2)},${(zero - sign * (v / peak) * scale).toFixed(2)}`).join('') +
    `L${xAt(es[es.length - 1])},${zero}Z`;
  const fermiX = xAt(dos.fermi - shift);
  return (
    <div className="dos-viewer">
      <div style={toolbar}>
        <strong>{input.filename}</strong>
        <Badge>DOS</Badge>
        <span className="muted">
          {t('sciViewers.dos.points', { count: dos.points })}
          {dos.spin && t('sciViewers.dos.spin')}
        </span>
        <button aria-pressed={relative} onClick={() => setRelative(true)}>
          E − E_F
        </button>
        <button aria-pressed={!relative} onClick={() => setRelative(false)}>
          absolute E
        </button>
      </div>
      <svg
        viewBox={`0 0 ${W} ${H}`}
        width="100%"
        onPointerMove={(e) => {
          const x = svgPoint(e, W, H).x;
          const target = lo + ((x - M.left) / pw) * (hi - lo);
          let best = 0;
          es.forEach((v, i) => (Math.abs(v - target) < Math.abs(es[best] - target) ? (best = i) : 0));
          setHover(best);
        }}
        onPointerLeave={() => setHover(null)}
      >
        <path d={area(dos.up, 1)} fill="var(--series-1, #2f5fa8)" fillOpacity={0.55} />
        {dos.spin && <path d={area(dos.down, -1)} fill="var(--series-6, #1f8a8a)" fillOpacity={0.55} />}
        <line x1={M.left} x2={W - M.right} y1={zero} y2={zero} stroke="var(--muted)" />
        <line x1={fermiX} x2={fermiX} y1={M.top} y2={M.top + ph} stroke="currentColor" strokeDasharray="4 3" />
        <text x={fermiX + 4} y={M.top + 10} fontSize={10} fill="currentColor">
          E_F
        </text>
        {[0, 0.25, 0.5, 0.75, 1].map((f) => (
          <text key={f} x={M.left + f * pw} y={H - M.bottom + 14} fontSize={10} textAnchor="middle" fill="currentColor">
            {(lo + f * (hi - lo)).toFixed(1)}
          </text>
        ))}
        <text x={M.left + pw / 2} y={H - 6} fontSize={11} textAnchor="middle" fill="currentColor">
          {relative ? 'E − E_F (eV)' : 'Energy (eV)'}
        </text>
        <text x={12} y={M.top + ph / 2} fontSize={11} textAnchor="middle" fill="currentColor" transform={`rotate(-90 12 ${M.top + ph / 2})`}>
          DOS (states/eV)
        </text>
      </svg>
      <div className="muted" style={{ fontSize: 12 }}>
        {hover !== null &&
          `E = ${es[hover].toFixed(3)}${relative ? ' (rel. E_F)' : ''} eV · DOS↑ = ${Number(dos.up[hover].toPrecision(4))}${
            dos.spin ? ` · DOS↓ = ${Number(dos.down[hover].toPrecision(4))}` : ''
          }`}
      </div>
    </div>
  );
}
