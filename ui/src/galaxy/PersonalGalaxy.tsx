// The personal galaxy of galaxy mode: every biome side by side as a disc of stars (one per
// file, found by the bounded walk), with its clusters' constellation lines, turning slowly
// on a 2-D canvas. A biome's name, or one of its stars, aims the draft at its folder.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from '../i18n';
import { useRuntimeStore } from '../agents/runtimeStore';
import type { ProjectRecord } from '../bridge/commands';
import { hostCaps } from '../bridge/host';
import { clusters, fileStars, layout, lines, walkFiles, type Star } from './galaxyLogic';
import './galaxy.css';
import { reducedMotion, skyLoop, startFrame, turnStep, wakeOnResizeAndShow, type SkyMotion } from './sky';

interface BiomeMap {
  project: ProjectRecord;
  status: 'loading' | 'ready' | 'error';
  order: Star[];
  lines: [number, number][];
}

const LOADERS = 4;

async function mapOf(project: ProjectRecord): Promise<Omit<BiomeMap, 'project' | 'status'>> {
  const files = hostCaps.cloudWeb ? [] : await walkFiles(project.path);
  const { order, clusters: groups } = clusters(fileStars(files));
  return { order, lines: lines(order, groups) };
}

function useBiomeMaps(projects: readonly ProjectRecord[], attempt: number): BiomeMap[] {
  const [maps, setMaps] = useState<Record<string, BiomeMap>>({});
  const paths = projects.map((p) => p.path).join('\n');
  useEffect(() => {
    let live = true;
    const queue = [...projects];
    setMaps(Object.fromEntries(projects.map((p) => [p.id, { project: p, status: 'loading', order: [], lines: [] } as BiomeMap])));
    const worker = async () => {
      for (let p = queue.shift(); p; p = queue.shift()) {
        const project = p;
        try {
          const map = await mapOf(project);
          if (live) setMaps((m) => ({ ...m, [project.id]: { project, status: 'ready', ...map } }));
        } catch {
          if (live) setMaps((m) => ({ ...m, [project.id]: { project, status: 'error', order: [], lines: [] } }));
        }
      }
    };
    void Promise.all(Array.from({ length: LOADERS }, worker));
    return () => {
      live = false;
    };
    // The walk starts again only when the set of biome folders changes or on a retry.
  }, [paths, attempt]);
  return projects.map((p) => maps[p.id]).filter((m): m is BiomeMap => !!m);
}

type NamePlace = { id: string; x: number; y: number };

const sameNames = (a: readonly NamePlace[], b: readonly NamePlace[]) =>
  a.length === b.length && a.every((n, i) => n.id === b[i]!.id && n.x === b[i]!.x && n.y === b[i]!.y);

export function PersonalGalaxy({ paneKey }: { paneKey: string }) {
  const { t } = useTranslation('pages', { keyPrefix: 'galaxy' });
  const projects = useRuntimeStore((s) => s.projects);
  const draftFolder = useRuntimeStore((s) => s.draftWorkspaces[paneKey] ?? null);
  const [attempt, setAttempt] = useState(0);
  const maps = useBiomeMaps(projects, attempt);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [names, setNames] = useState<NamePlace[]>([]);
  const selected = projects.find((p) => p.path === draftFolder) ?? null;
  const places = useMemo(() => layout(maps.length, typeof window !== 'undefined' && window.innerWidth < 700), [maps.length]);
  const loading = maps.some((m) => m.status === 'loading');
  const failed = maps.some((m) => m.status === 'error');
  const count = maps.reduce((n, m) => n + m.order.length, 0);

  useEffect(() => {
    const el = canvas.current;
    const g = el?.getContext('2d');
    if (!el || !g) return;
    let angle = 0.6;
    let lastNames = 0;
    let lastFrame: number | null = null;
    const still = reducedMotion();
    const draw = (now: number): SkyMotion => {
      const { width, height } = startFrame(el, g);
      const unit = Math.min(width, height) * 0.46;
      const cos = Math.cos(angle);
      const sin = Math.sin(angle);
      // A gentle tilt shows the discs from slightly above.
      const project = (x: number, y: number, z: number) => {
        const rx = x * cos - z * sin;
        const rz = x * sin + z * cos;
        return { sx: width / 2 + rx * unit, sy: height / 2 + (y + rz * 0.35) * unit, depth: rz };
      };
      const labels: NamePlace[] = [];
      maps.forEach((m, mi) => {
        const place = places[mi];
        if (!place) return;
        const at = (s: Star) => project(place.x + s.x * place.scale, s.y * place.scale, place.z + s.z * place.scale);
        const points = m.order.map(at);
        const chosen = selected?.id === m.project.id;
        g.strokeStyle = chosen ? 'rgba(140, 235, 180, 0.45)' : 'rgba(120, 200, 160, 0.22)';
        g.lineWidth = 0.7;
        g.beginPath();
        for (const [a, b] of m.lines) {
          g.moveTo(points[a]!.sx, points[a]!.sy);
          g.lineTo(points[b]!.sx, points[b]!.sy);
        }
        g.stroke();
        for (const p of points) {
          const size = 1.3 + (p.depth + 1) * 0.7;
          g.fillStyle = `hsl(146 70% ${chosen ? 62 : 52}%)`;
          g.beginPath();
          g.arc(p.sx, p.sy, size, 0, Math.PI * 2);
          g.fill();
        }
        const centre = project(place.x, -0.3 * place.scale, place.z);
        labels.push({ id: m.project.id, x: centre.sx, y: centre.sy });
      });
      // The sky turns only when there is a biome on it; an empty sky is painted once.
      const turning = !still && maps.length > 0;
      if (now - lastNames > 120 || !turning) {
        lastNames = now;
        setNames((was) => (sameNames(was, labels) ? was : labels));
      }
      // The turn follows the clock, not the frame count, so its speed does not depend on
      // how often it is drawn.
      angle += turning ? turnStep(lastFrame, now) : 0;
      lastFrame = turning ? now : null;
      return turning ? 'turning' : false;
    };
    const loop = skyLoop(draw);
    const unwatch = wakeOnResizeAndShow(el, loop);
    return () => {
      unwatch();
      loop.stop();
    };
  }, [maps, places, selected?.id]);

  const choose = (project: ProjectRecord) => void useRuntimeStore.getState().startDraftInWorkspace(project.path, paneKey);

  return (
    <div className="galaxy-sky" data-testid="personal-galaxy">
      <canvas ref={canvas} className="galaxy-canvas" aria-label={t('label', { count })} />
      <div className="galaxy-head">
        <h2>{selected ? selected.name : t('title')}</h2>
        {loading ? <span className="galaxy-note">{t('loading')}</span> : null}
        {failed ? (
          <span className="galaxy-note" role="alert">
            {t('unavailable')}{' '}
            <button type="button" onClick={() => setAttempt((n) => n + 1)}>
              {t('retry')}
            </button>
          </span>
        ) : null}
        {projects.length === 0 ? <span className="galaxy-note">{t('empty')}</span> : null}
      </div>
      {names.map((n) => {
        const project = projects.find((p) => p.id === n.id);
        if (!project) return null;
        return (
          <button
            key={n.id}
            type="button"
            className="galaxy-name"
            aria-pressed={selected?.id === n.id}
            style={{ left: n.x, top: n.y }}
            onClick={() => choose(project)}
            data-testid={`galaxy-name-${n.id}`}
          >
            {project.name}
          </button>
        );
      })}
    </div>
  );
}
