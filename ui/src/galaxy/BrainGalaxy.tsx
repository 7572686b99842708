// The brain galaxy of a biome: one star per document of the brain's map, coloured by its
// source and type, with its clusters' constellation lines, turning slowly on a 2-D canvas.
// Large ("hero") on the biome's Home tab, smaller at the top of its Brain tab. Its bar
// lights stars up by their titles and asks the brain a question; the legend hides sources;
// back in time, the guided tour and the capture follow the galaxy's settings.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from '../i18n';
import { useTranslation as useLooseTranslation } from 'react-i18next';
import { biomeRequest, type ProjectRecord } from '../bridge/commands';
import { biomeErrorText } from '../bridge/errors';
import { openExternal, savePngFile } from '../bridge/windowHelpers';
import { toast } from '../base/toastStore';
import { openFileWindow } from '../files/openers';
import { searchHits } from '../biome/brainLogic';
import { brainStars, starColour, useBrainMap, type BrainDoc, type SourceKind } from './brainGalaxyLogic';
import { clusters, lines } from './galaxyLogic';
import './galaxy.css';
import { reducedMotion, skyLoop, startFrame, wakeOnResizeAndShow, type SkyLoop } from './sky';
import { INERTIA, clampZoom, closeOnMap, pickAt, type Projected } from './interaction';
import { useGalaxySettings } from './settingsStore';
import { BAR_LIMIT, SEEN_PREFIX, TOUR_STEP_MS, legendOf, litStars, playedCutoff, timeRange, tourStops } from './viewLogic';
import { GalaxyAnswer, useBrainQuestion } from './GalaxyAsk';
import { GalaxySettingsPanel } from './GalaxySettingsPanel';

// Biomes whose opening was played in this window's life.
const opened = new Set<string>();
const BANG_MS = 1400;
const DAY_SKY = '#eef2f8';
export const CAPTURE_NAME = 'galaxie-quamor.png';

const parseTime = (text: string | null | undefined) => {
  const ms = text ? Date.parse(text) : NaN;
  return Number.isFinite(ms) ? ms : null;
};

const readSeen = (biome: string) => {
  try {
    const n = Number(window.localStorage.getItem(SEEN_PREFIX + biome));
    return Number.isFinite(n) ? n : 0;
  } catch {
    return 0;
  }
};
const writeSeen = (biome: string, ms: number) => {
  try {
    window.localStorage.setItem(SEEN_PREFIX + biome, String(ms));
  } catch {
    // Without storage every star stays new for this window only.
  }
};

// The canvas drawn into a PNG and saved, or downloaded outside the desktop.
export interface CaptureTexts {
  off: string;
  saved: string;
  failed: (detail: string) => string;
}
export async function captureCanvas(el: HTMLCanvasElement | null, texts: CaptureTexts): Promise<void> {
  if (!el || !el.isConnected || el.clientWidth === 0 || document.hidden) {
    toast.error(texts.off);
    return;
  }
  try {
    const blob = await new Promise<Blob>((resolve, reject) => el.toBlob((b) => (b ? resolve(b) : reject(new Error('the canvas gave no image'))), 'image/png'));
    const saved = await savePngFile(CAPTURE_NAME, blob);
    if (saved.kind === 'not-desktop') {
      const a = document.createElement('a');
      a.href = URL.createObjectURL(blob);
      a.download = CAPTURE_NAME;
      a.click();
      URL.revokeObjectURL(a.href);
    }
    if (saved.kind !== 'canceled') toast.success(texts.saved);
  } catch (e) {
    toast.error(texts.failed(e instanceof Error ? e.message : String(e)));
  }
}

