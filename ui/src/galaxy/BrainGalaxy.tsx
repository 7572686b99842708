// The brain galaxy of a biome: one star per document of the brain's map, coloured by its
// source and type, with its clusters' constellation lines, turning slowly on a 2-D canvas.
// Large ("hero") on the biome's Home tab, smaller at the top of its Brain tab.
import { useEffect, useMemo, useRef } from 'react';
import { useTranslation } from '../i18n';
import { brainStars, useBrainMap, type BrainDoc } from './brainGalaxyLogic';
import { clusters, lines } from './galaxyLogic';
import './galaxy.css';
import { reducedMotion, startFrame } from './sky';

export function BrainGalaxy({ cloudId, documents, hero }: { cloudId: string; documents: readonly BrainDoc[]; hero?: boolean }) {
  const { t } = useTranslation('pages', { keyPrefix: 'galaxy' });
  const map = useBrainMap();
  useEffect(() => map.load(cloudId), [cloudId]); // eslint-disable-line react-hooks/exhaustive-deps
  const mine = map.projectId === cloudId;
  const points = mine ? map.points : [];
  const stars = useMemo(() => brainStars(points, documents), [points, documents]);
  const drawn = useMemo(() => {
    const { order, clusters: groups } = clusters(stars);
    // The cloud's coordinates have no fixed scale: the map is fitted to the unit sphere.
    const reach = order.reduce((m, s) => Math.max(m, Math.abs(s.x), Math.abs(s.y), Math.abs(s.z)), 0) || 1;
    return { order: order.map((s) => ({ ...s, x: s.x / reach, y: s.y / reach, z: s.z / reach })), lines: lines(order, groups) };
  }, [stars]);
  const canvas = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const el = canvas.current;
    const g = el?.getContext('2d');
    if (!el || !g) return;
    let angle = 0.4;
    let frame = 0;
    const still = reducedMotion();
    const draw = () => {
      const { width, height } = startFrame(el, g);
      const unit = Math.min(width, height) * 0.42;
      const cos = Math.cos(angle);
      const sin = Math.sin(angle);
      const at = drawn.order.map((s) => {
        const rx = s.x * cos - s.z * sin;
        const rz = s.x * sin + s.z * cos;
        return { sx: width / 2 + rx * unit, sy: height / 2 + (s.y * 0.9 + rz * 0.25) * unit, depth: rz };
      });
      g.strokeStyle = 'rgba(170, 190, 255, 0.22)';
      g.lineWidth = 0.7;
      g.beginPath();
      for (const [a, b] of drawn.lines) {
        g.moveTo(at[a]!.sx, at[a]!.sy);
        g.lineTo(at[b]!.sx, at[b]!.sy);
      }
      g.stroke();
      drawn.order.forEach((s, i) => {
        const p = at[i]!;
        g.fillStyle = s.colour;
        g.beginPath();
        g.arc(p.sx, p.sy, (hero ? 2 : 1.5) + (p.depth + 1) * 0.8, 0, Math.PI * 2);
        g.fill();
      });
      if (!still) angle += 0.0015;
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(frame);
  }, [drawn, hero]);

  return (
    <div className={hero ? 'galaxy-sky brain-galaxy hero' : 'galaxy-sky brain-galaxy'} data-testid="brain-galaxy">
      <canvas ref={canvas} className="galaxy-canvas" aria-label={t('brainLabel', { count: drawn.order.length })} />
      <div className="galaxy-head">
        {mine && map.status === 'loading' ? <span className="galaxy-note">{t('loading')}</span> : null}
        {mine && map.status === 'error' ? (
          <span className="galaxy-note" role="alert">
            {t('unavailable')}{' '}
            <button type="button" onClick={() => map.refresh(cloudId)}>
              {t('retry')}
            </button>
          </span>
        ) : null}
        {mine && map.status === 'ready' && drawn.order.length === 0 ? <span className="galaxy-note">{t('brainEmpty')}</span> : null}
      </div>
    </div>
  );
}
