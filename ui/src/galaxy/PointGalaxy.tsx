// The simple point galaxy of a lab project: the brain map's points turning, without
// clusters, lines or settings, with the highlighted documents marked. The question view of
// a lab answer and the knowledge background behind a knowledge conversation draw it.
import { useEffect, useMemo, useRef } from 'react';
import { useBrainMap } from './brainGalaxyLogic';
import './galaxy.css';
import { reducedMotion, skyLoop, startFrame, wakeOnResizeAndShow } from './sky';
import { useGalaxySettings } from './settingsStore';

export function PointGalaxy({ projectId, highlighted, label }: { projectId: string; highlighted: readonly string[]; label?: string }) {
  const map = useBrainMap();
  useEffect(() => map.load(projectId), [projectId]); // eslint-disable-line react-hooks/exhaustive-deps
  const paused = useGalaxySettings((s) => s.paused);
  const points = map.projectId === projectId ? map.points : [];
  const fitted = useMemo(() => {
    const first = points.filter((p) => p.layer === 0);
    const reach = first.reduce((m, p) => Math.max(m, Math.abs(p.x), Math.abs(p.y), Math.abs(p.z)), 0) || 1;
    return first.map((p) => ({ id: p.id, x: p.x / reach, y: p.y / reach, z: p.z / reach }));
  }, [points]);
  const marked = useMemo(() => new Set(highlighted), [highlighted]);
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const el = canvas.current;
    const g = el?.getContext('2d');
    if (!el || !g) return;
    let angle = 0.4;
    const turning = !paused && !reducedMotion() && fitted.length > 0;
    const draw = () => {
      const { width, height } = startFrame(el, g);
      const unit = Math.min(width, height) * 0.42;
      const cos = Math.cos(angle);
      const sin = Math.sin(angle);
      // The plain points first, the highlighted ones over them.
      for (const pass of [false, true]) {
        for (const p of fitted) {
          if (marked.has(p.id) !== pass) continue;
          const rx = p.x * cos - p.z * sin;
          const rz = p.x * sin + p.z * cos;
          const sx = width / 2 + rx * unit;
          const sy = height / 2 + (p.y * 0.9 + rz * 0.25) * unit;
          g.fillStyle = pass ? 'hsl(48 95% 66%)' : 'hsl(218 60% 72%)';
          g.beginPath();
          g.arc(sx, sy, pass ? 3.2 : 1.6 + (rz + 1) * 0.5, 0, Math.PI * 2);
          g.fill();
          if (pass) {
            g.strokeStyle = 'rgba(255, 230, 140, 0.8)';
            g.lineWidth = 1;
            g.beginPath();
            g.arc(sx, sy, 7, 0, Math.PI * 2);
            g.stroke();
          }
        }
      }
      if (turning) angle += 0.0015;
      return turning;
    };
    const loop = skyLoop(draw);
    const unwatch = wakeOnResizeAndShow(el, loop);
    return () => {
      unwatch();
      loop.stop();
    };
  }, [fitted, marked, paused]);
  return (
    <div className="point-galaxy" data-testid="point-galaxy" data-status={map.projectId === projectId ? map.status : 'loading'}>
      <canvas ref={canvas} aria-label={label} />
    </div>
  );
}
