// Genome annotation tracks: features of one contig packed into rows under a ruler, with
// zoom about the pointer and drag to pan.
import { useMemo, useRef, useState } from 'react';
import { useTranslation } from '../i18n';
import { Notice, seriesColour, svgPoint, toolbar } from './common';
import { genomeFormat, packRows, parseGenome, rulerStep } from './parse/genome';
import type { ViewerInput } from './types';

const W = 800;
const ROW = 15;
const RULER = 26;
const MAX_ROWS = 60;

export default function GenomeViewer({ text, filename }: ViewerInput) {
  const { t, i18n } = useTranslation('inspector');
  const format = genomeFormat(filename);
  const parsed = useMemo(() => (format ? parseGenome(text ?? '', format) : null), [text, format]);
  const [contigName, setContigName] = useState<string | null>(null);
  const contig = parsed?.contigs.find((c) => c.name === contigName) ?? parsed?.contigs[0];
  const features = useMemo(() => (parsed && contig ? parsed.features.filter((f) => f.chrom === contig.name) : []), [parsed, contig]);
  const packing = useMemo(() => packRows(features), [features]);
  const full = useMemo(() => {
    if (!contig) return { from: 0, to: 1 };
    const pad = Math.max(1, (contig.end - contig.start) * 0.02);
    return { from: contig.start - pad, to: contig.end + pad };
  }, [contig]);
  const [view, setView] = useState<{ from: number; to: number } | null>(null);
  const [hover, setHover] = useState<number | null>(null);
  const drag = useRef<{ x: number; from: number; to: number } | null>(null);
  if (!format) return <Notice>{t('sciViewers.genome.notGenome')}</Notice>;
  if (!parsed || !contig) return <Notice>{t('sciViewers.genome.noFeatures', { format })}</Notice>;
  const current = view ?? full;
  // The span stays between 20 bases and the contig's extent plus one base on each side.
  const clamp = (from: number, to: number) => {
    const span = Math.min(Math.max(to - from, 20), Math.max(contig.end - contig.start + 2, 20));
    const centre = (from + to) / 2;
    return { from: centre - span / 2, to: centre + span / 2 };
  };
  const zoom = (factor: number, about = (current.from + current.to) / 2) => {
    const from = about - (about - current.from) * factor;
    const to = about + (current.to - about) * factor;
    setView(clamp(from, to));
  };
  const span = current.to - current.from;
  const px = (pos: number) => ((pos - current.from) / span) * W;
  const step = rulerStep(span);
  const ticks: number[] = [];
  for (let v = Math.ceil(current.from / step) * step; v <= current.to; v += step) ticks.push(v);
  const colourBy = format === 'gff' || format === 'gtf' ? 'type' : 'strand';
  const categoryOf = (i: number) =>
    colourBy === 'type'
      ? (features[i].type ?? 'feature')
      : features[i].strand
        ? t('sciViewers.genome.strand', { strand: features[i].strand })
        : t('sciViewers.genome.feature');
  const counts = new Map<string, number>();
  features.forEach((_, i) => counts.set(categoryOf(i), (counts.get(categoryOf(i)) ?? 0) + 1));
  const categories = [...counts.entries()].sort((a, b) => b[1] - a[1]).map(([c]) => c);
  const shownRows = Math.min(packing.rows, MAX_ROWS);
  const height = RULER + shownRows * ROW + 4;
  const number = new Intl.NumberFormat(i18n.language);
  const h = hover !== null ? features[hover] : null;
  return (
    <div className="genome-viewer">
      <div style={toolbar}>
        {parsed.contigs.length > 1 && (
          <select value={contig.name} onChange={(e) => (setContigName(e.target.value), setView(null))}>
            {parsed.contigs.map((c) => (
              <option key={c.name} value={c.name}>
                {`${c.name} (${c.count})`}
              </option>
            ))}
          </select>
        )}
        <button onClick={() => zoom(0.6)}>{t('sciViewers.genome.zoomIn')}</button>
        <button onClick={() => zoom(1.66)}>{t('sciViewers.genome.zoomOut')}</button>
        <button onClick={() => setView(null)}>{t('sciViewers.common.resetView')}</button>
        <span className="muted">
          {`${features.length} · ${format}`}
          {parsed.truncated && t('sciViewers.genome.truncated')}
          {packing.rows > MAX_ROWS && t('sciViewers.genome.rowsShown', { shown: MAX_ROWS, total: packing.rows })}
        </span>
      </div>
      <svg
        viewBox={`0 0 ${W} ${height}`}
        width="100%"
        style={{ cursor: 'grab', touchAction: 'none' }}
        onWheel={(e) => zoom(e.deltaY > 0 ? 1.2 : 0.83, current.from + (svgPoint(e, W, height).x / W) * span)}
        onPointerDown={(e) => {
          drag.current = { x: svgPoint(e, W, height).x, ...current };
          e.currentTarget.setPointerCapture?.(e.pointerId);
        }}
        onPointerMove={(e) => {
          if (!drag.current) return;
          const dx = ((svgPoint(e, W, height).x - drag.current.x) / W) * span;
          setView(clamp(drag.current.from - dx, drag.current.to - dx));
        }}
        onPointerUp={() => (drag.current = null)}
      >
        {ticks.map((v) => (
          <g key={v}>
            <line x1={px(v)} x2={px(v)} y1={RULER - 8} y2={height} stroke="var(--border)" />
            <text x={px(v)} y={12} fontSize={10} textAnchor="middle" fill="currentColor">
              {number.format(v)}
            </text>
          </g>
        ))}
        {features.map((f, i) => {
          const row = packing.rowOf[i];
          if (row >= MAX_ROWS || f.end < current.from || f.start > current.to) return null;
          const x = px(f.start - 0.5);
          return (
            <rect
              key={i}
              x={x}
              y={RULER + row * ROW + 2}
              width={Math.max(1, px(f.end + 0.5) - x)}
              height={ROW - 4}
              fill={seriesColour(categories.indexOf(categoryOf(i)))}
              onPointerEnter={() => setHover(i)}
              onPointerLeave={() => setHover(null)}
            />
          );
        })}
      </svg>
      {categories.length >= 2 && (
        <div style={toolbar}>
          {categories.map((c, i) => (
            <span key={c}>
              <span style={{ color: seriesColour(i) }}>■</span> {c}
            </span>
          ))}
        </div>
      )}
      <div className="muted" style={{ fontSize: 12 }}>
        {h ? (
          <>
            {h.name && <strong>{h.name} </strong>}
            {`${h.chrom}:${number.format(h.start)}–${number.format(h.end)}${h.strand ? ` (${h.strand})` : ''}`}
            {h.type && ` ${h.type}`}
            {h.score !== undefined && ` ${t('sciViewers.genome.score', { score: h.score })}`}
          </>
        ) : (
          t('sciViewers.genome.footer')
        )}
      </div>
    </div>
  );
}
