// The two cards of a lab exhaustive search: the sweep card under the question (the plan
// to choose pages from, the reading progress, the values to compute with) and the answer
// card once the sweep is done. The sweep card reads the question's tracker and acts only
// through the sweep store's actions.
import { memo, useMemo, useState } from 'react';
import { useTexts, type BoundTranslate, type KeysUnder } from '../../i18n';
import { answerMarkdown, type SweepAnswer } from '../../agents/sync/knowledge';
import { sweepAction, useSweepWatch } from '../../agents/sync/sweepStore';
import type { SweepTracker } from '../../agents/sync/sweeps';
import { Markdown } from '../../markdown/Markdown';
import {
  cardFace,
  computationLabel,
  defaultKept,
  formatConverted,
  groupValues,
  planPages,
  progressOf,
  readingDuration,
  readingMinutes,
  usable,
  valueRows,
  type ValueRow,
} from './sweep';
import './blocks.css';

type T = BoundTranslate<'session'>;

function PreparedBody({ messageId, plan, busy, t }: { messageId: string; plan: NonNullable<ReturnType<typeof useSweepWatch>>['plan']; busy: boolean; t: T }) {
  const pages = planPages(plan);
  const [rule, setRule] = useState(plan?.criterion ?? '');
  const [ticked, setTicked] = useState<Set<string>>(() => new Set(pages.map((p) => p.id)));
  const count = pages.filter((p) => ticked.has(p.id)).length;
  const toggle = (id: string) => {
    const next = new Set(ticked);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setTicked(next);
  };
  const start = () => {
    const edited = rule.trim() !== (plan?.criterion ?? '').trim();
    void sweepAction(messageId, 'start', { criterion: edited ? rule.trim() : null, pageIds: pages.filter((p) => ticked.has(p.id)).map((p) => p.id) });
  };
  return (
    <>
      <label className="bk-label">
        {t('blocks.sweep.rule')}
        <textarea className="bk-rule" rows={3} value={rule} onChange={(e) => setRule(e.target.value)} />
      </label>
      <p className="bk-muted">{t('blocks.sweep.toRead', { count, duration: readingDuration(readingMinutes(pages, ticked), t) })}</p>
      <div className="bk-row">
        <button type="button" onClick={() => setTicked(new Set(pages.map((p) => p.id)))}>
          {t('blocks.sweep.selectAll')}
        </button>
        <button type="button" onClick={() => setTicked(new Set())}>
          {t('blocks.sweep.selectNone')}
        </button>
      </div>
      <fieldset className="bk-pages">
        <legend>{t('blocks.sweep.pages')}</legend>
        {pages.map((p) => (
          <label key={p.id} className="bk-page">
            <input type="checkbox" checked={ticked.has(p.id)} onChange={() => toggle(p.id)} /> {p.title}
          </label>
        ))}
      </fieldset>
      {plan?.poolCapped && <p className="bk-warn">{t('blocks.capped')}</p>}
      <p className="bk-warn">{t('blocks.sweep.tokens')}</p>
      <div className="bk-row">
        <button type="button" disabled={busy} onClick={() => void sweepAction(messageId, 'cancel')}>
          {t('blocks.sweep.cancel')}
        </button>
        <button type="button" className="bk-primary" disabled={busy || count === 0 || !rule.trim()} onClick={start}>
          {t('blocks.sweep.start', { count })}
        </button>
      </div>
    </>
  );
}

function quoteText(row: ValueRow): string | null {
  if (row.cells?.length) return row.cells.map((c) => (c.header ? `${c.header}: ${c.text}` : c.text)).join(' · ');
  return row.quote ? `“${row.quote}”` : null;
}

function ValuesBody({
  messageId,
  status,
  computation,
  busy,
  onCompute,
  t,
}: {
  messageId: string;
  status: Record<string, unknown> | undefined;
  computation: unknown;
  busy: boolean;
  onCompute(): void;
  t: T;
}) {
  const pages = useMemo(() => groupValues(valueRows(status)), [status]);
  const [kept, setKept] = useState<Set<string>>(() => defaultKept(pages));
  const label = computationLabel(computation ?? status?.computation, t);
  const unit = (computation as { unit?: unknown } | null)?.unit;
  const count = kept.size;
  const toggle = (key: string) => {
    const next = new Set(kept);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    setKept(next);
  };
  return (
    <>
      <strong>{t('blocks.sweep.valuesFound')}</strong>
      {label && <p>{t('blocks.sweep.calculation', { label })}</p>}
      {pages.length === 0 ? (
        <p className="bk-muted">{t('blocks.sweep.noValues')}</p>
      ) : (
        <table className="bk-table bk-values">
          <thead>
            <tr>
              <th>{t('blocks.sweep.keep')}</th>
              <th>{t('blocks.value')}</th>
              {typeof unit === 'string' && unit && <th>{t('blocks.sweep.inUnitColumn', { unit })}</th>}
              <th>{t('blocks.sweep.quote')}</th>
            </tr>
          </thead>
          {pages.map((page) => (
            <tbody key={page.title}>
              <tr>
                <th colSpan={4} scope="rowgroup" className="bk-page-title">
                  {page.title}
                  {page.several && <div className="bk-muted">{t('blocks.sweep.several')}</div>}
                  {page.several && page.hasPageResult && <div className="bk-muted">{t('blocks.sweep.pageResultDefault')}</div>}
                </th>
              </tr>
              {page.rows.map((row) => (
                <tr key={row.key}>
                  <td>
                    {usable(row) && (
                      <input
                        type="checkbox"
                        checked={kept.has(row.key)}
                        aria-label={t('blocks.sweep.keepValue', { value: row.value, title: page.title })}
                        onChange={() => toggle(row.key)}
                      />
                    )}
                  </td>
                  <td>
                    {row.value ? `${row.value}${row.unit ? ` ${row.unit}` : ''}` : '—'}
                    {row.pageResult && page.several && <span className="bk-muted"> {t('blocks.sweep.pageResult')}</span>}
                    {row.condition && <div className="bk-muted">{row.condition}</div>}
                  </td>
                  {typeof unit === 'string' && unit && <td>{row.converted !== undefined && row.value ? formatConverted(row.converted, row.value) : ''}</td>}
                  <td>
                    {row.value === null ? t('blocks.sweep.noValue') : quoteText(row)}
                    {row.reason && <div className="bk-muted">{t('blocks.sweep.notUsed', { reason: reasonText(row.reason, t) })}</div>}
                  </td>
                </tr>
              ))}
            </tbody>
          ))}
        </table>
      )}
      <div className="bk-row">
        <button
          type="button"
          className="bk-primary"
          disabled={busy || count === 0}
          onClick={() => {
            onCompute();
            void sweepAction(messageId, 'compute', { keep: [...kept] });
          }}
        >
          {busy ? t('blocks.sweep.computing') : t('blocks.sweep.compute', { count })}
        </button>
      </div>
    </>
  );
}

