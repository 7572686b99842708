// Qualitative coding: the codebook beside the sources, each coded span highlighted in its
// code's colour. Quotes are the source's own characters, written as text nodes.
import { useMemo, useState } from 'react';
import { useTranslation } from '../i18n';
import { Badge, ParseFailure, seriesColour, textOf } from './common';
import { parseQcode } from './parse/qcode';
import type { ViewerInput } from './types';

// A code's own colour is used only when it is a plain hexadecimal colour, so a file cannot
// smuggle other style text into the page through it.
const safeColour = (c: string | undefined) => (c && /^#[0-9a-fA-F]{3,8}$/.test(c) ? c : undefined);

export default function QcodeViewer(input: ViewerInput) {
  const { t } = useTranslation('inspector');
  const parsed = useMemo(() => parseQcode(textOf(input)), [input.text, input.bytes]);
  const [selected, setSelected] = useState<string | null>(null);
  const [hover, setHover] = useState<{ text: string; codes: string[] } | null>(null);
  if (!parsed.ok) return <ParseFailure>{t('sciViewers.qcode.failed', { error: parsed.error || t('sciViewers.common.unknownFormat') })}</ParseFailure>;
  const doc = parsed.value;
  const colourOf = (code: string) => {
    const i = doc.codes.findIndex((c) => c.name === code);
    return (i >= 0 && safeColour(doc.codes[i].color)) || seriesColour(Math.max(0, i));
  };
  return (
    <div className="qcode-viewer" style={{ display: 'grid', gridTemplateColumns: 'minmax(160px, 220px) 1fr', gap: 12 }}>
      <aside>
        <h4 style={{ margin: '4px 0' }}>{t('sciViewers.qcode.codebook')}</h4>
        {doc.codes.map((c) => (
          <button
            key={c.name}
            title={c.description}
            aria-pressed={selected === c.name}
            onClick={() => setSelected((s) => (s === c.name ? null : c.name))}
            style={{ display: 'flex', gap: 6, width: '100%', textAlign: 'left', marginBottom: 4 }}
          >
            <span style={{ color: colourOf(c.name) }}>■</span>
            <span style={{ flex: 1 }}>{c.name}</span>
            <span className="muted">{doc.counts.get(c.name) ?? 0}</span>
          </button>
        ))}
        {selected && <button onClick={() => setSelected(null)}>{t('sciViewers.qcode.clear')}</button>}
      </aside>
      <div>
        <Badge title={t('sciViewers.qcode.exactTitle')}>{t('sciViewers.qcode.exact')}</Badge>
        {doc.sources.map((s) => (
          <section key={s.id} style={{ margin: '8px 0' }}>
            <h4 style={{ margin: '4px 0' }}>{s.title ?? s.id}</h4>
            <p style={{ fontFamily: 'Georgia, serif', whiteSpace: 'pre-wrap' }}>
              {(doc.pieces.get(s.id) ?? []).map((p, i) => {
                if (p.codes.length === 0) return <span key={i}>{p.text}</span>;
                const code = selected && p.codes.includes(selected) ? selected : p.codes[0];
                const dim = selected !== null && !p.codes.includes(selected);
                return (
                  <mark
                    key={i}
                    style={{ background: colourOf(code), opacity: dim ? 0.2 : 1, color: 'inherit', borderRadius: 2 }}
                    onPointerEnter={() => setHover(p)}
                    onPointerLeave={() => setHover(null)}
                  >
                    {p.text}
                  </mark>
                );
              })}
            </p>
          </section>
        ))}
        {doc.warnings.length > 0 && (
          <div role="status" style={{ border: '1px solid var(--border)', padding: 8, borderRadius: 6 }}>
            {t('sciViewers.qcode.warnings', { count: doc.warnings.length })}
            <ul>
              {doc.warnings.slice(0, 5).map((w, i) => (
                <li key={i}>{w}</li>
              ))}
            </ul>
          </div>
        )}
        <div className="muted" style={{ fontSize: 12 }}>
          {hover ? `“${hover.text}” — ${hover.codes.join(', ')}` : t('sciViewers.qcode.footer')}
        </div>
      </div>
    </div>
  );
}
