// Workbooks: each sheet as one table built with DOM calls into the isolated page, with
// sheet tabs when there are several.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from '../../i18n';
import { Notice, ParseFailure, toolbar } from '../common';
import type { ViewerInput } from '../types';
import { officePage } from './isolate';
import { useOfficeBox } from './useOfficeBox';
import type { SheetModel } from './workbook';

const CSS = `
.page { background: #fff; padding: 12px; width: max-content; min-width: 100%; box-sizing: border-box; }
table { border-collapse: collapse; table-layout: fixed; font-size: 12.5px; }
td { border: 1px solid #ece7e0; padding: 3px 8px; white-space: nowrap; overflow: hidden; }
`;

export default function XlsxViewer({ bytes, path }: ViewerInput) {
  const { t } = useTranslation('inspector');
  const host = useRef<HTMLDivElement>(null);
  const { box, restore } = useOfficeBox(path);
  const [sheets, setSheets] = useState<SheetModel[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [index, setIndex] = useState(0);
  useEffect(() => {
    if (!bytes) return;
    let cancelled = false;
    setSheets(null);
    setError(null);
    Promise.all([import('exceljs'), import('./workbook')])
      .then(([excel, wb]) => wb.readWorkbook(bytes, (excel.default ?? excel) as never))
      .then((s) => !cancelled && (setSheets(s), setIndex(0)))
      .catch((e: unknown) => !cancelled && setError(e instanceof Error ? e.message : String(e)));
    return () => {
      cancelled = true;
    };
  }, [bytes]);
  const sheet = sheets?.[index];
  useEffect(() => {
    const el = host.current;
    if (!el || !sheet) return;
    const page = officePage(el, CSS);
    let cancelled = false;
    let unseal = () => {};
    import('./workbook').then(({ renderSheet }) => {
      if (cancelled) return;
      page.page.append(renderSheet(sheet, document));
      unseal = page.seal();
      restore();
    });
    return () => {
      cancelled = true;
      unseal();
    };
  }, [sheet]);
  if (error) return <ParseFailure>{t('officeViewers.xlsxFailed', { message: error })}</ParseFailure>;
  if (!sheets) return <Notice>{t('officeViewers.rendering')}</Notice>;
  if (sheets.length === 0) return <Notice>{t('officeViewers.noSheets')}</Notice>;
  return (
    <div className="office-workbook" style={{ display: 'flex', flexDirection: 'column', height: '100%' }}>
      {sheets.length > 1 && (
        <div role="tablist" style={toolbar}>
          {sheets.map((s, i) => (
            <button key={i} role="tab" aria-selected={i === index} onClick={() => setIndex(i)}>
              {s.name}
            </button>
          ))}
        </div>
      )}
      <div ref={box} style={{ overflow: 'auto', flex: 1 }}>
        <div ref={host} />
      </div>
      <div className="muted" style={{ fontSize: 12, padding: '4px 0' }}>
        {sheet?.truncated ? t('officeViewers.truncated') : ''}
        {t('officeViewers.charts')}
      </div>
    </div>
  );
}
