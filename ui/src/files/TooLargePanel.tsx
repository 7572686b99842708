// The panel of a file too large to preview: it offers the large-file probe, which reads
// the file's shape by streaming, and opening the file in the system's application.
import { useState } from 'react';
import { useTranslation } from '../i18n';
import { probeLargeFile } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { parseProbe, probeRows, type ProbeResult } from './previewLogic';

export function TooLargePanel(props: { filename: string; path: string; root: string | null; managed: boolean; locale: string; onOpen: () => void }) {
  const { t } = useTranslation('inspector');
  const [probe, setProbe] = useState<ProbeResult | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const num = (n: number) => n.toLocaleString(props.locale);

  async function inspect() {
    setBusy(true);
    setFailure(null);
    try {
      setProbe(parseProbe(await probeLargeFile(props.path, props.root)));
    } catch (e) {
      setFailure(errorText(e));
    } finally {
      setBusy(false);
    }
  }

  return (
    <div className="fv-too-large">
      <h3>{t('filePreview.tooLarge.title', { filename: props.filename })}</h3>
      <p className="muted">{t('filePreview.tooLarge.body')}</p>
      <p className="fv-actions">
        <button type="button" disabled={busy} onClick={() => void inspect()}>
          {t('filePreview.tooLarge.inspect')}
        </button>
        <button type="button" onClick={props.onOpen}>
          {props.managed ? t('filePreview.export') : t('filePreview.tooLarge.openExternally')}
        </button>
      </p>
      {failure ? <p className="error">{failure}</p> : null}
      {probe ? (
        <div className="fv-probe" data-testid="probe">
          {probe.error ? <p className="error">{probe.error}</p> : probe.hint ? <p>{probe.hint}</p> : null}
          <dl>
            {probeRows(probe, (k) => t(`filePreview.probe.${k}`), num, t('filePreview.probe.gzipped')).map(([k, v]) => (
              <div key={k} className="fv-probe-row">
                <dt>{k}</dt>
                <dd>{v}</dd>
              </div>
            ))}
          </dl>
          {probe.columns?.length ? (
            <>
              <h4>{t('filePreview.probe.schema')}</h4>
              <ul>
                {probe.columns.slice(0, 40).map((c, i) => (
                  <li key={i}>
                    <code>{c.name}</code> <span className="muted">{c.dtype}</span>
                  </li>
                ))}
              </ul>
            </>
          ) : null}
          {probe.datasets?.length ? (
            <>
              <h4>{t('filePreview.probe.datasets')}</h4>
              <ul>
                {probe.datasets.slice(0, 20).map((d, i) => (
                  <li key={i}>
                    <code>{d.path}</code> {(d.shape ?? []).join('×')} <span className="muted">{d.dtype}</span>
                  </li>
                ))}
              </ul>
            </>
          ) : null}
          {probe.sample_ids?.length ? (
            <>
              <h4>{t('filePreview.probe.sampleIds')}</h4>
              <p>{probe.sample_ids.slice(0, 5).join(', ')}</p>
            </>
          ) : null}
          {probe.note ? (
            <p>
              <em>{probe.note}</em>
            </p>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
