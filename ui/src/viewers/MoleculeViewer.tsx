// Chemical structures in 3-D: the molecule renderer draws the file's own format; SMILES
// lists are first turned into molfiles by the chemistry toolkit. The renderer's own mouse
// handling is off so that rotation and zoom follow this viewer's fixed steps.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from '../i18n';
import { Badge, hasOffscreenWebGL, hasWebGL, Notice, ParseFailure, toolbar } from './common';
import { extensionOf, moleculeFormat, stylesFor, smilesToSdf, type MoleculeStyle } from './molecule/formats';
import type { ViewerInput } from './types';

type Viewer = {
  addModel(data: string, format: string): { selectedAtoms(sel: object): unknown[] };
  setStyle(sel: object, style: object): void;
  zoomTo(): void;
  zoom(factor: number): void;
  rotate(angle: number, axis: string): void;
  render(): void;
  resize(): void;
  clear(): void;
};

const STYLE_SPECS: Record<MoleculeStyle, object> = {
  sphere: { sphere: { colorscheme: 'Jmol', scale: 0.36 } },
  cartoon: { cartoon: { color: 'spectrum' } },
  stick: { stick: { radius: 0.18 }, sphere: { scale: 0.26 } },
};

export default function MoleculeViewer({ text, filename }: ViewerInput) {
  const { t } = useTranslation('inspector');
  const format = moleculeFormat(filename);
  const source = text ?? '';
  const { styles, initial } = useMemo(() => stylesFor(filename, source), [filename, source]);
  const [style, setStyle] = useState<MoleculeStyle>(initial);
  const [state, setState] = useState<{ loading: boolean; error?: string; atoms?: number }>({ loading: true });
  const box = useRef<HTMLDivElement>(null);
  const viewer = useRef<Viewer | null>(null);
  const webgl = useMemo(() => hasWebGL(), []);
  const drag = useRef({ x: 0, y: 0, on: false });

  useEffect(() => {
    if (!format || !webgl || !box.current) return;
    let cancelled = false;
    const element = box.current;
    setState({ loading: true });
    (async () => {
      let data = source;
      const ext = extensionOf(filename);
      if (ext === 'smi' || ext === 'smiles') {
        const toolkit = await import('openchemlib');
        const sdf = smilesToSdf(source, toolkit as never);
        if (!sdf) throw new Error(t('sciViewers.molecule.noStructures'));
        data = sdf.sdf;
      }
      const $3Dmol = await import('3dmol');
      if (cancelled) return;
      element.innerHTML = '';
      // The renderer draws through one shared offscreen WebGL context where offscreen
      // canvases exist, and fails where they cannot have one (a web view drawing without
      // compositing); placed as the one cell of a grid, it draws on its own canvas instead.
      const cell = hasOffscreenWebGL() ? {} : { rows: 1, cols: 1, row: 0, col: 0 };
      const v = $3Dmol.createViewer(element, { backgroundColor: 'white', nomouse: true, ...cell }) as unknown as Viewer;
      const model = v.addModel(data, format);
      viewer.current = v;
      v.zoomTo();
      v.render();
      setState({ loading: false, atoms: model.selectedAtoms({}).length });
    })().catch((e: unknown) => !cancelled && setState({ loading: false, error: e instanceof Error ? e.message : String(e) }));
    return () => {
      cancelled = true;
      viewer.current?.clear();
      viewer.current = null;
    };
  }, [format, webgl, source, filename, t]);

  useEffect(() => {
    const v = viewer.current;
    if (!v || state.loading) return;
    v.setStyle({}, STYLE_SPECS[style]);
    if (style === 'cartoon') v.setStyle({ hetflag: true }, { stick: { radius: 0.12 } });
    v.render();
  }, [style, state.loading]);

  useEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => {
      viewer.current?.resize();
      viewer.current?.render();
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  if (!format) return <Notice>{t('sciViewers.molecule.notChemical')}</Notice>;
  if (!webgl) return <Notice>{t('sciViewers.common.noWebGL')}</Notice>;
  return (
    <div className="molecule-viewer">
      <div style={toolbar}>
        <Badge>3D</Badge>
        <Badge>{format.toUpperCase()}</Badge>
        {state.atoms !== undefined && <span className="muted">{t('sciViewers.molecule.atoms', { count: state.atoms })}</span>}
        {styles.map((s) => (
          <button key={s} aria-pressed={style === s} onClick={() => setStyle(s)}>
            {t(`sciViewers.molecule.${s}`)}
          </button>
        ))}
        <button onClick={() => (viewer.current?.zoomTo(), viewer.current?.render())}>{t('sciViewers.common.resetView')}</button>
      </div>
      {state.loading && <Notice>{t('sciViewers.molecule.rendering')}</Notice>}
      {state.error && <ParseFailure>{state.error}</ParseFailure>}
      <div
        ref={box}
        style={{ position: 'relative', width: '100%', height: 420, background: '#fff' }}
        onPointerDown={(e) => Object.assign(drag.current, { x: e.clientX, y: e.clientY, on: e.button === 0 })}
        onPointerMove={(e) => {
          const v = viewer.current;
          if (!drag.current.on || !v) return;
          v.rotate((e.clientX - drag.current.x) * 0.45, 'y');
          v.rotate((e.clientY - drag.current.y) * 0.45, 'x');
          v.render();
          Object.assign(drag.current, { x: e.clientX, y: e.clientY });
        }}
        onPointerUp={() => (drag.current.on = false)}
        onWheel={(e) => (viewer.current?.zoom(e.deltaY > 0 ? 0.9 : 1.1), viewer.current?.render())}
      />
    </div>
  );
}