const REASONS: Record<string, KeysUnder<'session:blocks.sweep.reason.'>> = {
  'not a single number': 'notNumber',
  'no quote': 'noQuote',
  'not found in the quote': 'notInQuote',
  'no unit': 'noUnit',
  'unit not convertible': 'notConvertible',
};
// A reason the catalogue has no text for is shown as the reader wrote it.
const reasonText = (reason: string, t: T) => (REASONS[reason] ? t(`blocks.sweep.reason.${REASONS[reason]}`) : reason);

type RunBlock = { messageId: string; sweepId?: string; error?: string };

// The card for a question, kept polled while it is shown.
export const SweepCard = memo(function SweepCard({ block }: { block: RunBlock }) {
  const tracker = useSweepWatch(block.sweepId ? block.messageId : null);
  return <SweepCardView block={block} tracker={tracker} />;
});

export function SweepCardView({ block, tracker }: { block: RunBlock; tracker: SweepTracker | undefined }) {
  const { t } = useTexts('session');
  const [computeAsked, setComputeAsked] = useState(false);
  const face = cardFace(block, tracker, computeAsked);
  if (face === 'done') return null;
  const error = tracker?.error?.message ?? block.error;
  let body;
  if (face === 'stopped') body = <p className="bk-error">{block.error || t('blocks.sweep.stopped')}</p>;
  else if (face === 'loading') body = <p className="bk-muted">{t('blocks.sweep.loading')}</p>;
  else if (face === 'error') body = null;
  else if (face === 'prepared') body = <PreparedBody messageId={block.messageId} plan={tracker?.plan} busy={!!tracker?.busy} t={t} />;
  else if (face === 'values') {
    body = (
      <ValuesBody
        messageId={block.messageId}
        status={tracker?.status}
        computation={tracker?.plan?.computation ?? tracker?.status?.computation}
        busy={!!tracker?.busy}
        onCompute={() => setComputeAsked(true)}
        t={t}
      />
    );
  } else {
    const p = progressOf(tracker?.status);
    body = (
      <>
        {p.computing || computeAsked ? (
          <p>{t('blocks.sweep.computing')}</p>
        ) : p.total === null ? (
          <p>{t('blocks.sweep.starting')}</p>
        ) : (
          <>
            <p>{t('blocks.sweep.progress', { read: p.read, total: p.total })}</p>
            <progress max={p.total} value={Math.min(p.read, p.total)} />
          </>
        )}
        {p.reading && !computeAsked && (
          <p className="bk-muted">
            {p.reading.part !== undefined
              ? t('blocks.sweep.readingPart', { title: p.reading.title, part: p.reading.part, of: p.reading.of })
              : t('blocks.sweep.reading', { title: p.reading.title })}
          </p>
        )}
        <button type="button" disabled={!!tracker?.busy} onClick={() => void sweepAction(block.messageId, 'cancel')}>
          {t('blocks.sweep.stop')}
        </button>
      </>
    );
  }
  return (
    <section className="lc-card bk-card bk-sweep" data-sweep-face={face}>
      <h4>{t('lc.exhaustive')}</h4>
      {body}
      {face !== 'stopped' && error && (
        <p className="bk-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}

export const ExhaustiveCard = memo(function ExhaustiveCard({ block, baseDir }: { block: SweepAnswer; baseDir?: string | null }) {
  const { t } = useTexts('session');
  const values = block.values ?? [];
  return (
    <section className="lc-card bk-card bk-exhaustive">
      <h4>{t('lc.exhaustive')}</h4>
      <p className="bk-muted">
        {t('blocks.pagesRead', { count: block.read })}, {t('blocks.relevant', { count: block.relevant })}
      </p>
      {block.poolCapped && <p className="bk-warn">{t('blocks.capped')}</p>}
      {values.length > 0 && (
        <table className="bk-table">
          <thead>
            <tr>
              <th>{t('blocks.page')}</th>
              <th>{t('blocks.value')}</th>
              <th>{t('blocks.unit')}</th>
            </tr>
          </thead>
          <tbody>
            {values.map((v, i) => (
              <tr key={i}>
                <td>{v.title}</td>
                <td>{v.value}</td>
                <td>{v.unit ?? ''}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <Markdown text={answerMarkdown(block.answer)} baseDir={baseDir} />
    </section>
  );
});
