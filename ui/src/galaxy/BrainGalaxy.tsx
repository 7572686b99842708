// The brain galaxy of a biome: one star per document of the brain's map, coloured by its
// source and type, with its clusters' constellation lines, turning slowly on a 2-D canvas.
// Large ("hero") on the biome's Home tab, smaller at the top of its Brain tab.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from '../i18n';
import { brainStars, useBrainMap, type BrainDoc } from './brainGalaxyLogic';
import { clusters, lines } from './galaxyLogic';
import './galaxy.css';
import { reducedMotion, skyLoop, startFrame, wakeOnResizeAndShow, type SkyLoop } from './sky';
import { INERTIA, clampZoom, closeOnMap, pickAt, type Projected } from './interaction';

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
  // The camera and the last drawn positions live outside React: the frame loop reads them.
  const camera = useRef({ angle: 0.4, spin: 0, zoom: 1, dragging: null as null | { x: number; moved: boolean } });
  const projected = useRef<Projected[]>([]);
  const loop = useRef<SkyLoop | null>(null);
  const [hover, setHover] = useState<{ index: number; x: number; y: number } | null>(null);
  const [pinned, setPinned] = useState<number | null>(null);
  useEffect(() => setPinned(null), [drawn]);

  useEffect(() => {
    const el = canvas.current;
    const g = el?.getContext('2d');
    if (!el || !g) return;
    const still = reducedMotion();
    const draw = () => {
      const { width, height } = startFrame(el, g);
      const cam = camera.current;
      const angle = cam.angle;
      const unit = Math.min(width, height) * 0.42 * cam.zoom;
      const cos = Math.cos(angle);
      const sin = Math.sin(angle);
      const at = drawn.order.map((s) => {
        const rx = s.x * cos - s.z * sin;
        const rz = s.x * sin + s.z * cos;
        return { sx: width / 2 + rx * unit, sy: height / 2 + (s.y * 0.9 + rz * 0.25) * unit, depth: rz };
      });
      projected.current = at;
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
      if (pinnedRef.current !== null && at[pinnedRef.current]) {
        const p = at[pinnedRef.current];
        g.strokeStyle = 'rgba(255, 255, 255, 0.9)';
        g.lineWidth = 1.5;
        g.beginPath();
        g.arc(p.sx, p.sy, 7, 0, Math.PI * 2);
        g.stroke();
      }
      // A drag leaves a turn that fades; otherwise the sky turns slowly by itself.
      const drift = still || pinnedRef.current !== null ? 0 : 0.0015;
      if (!cam.dragging) {
        cam.angle += cam.spin + drift;
        cam.spin *= INERTIA;
        if (Math.abs(cam.spin) < 1e-5) cam.spin = 0;
      }
      // Without stars a turn changes nothing on the canvas; a still sky waits to be woken.
      return drawn.order.length > 0 && (drift !== 0 || cam.spin !== 0);
    };
    const started = skyLoop(draw);
    loop.current = started;
    const unwatch = wakeOnResizeAndShow(el, started);
    return () => {
      unwatch();
      started.stop();
      if (loop.current === started) loop.current = null;
    };
  }, [drawn, hero]);
  const pinnedRef = useRef<number | null>(null);
  pinnedRef.current = pinned;
  // Pinning draws the ring and stops the turn; unpinning starts it again.
  useEffect(() => loop.current?.wake(), [pinned]);

  const local = (e: React.PointerEvent | React.WheelEvent) => {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };
  const zoomBy = (factor: number) => {
    camera.current.zoom = clampZoom(camera.current.zoom * factor);
    loop.current?.wake();
  };
  const card = pinned !== null ? drawn.order[pinned] : undefined;
  const near = pinned !== null ? closeOnMap(drawn.order, pinned) : [];

  return (
    <div className={hero ? 'galaxy-sky brain-galaxy hero' : 'galaxy-sky brain-galaxy'} data-testid="brain-galaxy">
      <canvas
        ref={canvas}
        className="galaxy-canvas"
        aria-label={t('brainLabel', { count: drawn.order.length })}
        onPointerDown={(e) => {
          camera.current.dragging = { x: e.clientX, moved: false };
          camera.current.spin = 0;
          e.currentTarget.setPointerCapture?.(e.pointerId);
        }}
        onPointerMove={(e) => {
          const cam = camera.current;
          if (cam.dragging) {
            const dx = e.clientX - cam.dragging.x;
            if (Math.abs(dx) > 2) cam.dragging.moved = true;
            cam.angle += dx * 0.006;
            cam.spin = dx * 0.006 * 0.5;
            cam.dragging.x = e.clientX;
            loop.current?.wake();
            return;
          }
          const at = local(e);
          const index = pickAt(projected.current, at.x, at.y);
          setHover(index >= 0 ? { index, ...at } : null);
        }}
        onPointerUp={(e) => {
          const drag = camera.current.dragging;
          camera.current.dragging = null;
          if (drag?.moved) return;
          const at = local(e);
          const index = pickAt(projected.current, at.x, at.y);
          // A click on a star pins it; a click on the background unpins.
          setPinned(index >= 0 ? index : null);
        }}
        onPointerLeave={() => setHover(null)}
        onWheel={(e) => zoomBy(e.deltaY < 0 ? 1.1 : 1 / 1.1)}
      />
      {hover && drawn.order[hover.index] ? (
        <div className="galaxy-tip" role="tooltip" style={{ left: hover.x + 12, top: hover.y + 12 }}>
          {drawn.order[hover.index]!.title}
        </div>
      ) : null}
      {card ? (
        <div className="galaxy-card" data-testid="galaxy-star-card">
          <button type="button" className="galaxy-card-close" aria-label={t('closeCard')} onClick={() => setPinned(null)}>
            ×
          </button>
          <div className="galaxy-card-type">{card.type}</div>
          <div className="galaxy-card-title">{card.title}</div>
          {near.length ? (
            <>
              <div className="galaxy-card-head">{t('closeOnMap')}</div>
              <ul>
                {near.map((s) => (
                  <li key={s.id}>
                    <button type="button" onClick={() => setPinned(drawn.order.indexOf(s))}>
                      {s.title}
                    </button>
                  </li>
                ))}
              </ul>
            </>
          ) : null}
        </div>
      ) : null}
      <div className="galaxy-zoom">
        <button type="button" aria-label={t('zoomIn')} onClick={() => zoomBy(1.25)}>
          +
        </button>
        <button type="button" aria-label={t('zoomOut')} onClick={() => zoomBy(0.8)}>
          −
        </button>
        <button
          type="button"
          aria-label={t('recenter')}
          onClick={() => {
            camera.current.zoom = 1;
            camera.current.spin = 0;
            loop.current?.wake();
          }}
        >
          ⌖
        </button>
      </div>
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
