// Word-processing documents, drawn by the document previewer into the isolated page and
// zoomed to the box's width.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from '../../i18n';
import { Notice, ParseFailure } from '../common';
import type { ViewerInput } from '../types';
import { officePage, sanitizeTree } from './isolate';
import { useOfficeBox } from './useOfficeBox';

export default function DocxViewer({ bytes, path }: ViewerInput) {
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
    let resize: ResizeObserver | null = null;
    setState({ busy: true });
    const page = officePage(el, '.docx-wrapper { background: transparent; padding: 20px 0; transform-origin: top left; }');
    import('docx-preview')
      .then(async ({ renderAsync }) => {
        // Rendered first into a detached element, cleaned, and only then put on the page.
        const body = document.createElement('div');
        const styles = document.createElement('div');
        await renderAsync(bytes, body, styles, { inWrapper: true, renderAltChunks: false, useBase64URL: true, experimental: false });
        if (cancelled) return;
        sanitizeTree(body);
        styles.querySelectorAll('style').forEach((s) => page.shadow.insertBefore(s, page.page));
        page.page.append(...Array.from(body.childNodes));
        unseal = page.seal();
        const zoom = () => {
          const wrapper = page.page.querySelector<HTMLElement>('.docx-wrapper');
          const section = wrapper?.querySelector<HTMLElement>('section');
          if (!wrapper || !section) return;
          wrapper.style.zoom = String(Math.min(1, outer.clientWidth / (section.offsetWidth + 40)));
        };
        zoom();
        resize = new ResizeObserver(zoom);
        resize.observe(outer);
        setState({ busy: false });
        restore();
      })
      .catch((e: unknown) => !cancelled && setState({ busy: false, error: e instanceof Error ? e.message : String(e) }));
    return () => {
      cancelled = true;
      unseal();
      resize?.disconnect();
    };
  }, [bytes]);
  return (
    <div ref={box} className="office-box" style={{ overflow: 'auto', height: '100%' }}>
      {state.busy && <Notice>{t('officeViewers.rendering')}</Notice>}
      {state.error && <ParseFailure>{t('officeViewers.docxFailed', { message: state.error })}</ParseFailure>}
      <div ref={host} />
    </div>
  );
}
