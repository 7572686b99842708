// Comma- and tab-separated tables, read character by character so that a call such as
// "f(a, b)" stays one cell, and the numeric columns a chart can plot.

export interface ParsedTable {
  columns: string[];
  rows: string[][];
  truncated: boolean;
}

export interface ChartColumn {
  name: string;
  index: number;
  numeric: boolean;
  values: (number | null)[];
}

/** At most this many data rows are kept; the header is one more. */
export const MAX_TABLE_ROWS = 500;

export function delimiterFor(filename: string): string {
  return filename.toLowerCase().endsWith('.tsv') ? '\t' : ',';
}

export function parseTable(text: string, delimiter: string): ParsedTable {
  const rows: string[][] = [];
  let row: string[] = [];
  let field = '';
  let quoted = false;
  let fieldStart = true;
  let depth = 0;
  let truncated = false;
  const endRow = (): boolean => {
    row.push(field);
    if (!(row.length === 1 && row[0] === '')) rows.push(row);
    row = [];
    field = '';
    fieldStart = true;
    depth = 0;
    return rows.length > MAX_TABLE_ROWS;
  };
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"') {
        if (text[i + 1] === '"') {
          field += '"';
          i++;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
      continue;
    }
    if (c === '"' && fieldStart) {
      quoted = true;
      fieldStart = false;
      continue;
    }
    if (c === '\r') continue;
    if (c === '\n') {
      if (endRow()) {
        truncated = true;
        break;
      }
      continue;
    }
    if (c === delimiter && depth === 0) {
      row.push(field);
      field = '';
      fieldStart = true;
      continue;
    }
    if (c === '(' || c === '[' || c === '{') depth++;
    else if ((c === ')' || c === ']' || c === '}') && depth > 0) depth--;
    field += c;
    fieldStart = false;
  }
  if (!truncated && (field !== '' || row.length > 0)) endRow();
  if (rows.length > MAX_TABLE_ROWS + 1) rows.length = MAX_TABLE_ROWS + 1;
  const columns = rows[0] ?? [];
  const width = columns.length;
  const body = rows.slice(1, MAX_TABLE_ROWS + 1).map((r) => {
    if (r.length < width) return [...r, ...Array<string>(width - r.length).fill('')];
    if (r.length > width && width > 0) return [...r.slice(0, width - 1), r.slice(width - 1).join(delimiter)];
    return r;
  });
  return { columns, rows: body, truncated };
}

const NOT_NUMBERS = new Set(['na', 'nan', 'null', 'none', '-']);

export function cellNumber(cell: string): number | null {
  const t = cell.trim();
  if (t === '' || NOT_NUMBERS.has(t.toLowerCase())) return null;
  let s = t.replace(/,/g, '');
  if (s.endsWith('%')) s = s.slice(0, -1);
  if (s.trim() === '') return null;
  const n = Number(s);
  return Number.isFinite(n) ? n : null;
}

export function chartColumns(table: ParsedTable): ChartColumn[] {
  return table.columns.map((name, index) => {
    const values = table.rows.map((r) => cellNumber(r[index] ?? ''));
    const nonEmpty = table.rows.filter((r) => (r[index] ?? '').trim() !== '').length;
    const numbers = values.filter((v) => v !== null).length;
    return { name, index, numeric: nonEmpty > 0 && numbers >= 0.6 * nonEmpty, values };
  });
}

export type ChartType = 'line' | 'bar' | 'scatter';

export interface ChartDefaults {
  /** Column index of x, or -1 for the row number. */
  x: number;
  series: number[];
  type: ChartType;
}

export const MAX_SERIES = 8;

export function chartDefaults(columns: ChartColumn[]): ChartDefaults | null {
  const numeric = columns.filter((c) => c.numeric);
  if (numeric.length === 0) return null;
  const xCol = columns.find((c) => !c.numeric) ?? numeric[0];
  const series = numeric
    .filter((c) => c.index !== xCol.index)
    .slice(0, MAX_SERIES)
    .map((c) => c.index);
  if (series.length === 0) return { x: -1, series: [numeric[0].index], type: 'line' };
  return { x: xCol.index, series, type: xCol.numeric ? 'line' : 'bar' };
}

/** Adds a series to the selection; beyond the limit the oldest one is dropped. */
export function toggleSeries(selected: number[], index: number): number[] {
  if (selected.includes(index)) return selected.filter((i) => i !== index);
  const next = [...selected, index];
  return next.length > MAX_SERIES ? next.slice(next.length - MAX_SERIES) : next;
}

/** Three significant digits, as the grid labels show them. */
export function sig(value: number, digits = 3): string {
  if (!Number.isFinite(value)) return String(value);
  if (value === 0) return '0';
  return String(Number(value.toPrecision(digits)));
}