export function BrainGalaxy({ cloudId, documents, hero, biome }: { cloudId: string; documents: readonly BrainDoc[]; hero?: boolean; biome?: ProjectRecord }) {
  const { t } = useTranslation('pages', { keyPrefix: 'galaxy' });
  const { t: tt } = useLooseTranslation();
  const map = useBrainMap();
  useEffect(() => map.load(cloudId), [cloudId]); // eslint-disable-line react-hooks/exhaustive-deps
  const settings = useGalaxySettings((s) => s.settings);
  const paused = useGalaxySettings((s) => s.paused);
  const replay = useGalaxySettings((s) => s.replay);
  const mine = map.projectId === cloudId;
  const points = mine ? map.points : [];
  const stars = useMemo(() => brainStars(points, documents, settings.night), [points, documents, settings.night]);
  const docs = useMemo(() => new Map(documents.map((d) => [d.id, d])), [documents]);
  const drawn = useMemo(() => {
    const { order, clusters: groups } = clusters(stars);
    // The cloud's coordinates have no fixed scale: the map is fitted to the unit sphere.
    const reach = order.reduce((m, s) => Math.max(m, Math.abs(s.x), Math.abs(s.y), Math.abs(s.z)), 0) || 1;
    const fitted = order.map((s) => ({ ...s, x: s.x / reach, y: s.y / reach, z: s.z / reach }));
    return {
      order: fitted,
      groups,
      centres: groups.map((g) => ({ x: g.centre.x / reach, y: g.centre.y / reach, z: g.centre.z / reach })),
      lines: lines(order, groups),
      dates: fitted.map((s) => parseTime(docs.get(s.id)?.addedAt)),
    };
  }, [stars, docs]);
  const range = useMemo(() => timeRange(drawn.dates), [drawn.dates]);
  const legend = useMemo(() => legendOf(drawn.order), [drawn.order]);
  const month = useMemo(() => {
    const f = new Intl.DateTimeFormat(undefined, { month: 'long', year: 'numeric' });
    return (ms: number) => f.format(ms);
  }, []);
  const stops = useMemo(() => tourStops(drawn.groups, drawn.order, (i) => drawn.dates[i] ?? null, month), [drawn, month]);
  const names = useMemo(() => stops.map((s) => s.name), [stops]);

  const canvas = useRef<HTMLCanvasElement>(null);
  const box = useRef<HTMLDivElement>(null);
  // The camera and the last drawn positions live outside React: the frame loop reads them.
  const camera = useRef({
    angle: 0.4,
    spin: 0,
    zoom: 1,
    pivot: { x: 0, y: 0, z: 0 },
    target: { x: 0, y: 0, z: 0, zoom: 1 },
    dragging: null as null | { x: number; moved: boolean },
  });
  const projected = useRef<Projected[]>([]);
  const loop = useRef<SkyLoop | null>(null);
  const [hover, setHover] = useState<{ index: number; x: number; y: number } | null>(null);
  const [pinned, setPinned] = useState<number | null>(null);
  useEffect(() => setPinned(null), [drawn]);
  const [query, setQuery] = useState('');
  const [brainLit, setBrainLit] = useState<Set<string> | null>(null);
  const [hidden, setHidden] = useState<Set<SourceKind>>(new Set());
  const [focus, setFocus] = useState<SourceKind | null>(null);
  const [cutoff, setCutoff] = useState<number | null>(null);
  const [playing, setPlaying] = useState<{ from: number; at: number } | null>(null);
  const [tour, setTour] = useState<{ stop: number; at: number } | null>(null);
  const [full, setFull] = useState(false);
  const [panel, setPanel] = useState(false);
  const question = useBrainQuestion(biome ?? null);
  const asking = !!biome && question.canAsk;

  const lit = useMemo(
    () => (settings.search ? litStars(drawn.order, query, brainLit ?? new Set()) : new Set<number>()),
    [drawn.order, query, brainLit, settings.search],
  );
  const searching = settings.search && (query.trim() !== '' || (brainLit?.size ?? 0) > 0);
  const readIds = useMemo(() => (question.state ? new Set(question.state.read) : null), [question.state]);
  const visible = (i: number) => {
    const s = drawn.order[i]!;
    const d = drawn.dates[i];
    return !hidden.has(s.source) && !(settings.time && cutoff !== null && d !== null && d !== undefined && d > cutoff);
  };
  const litShown = [...lit].filter(visible).length;
  const seen = useMemo(() => readSeen(cloudId), [cloudId]);

  // What the frame loop reads besides the camera, kept current on every render.
  const view = useRef({ lit, searching, hidden, focus, cutoff, settings, paused, readIds, pinned, tour, playing, seen, bang: 0 });
  view.current = { ...view.current, lit, searching, hidden, focus, cutoff, settings, paused, readIds, pinned, tour, playing, seen };

  // The newest addition seen rises whenever the galaxy is drawn.
  useEffect(() => {
    const newest = drawn.dates.reduce<number>((m, d) => (d !== null && d > m ? d : m), 0);
    if (newest > readSeen(cloudId)) writeSeen(cloudId, newest);
  }, [drawn.dates, cloudId]);

  // The opening plays on the first drawing of a biome in this window's life, and on "Replay".
  useEffect(() => {
    if (drawn.order.length === 0 || !settings.bang || reducedMotion()) return;
    if (opened.has(cloudId) && replay === 0) return;
    opened.add(cloudId);
    view.current.bang = performance.now();
    loop.current?.wake();
  }, [cloudId, drawn.order.length > 0, replay]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    const el = canvas.current;
    const g = el?.getContext('2d');
    if (!el || !g) return;
    const still = reducedMotion();
    let lastCutoff = 0;
    const draw = (now: number) => {
      const v = view.current;
      const { width, height } = startFrame(el, g);
      if (!v.settings.night) {
        g.fillStyle = DAY_SKY;
        g.fillRect(0, 0, width, height);
      }
      const cam = camera.current;
      let moving = false;
      // The guided tour frames each cluster in turn; the view eases towards its target.
      if (v.tour) {
        const stop = Math.floor((now - v.tour.at) / TOUR_STEP_MS);
        if (stop >= drawn.centres.length) {
          setTour(null);
          cam.target = { x: 0, y: 0, z: 0, zoom: 1 };
        } else {
          if (stop !== v.tour.stop) setTour({ stop, at: v.tour.at });
          cam.target = { ...drawn.centres[stop]!, zoom: 2.2 };
        }
        moving = true;
      }
      const ease = (from: number, to: number) => {
        const next = from + (to - from) * 0.08;
        if (Math.abs(to - next) > 1e-4) moving = true;
        return Math.abs(to - next) > 1e-4 ? next : to;
      };
      cam.pivot = { x: ease(cam.pivot.x, cam.target.x), y: ease(cam.pivot.y, cam.target.y), z: ease(cam.pivot.z, cam.target.z) };
      if (v.tour) cam.zoom = ease(cam.zoom, cam.target.zoom);
      // Back in time: a playing cutoff runs to the end of the range.
      let cut = v.cutoff;
      if (v.playing && range) {
        cut = playedCutoff(range, v.playing.from, now - v.playing.at);
        view.current.cutoff = cut;
        if (cut >= range.to) setPlaying(null);
        else moving = true;
        if (now - lastCutoff > 100 || cut >= range.to) {
          lastCutoff = now;
          setCutoff(cut);
        }
      }
      const bangAge = v.bang ? (now - v.bang) / BANG_MS : 1;
      const grow = bangAge >= 1 ? 1 : 1 - (1 - bangAge) ** 3;
      if (bangAge < 1) moving = true;
      const angle = cam.angle;
      const unit = Math.min(width, height) * 0.42 * cam.zoom * grow;
      const cos = Math.cos(angle);
      const sin = Math.sin(angle);
      const p0 = cam.pivot;
      const at = drawn.order.map((s) => {
        const x = s.x - p0.x;
        const y = s.y - p0.y;
        const z = s.z - p0.z;
        const rx = x * cos - z * sin;
        const rz = x * sin + z * cos;
        return { sx: width / 2 + rx * unit, sy: height / 2 + (y * 0.9 + rz * 0.25) * unit, depth: rz };
      });
      projected.current = at;
      const alpha = drawn.order.map((s, i) => {
        const d = drawn.dates[i];
        if (v.hidden.has(s.source) || (v.settings.time && cut !== null && d !== null && d !== undefined && d > cut)) return 0;
        if (v.readIds) return v.readIds.has(s.id) ? 1 : 0.25;
        if (v.searching) return v.lit.has(i) ? 1 : 0.08;
        if (v.focus && s.source !== v.focus) return 0.2;
        return 1;
      });
      if (v.settings.lines) {
        g.strokeStyle = v.settings.night ? 'rgba(170, 190, 255, 0.22)' : 'rgba(60, 80, 140, 0.25)';
        g.lineWidth = 0.7;
        g.beginPath();
        for (const [a, b] of drawn.lines) {
          if (alpha[a] === 0 || alpha[b] === 0) continue;
          g.moveTo(at[a]!.sx, at[a]!.sy);
          g.lineTo(at[b]!.sx, at[b]!.sy);
        }
        g.stroke();
      }
      const twinkle = v.settings.twinkle && !still;
      drawn.order.forEach((s, i) => {
        const a = alpha[i]!;
        if (a === 0) return;
        const p = at[i]!;
        g.globalAlpha = twinkle ? a * (0.78 + 0.22 * Math.sin(now / 700 + i * 1.7)) : a;
        g.fillStyle = s.colour;
        g.beginPath();
        g.arc(p.sx, p.sy, (hero ? 2 : 1.5) + (p.depth + 1) * 0.8, 0, Math.PI * 2);
        g.fill();
        // A star added since the biome's galaxy was last seen carries a ring.
        const d = drawn.dates[i];
        if (d !== null && d !== undefined && d > v.seen && v.seen > 0) {
          g.strokeStyle = s.colour;
          g.lineWidth = 1;
          g.beginPath();
          g.arc(p.sx, p.sy, 6, 0, Math.PI * 2);
          g.stroke();
        }
      });
      g.globalAlpha = 1;
      if (v.settings.names || v.tour) {
        g.font = '12px system-ui, sans-serif';
        g.textAlign = 'center';
        g.fillStyle = v.settings.night ? 'rgba(232, 238, 252, 0.85)' : 'rgba(20, 30, 60, 0.85)';
        drawn.centres.forEach((c, ci) => {
          if (v.tour && v.tour.stop !== ci && !v.settings.names) return;
          const x = c.x - p0.x;
          const z = c.z - p0.z;
          const rx = x * cos - z * sin;
          const rz = x * sin + z * cos;
          g.fillText(names[ci] ?? '', width / 2 + rx * unit, height / 2 + ((c.y - p0.y) * 0.9 + rz * 0.25) * unit - 10);
        });
      }
      if (v.pinned !== null && at[v.pinned]) {
        const p = at[v.pinned];
        g.strokeStyle = v.settings.night ? 'rgba(255, 255, 255, 0.9)' : 'rgba(20, 30, 60, 0.9)';
        g.lineWidth = 1.5;
        g.beginPath();
        g.arc(p.sx, p.sy, 7, 0, Math.PI * 2);
        g.stroke();
      }
      // A drag leaves a turn that fades; otherwise the sky turns slowly by itself.
      const drift = still || v.paused || v.pinned !== null ? 0 : 0.0015;
      if (!cam.dragging) {
        cam.angle += cam.spin + drift;
        cam.spin *= INERTIA;
        if (Math.abs(cam.spin) < 1e-5) cam.spin = 0;
      }
      // Without stars a turn changes nothing on the canvas; a still sky waits to be woken.
      return drawn.order.length > 0 && (drift !== 0 || cam.spin !== 0 || moving);
    };
    const started = skyLoop(draw);
    loop.current = started;
    const unwatch = wakeOnResizeAndShow(el, started);
    return () => {
      unwatch();
      started.stop();
      if (loop.current === started) loop.current = null;
    };
  }, [drawn, hero, names, range]);
  // Every change of what is drawn wakes a sleeping loop.
  useEffect(() => loop.current?.wake(), [pinned, lit, searching, hidden, focus, cutoff, settings, paused, readIds, tour, playing, full]);

  // Any input ends the tour.
  const endTour = () => {
    if (!view.current.tour) return;
    setTour(null);
    camera.current.target = { x: 0, y: 0, z: 0, zoom: 1 };
  };
  const local = (e: React.PointerEvent | React.WheelEvent) => {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };
  const zoomBy = (factor: number) => {
    endTour();
    camera.current.zoom = clampZoom(camera.current.zoom * factor);
    loop.current?.wake();
  };
  const card = pinned !== null ? drawn.order[pinned] : undefined;
  const cardDoc = card ? docs.get(card.id) : undefined;
  const cardDate = pinned !== null ? drawn.dates[pinned] : null;
  const near = pinned !== null ? closeOnMap(drawn.order, pinned) : [];
  const sourceName = (s: SourceKind) =>
    s === 'files'
      ? tt('pages:biomePage.brain.files')
      : s === 'journal'
        ? t('view.sources.journal')
        : s === 'other'
          ? t('view.sources.other')
          : tt(`pages:biomePage.brain.origins.${s === 'drive' ? 'google-drive' : s}`);
  const openStar = () => {
    if (!cardDoc) return;
    if (cardDoc.origin === 'biome' && cardDoc.path && biome) void openFileWindow(biome.path, cardDoc.path);
    else if (cardDoc.link) openExternal(cardDoc.link);
  };

  const submit = async () => {
    const text = query.trim();
    if (!text) return;
    if (asking) {
      question.ask(text);
      return;
    }
    if (!biome) return;
    // A search in a brain galaxy also lights up what the brain's own search finds.
    try {
      const answer = await biomeRequest(biome.id, { action: 'brainSearch', query: text });
      setBrainLit(new Set(searchHits(answer).map((h) => h.id)));
    } catch (e) {
      toast.error(biomeErrorText(e, tt));
    }
  };

  const dateText = (ms: number) => new Date(ms).toLocaleDateString();

  return (
    <div
      ref={box}
      className={`galaxy-sky brain-galaxy${hero ? ' hero' : ''}${full ? ' full' : ''}${settings.night ? '' : ' day'}`}
      data-testid="brain-galaxy"
      onKeyDown={endTour}
    >
      <canvas
        ref={canvas}
        className="galaxy-canvas"
        aria-label={t('brainLabel', { count: drawn.order.length })}
        onPointerDown={(e) => {
          endTour();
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
        onWheel={(e) => {
          // Two fingers turn the sky, or zoom, as the settings say; a wheel always zooms.
          if (settings.swipe === 'orbit' && Math.abs(e.deltaX) > Math.abs(e.deltaY)) {
            endTour();
            camera.current.angle += e.deltaX * 0.004;
            loop.current?.wake();
            return;
          }
          zoomBy(e.deltaY < 0 ? 1.1 : 1 / 1.1);
        }}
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
          <div className="galaxy-card-type">{t(`view.types.${card.type}`)}</div>
          <div className="galaxy-card-title">{card.title}</div>
          {cardDate ? <div className="galaxy-card-date">{t('view.added', { date: dateText(cardDate) })}</div> : null}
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
          {cardDoc && ((cardDoc.origin === 'biome' && cardDoc.path && biome) || cardDoc.link) ? (
            <button type="button" className="galaxy-card-open" onClick={openStar}>
              {t('view.open')}
            </button>
          ) : null}
        </div>
      ) : null}
      <div className="galaxy-zoom">
        <button type="button" aria-label={t('zoomIn')} title={t('zoomIn')} onClick={() => zoomBy(1.25)}>
          +
        </button>
        <button type="button" aria-label={t('zoomOut')} title={t('zoomOut')} onClick={() => zoomBy(0.8)}>
          −
        </button>
        <button
          type="button"
          aria-label={t('recenter')}
          title={t('recenter')}
          onClick={() => {
            endTour();
            camera.current.zoom = 1;
            camera.current.spin = 0;
            camera.current.target = { x: 0, y: 0, z: 0, zoom: 1 };
            loop.current?.wake();
          }}
        >
          ◎
        </button>
        <button
          type="button"
          aria-label={paused ? t('view.resumeRotation') : t('view.pauseRotation')}
          title={paused ? t('view.resumeRotation') : t('view.pauseRotation')}
          onClick={() => useGalaxySettings.getState().setPaused(!paused)}
        >
          {paused ? '▶' : '‖'}
        </button>
        <button
          type="button"
          aria-label={full ? t('view.close') : t('view.fullScreen')}
          title={full ? t('view.close') : t('view.fullScreen')}
          onClick={() => setFull(!full)}
        >
          {full ? '×' : '□'}
        </button>
        {settings.capture ? (
          <button
            type="button"
            aria-label={t('view.capture')}
            title={t('view.capture')}
            onClick={() =>
              void captureCanvas(canvas.current, {
                off: t('view.captureOff'),
                saved: t('view.captureSaved'),
                failed: (detail) => t('view.captureFailed', { detail }),
              })
            }
          >
            ↓
          </button>
        ) : null}
        <button type="button" aria-label={t('view.settings')} title={t('view.settings')} aria-expanded={panel} onClick={() => setPanel(!panel)}>
          ⚙
        </button>
      </div>
      {panel ? (
        <GalaxySettingsPanel
          onTour={() => {
            setPanel(false);
            if (stops.length) setTour({ stop: 0, at: performance.now() });
          }}
        />
      ) : null}
      <div className="galaxy-head">
        <span className="galaxy-note" data-testid="galaxy-count">
          {t('view.count', { count: drawn.order.length })}
        </span>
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
      {tour && stops[tour.stop] ? (
        <div className="galaxy-tour" role="status" data-testid="galaxy-tour">
          <strong>{stops[tour.stop]!.name}</strong>
          {stops[tour.stop]!.added ? (
            <span>
              {' '}
              {'when' in stops[tour.stop]!.added!
                ? t('view.addedIn', { when: (stops[tour.stop]!.added as { when: string }).when })
                : t('view.addedFromTo', stops[tour.stop]!.added as { from: string; to: string })}
            </span>
          ) : null}
        </div>
      ) : null}
      {legend.length ? (
        <div className="galaxy-legend" role="group" aria-label={t('view.legend')}>
          {legend.map(({ source, count }) => (
            <button
              key={source}
              type="button"
              aria-pressed={!hidden.has(source)}
              onClick={() =>
                setHidden((was) => {
                  const next = new Set(was);
                  if (next.has(source)) next.delete(source);
                  else next.add(source);
                  return next;
                })
              }
              onPointerEnter={() => setFocus(source)}
              onPointerLeave={() => setFocus(null)}
              onFocus={() => setFocus(source)}
              onBlur={() => setFocus(null)}
            >
              <span className="galaxy-dot" style={{ background: starColour(source, source === 'elabftw' ? 'exp' : 'doc', settings.night) }} />
              {sourceName(source)} <span className="galaxy-legend-count">{count}</span>
            </button>
          ))}
        </div>
      ) : null}
      <div className="galaxy-bottom">
        {settings.time && range ? (
          <div className="galaxy-time" data-testid="galaxy-time">
            <button
              type="button"
              onClick={() => {
                if (playing) {
                  setPlaying(null);
                  return;
                }
                const from = cutoff === null || cutoff >= range.to ? range.from : cutoff;
                setCutoff(from);
                setPlaying({ from, at: performance.now() });
              }}
            >
              {playing ? t('view.pause') : t('view.play')}
            </button>
            <input
              type="range"
              min={range.from}
              max={range.to}
              step={60_000}
              value={cutoff ?? range.to}
              aria-label={t('view.time')}
              onChange={(e) => {
                setPlaying(null);
                setCutoff(Number(e.target.value));
              }}
            />
            <span className="galaxy-note">{dateText(cutoff ?? range.to)}</span>
          </div>
        ) : null}
        {question.state ? (
          <GalaxyAnswer
            question={question}
            titleOf={(id) => drawn.order.find((s) => s.id === id)?.title ?? id}
            onShow={(id) => {
              const i = drawn.order.findIndex((s) => s.id === id);
              if (i >= 0) setPinned(i);
            }}
            onNew={() => setQuery('')}
          />
        ) : null}
        <form
          className="galaxy-bar"
          onSubmit={(e) => {
            e.preventDefault();
            if (question.busy) question.stop();
            else void submit();
          }}
        >
          <input
            type="search"
            value={query}
            maxLength={BAR_LIMIT}
            readOnly={question.busy}
            placeholder={asking ? t('view.askPlaceholder') : t('view.lightUp')}
            aria-label={asking ? t('view.askPlaceholder') : t('view.lightUp')}
            onChange={(e) => {
              setQuery(e.target.value);
              setBrainLit(null);
            }}
          />
          {searching ? (
            <span className="galaxy-note" data-testid="galaxy-lit">
              {brainLit?.size ? t('view.foundByBrain', { count: litShown }) : t('view.titles', { count: litShown })}
            </span>
          ) : null}
          <button type="submit" disabled={!question.busy && !query.trim()}>
            {question.busy ? t('view.stop') : asking ? t('view.ask') : t('view.search')}
          </button>
        </form>
      </div>
    </div>
  );
}
