// Comma- and tab-separated tables: the table itself and, when a column holds numbers, a
// chart of its numeric columns drawn as SVG.
import { useMemo, useState } from 'react';
import { useTranslation } from '../i18n';
import { gridValues, Notice, seriesColour, sigDigits, toolbar } from './common';
import { chartColumns, chartDefaults, delimiterFor, parseTable, toggleSeries, type ChartColumn, type ChartType } from './parse/table';
import type { ViewerInput } from './types';

const W = 680;
const H = 360;
const M = { left: 56, right: 16, top: 16, bottom: 52 };

export default function TableViewer({ text, filename }: ViewerInput) {
  const { t } = useTranslation('inspector');
  const table = useMemo(() => parseTable(text ?? '', delimiterFor(filename)), [text, filename]);
  const columns = useMemo(() => chartColumns(table), [table]);
  const hasNumbers = columns.some((c) => c.numeric);
  const [mode, setMode] = useState<'table' | 'chart'>('table');
  return (
    <div className="table-viewer">
      {hasNumbers && (
        <div style={toolbar} role="group">
          <button aria-pressed={mode === 'table'} onClick={() => setMode('table')}>
            {t('sciViewers.table.table')}
          </button>
          <button aria-pressed={mode === 'chart'} onClick={() => setMode('chart')}>
            {t('sciViewers.table.chart')}
          </button>
        </div>
      )}
      {mode === 'chart' && hasNumbers ? (
        <Chart columns={columns} rows={table.rows} />
      ) : (
        <>
          <div style={{ overflow: 'auto' }}>
            <table style={{ borderCollapse: 'collapse', fontFamily: 'var(--mono, monospace)', fontSize: 12 }}>
              <thead>
                <tr>
                  {table.columns.map((c, i) => (
                    <th key={i} style={cell}>
                      {c}
                    </th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {table.rows.map((r, i) => (
                  <tr key={i}>
                    {r.map((c, j) => (
                      <td key={j} style={cell}>
                        {c}
                      </td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
          {table.truncated && <Notice>{t('sciViewers.table.truncated', { count: table.rows.length })}</Notice>}
        </>
      )}
    </div>
  );
}

const cell = { border: '1px solid var(--border)', padding: '2px 6px', whiteSpace: 'pre' as const, textAlign: 'left' as const };

function Chart({ columns, rows }: { columns: ChartColumn[]; rows: string[][] }) {
  const { t } = useTranslation('inspector');
  const defaults = chartDefaults(columns);
  const [type, setType] = useState<ChartType>(defaults?.type ?? 'line');
  const [x, setX] = useState(defaults?.x ?? -1);
  const [series, setSeries] = useState<number[]>(defaults?.series ?? []);
  if (!defaults) return <Notice>{t('sciViewers.table.noNumeric')}</Notice>;
  const xCol = x >= 0 ? columns[x] : null;
  const n = rows.length;
  const numericX = xCol !== null && xCol.numeric && type !== 'bar';
  const xs = xCol ? xCol.values.filter((v): v is number => v !== null) : [];
  const [xMin, xMax] = xs.length ? [Math.min(...xs), Math.max(...xs)] : [0, 1];
  const plotW = W - M.left - M.right;
  const plotH = H - M.top - M.bottom;
  const slot = plotW / Math.max(1, n);
  const xAt = (row: number): number | null => {
    if (numericX) {
      const v = xCol!.values[row];
      if (v === null) return null;
      return M.left + (xMax === xMin ? plotW / 2 : ((v - xMin) / (xMax - xMin)) * plotW);
    }
    return n === 1 ? M.left + plotW / 2 : type === 'bar' ? M.left + slot * (row + 0.5) : M.left + (row / (n - 1)) * plotW;
  };
  const values = series.flatMap((s) => columns[s].values.filter((v): v is number => v !== null));
  let lo = values.length ? Math.min(...values) : 0;
  let hi = values.length ? Math.max(...values) : 1;
  if (type === 'bar') lo = Math.min(lo, 0);
  if (lo === hi) hi = lo + 1;
  const yAt = (v: number) => M.top + plotH - ((v - lo) / (hi - lo)) * plotH;
  const every = Math.ceil(n / 8);
  const label = (row: number) => {
    const s = xCol ? (rows[row][xCol.index] ?? '') : String(row + 1);
    return s.length > 8 ? s.slice(0, 7) + '…' : s;
  };
  return (
    <div>
      <div style={toolbar}>
        {(['line', 'bar', 'scatter'] as const).map((k) => (
          <button key={k} aria-pressed={type === k} onClick={() => setType(k)}>
            {k}
          </button>
        ))}
        <label>
          x:{' '}
          <select value={x} onChange={(e) => setX(Number(e.target.value))}>
            <option value={-1}>{t('sciViewers.table.rowNumber')}</option>
            {columns.map((c) => (
              <option key={c.index} value={c.index}>
                {c.name}
              </option>
            ))}
          </select>
        </label>
        {columns
          .filter((c) => c.numeric)
          .map((c) => (
            <button
              key={c.index}
              aria-pressed={series.includes(c.index)}
              title={series.includes(c.index) ? t('sciViewers.table.hideSeries') : t('sciViewers.table.showSeries')}
              onClick={() => setSeries((s) => toggleSeries(s, c.index))}
            >
              {c.name}
            </button>
          ))}
      </div>
      <svg viewBox={`0 0 ${W} ${H}`} width="100%" role="img" style={{ maxWidth: W }}>
        {gridValues(lo, hi).map((v, i) => (
          <g key={i}>
            <line x1={M.left} x2={W - M.right} y1={yAt(v)} y2={yAt(v)} stroke="var(--border)" />
            <text x={M.left - 6} y={yAt(v) + 4} fontSize={10} textAnchor="end" fill="currentColor">
              {sigDigits(v, 3)}
            </text>
          </g>
        ))}
        {series.map((s, si) => {
          const colour = seriesColour(si);
          const pts = rows
            .map((_, r) => ({ r, x: xAt(r), v: columns[s].values[r] }))
            .filter((p): p is { r: number; x: number; v: number } => p.x !== null && p.v !== null);
          if (type === 'bar') {
            const group = slot * 0.8;
            const width = Math.max(1, group / series.length);
            return (
              <g key={s} fill={colour}>
                {pts.map((p) => (
                  <rect key={p.r} x={p.x - group / 2 + si * width} width={width} y={Math.min(yAt(p.v), yAt(0))} height={Math.abs(yAt(p.v) - yAt(0))} />
                ))}
              </g>
            );
          }
          return (
            <g key={s} fill={colour} stroke={colour}>
              {type === 'line' && <path d={pts.map((p, i) => `${i ? 'L' : 'M'}${p.x},${yAt(p.v)}`).join('')} fill="none" strokeWidth={1.75} />}
              {pts.map((p) => (
                <circle key={p.r} cx={p.x} cy={yAt(p.v)} r={type === 'scatter' ? 3 : 2.2} stroke="none" />
              ))}
            </g>
          );
        })}
        {rows.map((_, r) =>
          r % every === 0 || r === n - 1 ? (
            <text key={r} x={xAt(r) ?? 0} y={H - M.bottom + 14} fontSize={10} textAnchor="middle" fill="currentColor">
              {label(r)}
            </text>
          ) : null,
        )}
        <text x={M.left + plotW / 2} y={H - 8} fontSize={11} textAnchor="middle" fill="currentColor">
          {xCol ? xCol.name : t('sciViewers.table.rowAxis')}
        </text>
      </svg>
      <div style={toolbar}>
        {series.length === 0
          ? t('sciViewers.table.selectSeries')
          : series.map((s, si) => (
              <span key={s}>
                <span style={{ color: seriesColour(si) }}>■</span> {columns[s].name}
              </span>
            ))}
      </div>
    </div>
  );
}
