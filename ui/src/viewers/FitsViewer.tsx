// FITS images and spectra: pixels drawn through a stretch and a colour map onto a canvas,
// spectra as an SVG line; hovering reads the value and, when the header has it, the sky
// position.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from '../i18n';
import { extent, gridValues, ParseFailure, sigDigits, svgPoint, toolbar } from './common';
import { colourAt, readFits, renderImage, skyPosition, type ColourMap, type FitsImage, type FitsSpectrum, type Stretch } from './parse/fits';
import type { ViewerInput } from './types';

export default function FitsViewer({ bytes }: ViewerInput) {
  const { t } = useTranslation('inspector');
  const parsed = useMemo(() => readFits(bytes ?? new Uint8Array()), [bytes]);
  if (!parsed.ok) return <ParseFailure>{t('sciViewers.fits.failed', { error: parsed.error || t('sciViewers.common.unknownFormat') })}</ParseFailure>;
  return parsed.value.kind === 'image' ? <Image img={parsed.value} /> : <Spectrum s={parsed.value} />;
}

function Image({ img }: { img: FitsImage }) {
  const { t } = useTranslation('inspector');
  const [stretch, setStretch] = useState<Stretch>('linear');
  const [map, setMap] = useState<ColourMap>('magma');
  const [hover, setHover] = useState<{ x: number; y: number } | null>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const c = canvas.current;
    const ctx = c?.getContext('2d');
    if (!c || !ctx) return;
    c.width = img.width;
    c.height = img.height;
    const data = new ImageData(img.width, img.height);
    data.data.set(renderImage(img, stretch, map));
    ctx.putImageData(data, 0, 0);
  }, [img, stretch, map]);
  const bar = Array.from({ length: 32 }, (_, i) => {
    const [r, g, b] = colourAt(i / 31, map);
    return `rgb(${r},${g},${b}) ${(i / 31) * 100}%`;
  }).join(',');
  const value = hover ? img.values[hover.y * img.width + hover.x] : NaN;
  const sky = hover ? skyPosition(img.header, hover.x, hover.y) : null;
  return (
    <div className="fits-viewer">
      <div style={toolbar}>
        <span className="muted">{`${img.width} × ${img.height}${img.object ? ` · ${img.object}` : ''}`}</span>
        <select value={stretch} onChange={(e) => setStretch(e.target.value as Stretch)}>
          {(['linear', 'log', 'asinh'] as const).map((s) => (
            <option key={s}>{s}</option>
          ))}
        </select>
        <select value={map} onChange={(e) => setMap(e.target.value as ColourMap)}>
          {(['magma', 'viridis', 'gray'] as const).map((s) => (
            <option key={s}>{s}</option>
          ))}
        </select>
      </div>
      <canvas
        ref={canvas}
        style={{ width: '100%', imageRendering: 'pixelated', background: '#000' }}
        onPointerMove={(e) => {
          const p = svgPoint(e, img.width, img.height);
          const x = Math.min(img.width - 1, Math.max(0, Math.floor(p.x)));
          const y = img.height - 1 - Math.min(img.height - 1, Math.max(0, Math.floor(p.y)));
          setHover({ x, y });
        }}
        onPointerLeave={() => setHover(null)}
      />
      <div style={toolbar}>
        <span>{sigDigits(img.low, 3)}</span>
        <span style={{ width: 160, height: 10, background: `linear-gradient(to right, ${bar})` }} />
        <span>{`${sigDigits(img.high, 3)}${img.unit ? ` ${img.unit}` : ''}`}</span>
      </div>
      <div className="muted" style={{ fontSize: 12 }}>
        {hover
          ? `${t('sciViewers.fits.pixel', { x: hover.x, y: hover.y, value: Number.isFinite(value) ? sigDigits(value, 5) : '—' })}${sky ? ` · ${sky}` : ''}`
          : t('sciViewers.fits.hover')}
      </div>
    </div>
  );
}

const SW = 640;
const SH = 320;
const SM = { left: 56, right: 16, top: 16, bottom: 40 };

function Spectrum({ s }: { s: FitsSpectrum }) {
  const { t } = useTranslation('inspector');
  const [hover, setHover] = useState<number | null>(null);
  let [lo, hi] = extent(s.values) ?? [0, 1];
  if (lo === hi) [lo, hi] = [lo, lo + 1];
  const pw = SW - SM.left - SM.right;
  const ph = SH - SM.top - SM.bottom;
  const xAt = (i: number) => SM.left + (s.length === 1 ? pw / 2 : (i / (s.length - 1)) * pw);
  const yAt = (v: number) => SM.top + ph - ((v - lo) / (hi - lo)) * ph;
  let d = '';
  let pen = false;
  s.values.forEach((v, i) => {
    if (!Number.isFinite(v)) return void (pen = false);
    d += `${pen ? 'L' : 'M'}${xAt(i).toFixed(2)},${yAt(v).toFixed(2)}`;
    pen = true;
  });
  const axis = s.axisType ?? 'x';
  const xTitle = `${s.axisType ?? 'sample'}${s.dx !== 1 ? ` (${sigDigits(s.x0, 6)} + ${sigDigits(s.dx, 6)}·i)` : ''}`;
  return (
    <div className="fits-viewer">
      <div className="muted">{t('sciViewers.fits.spectrum', { count: s.length })}</div>
      <svg
        viewBox={`0 0 ${SW} ${SH}`}
        width="100%"
        onPointerMove={(e) => {
          const p = svgPoint(e, SW, SH);
          setHover(Math.min(s.length - 1, Math.max(0, Math.round(((p.x - SM.left) / pw) * (s.length - 1)))));
        }}
        onPointerLeave={() => setHover(null)}
      >
        {gridValues(lo, hi).map((v, i) => (
          <g key={i}>
            <line x1={SM.left} x2={SW - SM.right} y1={yAt(v)} y2={yAt(v)} stroke="var(--border)" />
            <text x={SM.left - 6} y={yAt(v) + 4} fontSize={10} textAnchor="end" fill="currentColor">
              {sigDigits(v, 3)}
            </text>
          </g>
        ))}
        <path d={d} fill="none" stroke="var(--series-1, #2f5fa8)" strokeWidth={1.5} />
        <text x={SM.left + pw / 2} y={SH - 8} fontSize={11} textAnchor="middle" fill="currentColor">
          {xTitle}
        </text>
        <text x={12} y={SM.top + ph / 2} fontSize={11} textAnchor="middle" fill="currentColor" transform={`rotate(-90 12 ${SM.top + ph / 2})`}>
          {s.unit ?? 'value'}
        </text>
      </svg>
      <div className="muted" style={{ fontSize: 12 }}>
        {hover !== null && `${axis} = ${sigDigits(s.x0 + hover * s.dx, 6)} · value = ${sigDigits(s.values[hover], 5)}`}
      </div>
    </div>
  );
}
