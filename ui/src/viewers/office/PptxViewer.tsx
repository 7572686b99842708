// Presentations: normalised first (content types, default run properties, run text), then
// drawn by the presentation previewer as a list of slides in the isolated page.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from '../../i18n';
import { Notice, ParseFailure } from '../common';
import type { ViewerInput } from '../types';
import { officePage } from './isolate';
import { useOfficeBox } from './useOfficeBox';

const CSS = `
.pptx-preview-wrapper { background: transparent !important; display: flex; flex-direction: column; align-items: center; gap: 16px; padding: 16px 0; height: auto !important; }
.pptx-preview-slide-wrapper { box-shadow: 0 2px 10px rgba(0,0,0,0.15); margin: 0 auto !important; }
`;

export default function PptxViewer({ bytes, path }: ViewerInput) {
  const { t } = useTranslation('inspector');
  const host = useRef<HTMLDivElement>(null);
  const { box, restore } = useOfficeBox(path);
  const [state, setState] = useState<{ busy: boolean; error?: string }>({ busy: true });
  useEffect(() => {
    const el = host.current;
    const outer = box.current;
    if (!el || !outer || !bytes) return;
    let cancelled = false;
    let unseal = () => {};
    let previewer: { destroy(): void } | null = null;
    setState({ busy: true });
    const page = officePage(el, CSS);
    (async () => {
      const [{ default: JSZip }, { normalisePresentation }, { init }] = await Promise.all([import('jszip'), import('./presentation'), import('pptx-preview')]);
      const data = await normalisePresentation(bytes, JSZip);
      if (cancelled) return;
      const width = Math.max(outer.clientWidth - 32, 480);
      const target = document.createElement('div');
      page.page.append(target);
      unseal = page.seal();
      const p = init(target, { width, height: Math.round((width * 9) / 16), mode: 'list' });
      previewer = p;
      await p.preview(data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength) as ArrayBuffer);
      if (cancelled) return;
      setState({ busy: false });
      restore();
    })().catch((e: unknown) => !cancelled && setState({ busy: false, error: e instanceof Error ? e.message : String(e) }));
    return () => {
      cancelled = true;
      unseal();
      previewer?.destroy();
    };
  }, [bytes]);
  return (
    <div ref={box} className="office-box" style={{ overflow: 'auto', height: '100%' }}>
      {state.busy && <Notice>{t('officeViewers.rendering')}</Notice>}
      {state.error && <ParseFailure>{t('officeViewers.pptxFailed', { message: state.error })}</ParseFailure>}
      <div ref={host} />
    </div>
  );
}
