// PDFs in the desktop window are drawn with pdf.js from the preview address: the window's
// web engine on Linux shows no PDF inside a frame. Elsewhere the browser's own viewer is
// framed. pdf.js loads lazily, in its own chunk.
import { useEffect, useRef, useState } from 'react';
import { hostCaps } from '../bridge/host';

export function PdfView({ url, title }: { url: string; title: string }) {
  if (!hostCaps.desktopWindow) return <iframe className="fv-frame" title={title} src={url} />;
  return <PdfCanvas url={url} title={title} />;
}

function PdfCanvas({ url, title }: { url: string; title: string }) {
  const host = useRef<HTMLDivElement | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let cancelled = false;
    const target = host.current;
    void (async () => {
      try {
        const pdfjs = await import('pdfjs-dist');
        const worker = await import('pdfjs-dist/build/pdf.worker.min.mjs?url');
        pdfjs.GlobalWorkerOptions.workerSrc = worker.default;
        const doc = await pdfjs.getDocument({ url }).promise;
        for (let n = 1; n <= doc.numPages && !cancelled; n++) {
          const page = await doc.getPage(n);
          const viewport = page.getViewport({ scale: 1.5 });
          const canvas = document.createElement('canvas');
          canvas.width = viewport.width;
          canvas.height = viewport.height;
          canvas.className = 'fv-pdf-page';
          const context = canvas.getContext('2d');
          if (!context || !target) break;
          target.appendChild(canvas);
          await page.render({ canvas, canvasContext: context, viewport }).promise;
          // The canvas is shown while pdf.js draws into it (white first, then the page);
          // the mark says the page is whole.
          canvas.dataset.drawn = 'true';
        }
      } catch (e) {
        if (!cancelled) setError(e instanceof Error ? e.message : String(e));
      }
    })();
    return () => {
      cancelled = true;
      target?.replaceChildren();
    };
  }, [url]);
  return (
    <div className="fv-pdf" role="document" aria-label={title} ref={host}>
      {error ? <p className="error">{error}</p> : null}
    </div>
  );
}
