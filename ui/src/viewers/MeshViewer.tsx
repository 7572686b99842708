// 3-D models (STL, PLY, OBJ, glTF): a lit scene with orbit controls, loaded in its own chunk.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from '../i18n';
import { Badge, hasWebGL, Notice, ParseFailure, toolbar } from './common';
import type { MeshScene } from './mesh/scene';
import type { ViewerInput } from './types';

const EXTENSIONS = ['stl', 'ply', 'obj', 'gltf', 'glb'];

export default function MeshViewer({ bytes, filename }: ViewerInput) {
  const { t, i18n } = useTranslation('inspector');
  const ext = filename.includes('.') ? (filename.split('.').pop() ?? '').toLowerCase() : '';
  const host = useRef<HTMLDivElement>(null);
  const scene = useRef<MeshScene | null>(null);
  const webgl = useMemo(() => hasWebGL(), []);
  const [state, setState] = useState<{ loading: boolean; error?: string; triangles?: number; empty?: boolean }>({ loading: true });
  const [wire, setWire] = useState(false);
  const supported = EXTENSIONS.includes(ext);

  useEffect(() => {
    if (!supported || !webgl || !host.current || !bytes) return;
    let cancelled = false;
    const element = host.current;
    setState({ loading: true });
    import('./mesh/scene')
      .then(({ mountMesh }) => mountMesh(element, bytes, ext))
      .then((s) => {
        if (cancelled) return s.dispose();
        scene.current = s;
        setState({ loading: false, triangles: s.triangles, empty: s.empty });
      })
      .catch((e: unknown) => !cancelled && setState({ loading: false, error: e instanceof Error ? e.message : String(e) }));
    return () => {
      cancelled = true;
      scene.current?.dispose();
      scene.current = null;
    };
  }, [bytes, ext, supported, webgl]);

  if (!supported) return <Notice>{t('sciViewers.mesh.unsupported', { ext })}</Notice>;
  if (!webgl) return <Notice>{t('sciViewers.common.noWebGL')}</Notice>;
  return (
    <div className="mesh-viewer">
      <div style={toolbar}>
        <Badge>3D</Badge>
        <Badge>{ext.toUpperCase()}</Badge>
        {state.triangles !== undefined && (
          <span className="muted">{t('sciViewers.mesh.triangles', { formatted: new Intl.NumberFormat(i18n.language).format(state.triangles) })}</span>
        )}
        <button aria-pressed={!wire} onClick={() => (setWire(false), scene.current?.setWireframe(false))}>
          {t('sciViewers.mesh.shaded')}
        </button>
        <button aria-pressed={wire} onClick={() => (setWire(true), scene.current?.setWireframe(true))}>
          {t('sciViewers.mesh.wireframe')}
        </button>
        <button onClick={() => scene.current?.resetView()}>{t('sciViewers.common.resetView')}</button>
      </div>
      {state.loading && <Notice>{t('sciViewers.mesh.rendering')}</Notice>}
      {state.error && <ParseFailure>{state.error}</ParseFailure>}
      {state.empty && (
        <div role="alert" style={{ padding: 8, border: '1px solid var(--border)', borderRadius: 6 }}>
          <strong>{t('sciViewers.mesh.problem')}</strong> {t('sciViewers.mesh.empty')}
        </div>
      )}
      <div ref={host} style={{ width: '100%', height: 460 }} />
    </div>
  );
}
