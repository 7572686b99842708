// Workbooks as tables. Every value from the file reaches the page only as a text node or a
// checked style property: colours only as six hexadecimal digits, font families only as
// plain names, so neither a sheet name nor a font nor a colour can add markup or style text.
import type ExcelJS from 'exceljs';

export const MAX_ROWS = 500;
export const MAX_COLUMNS = 50;

export interface CellModel {
  text: string;
  rowSpan: number;
  colSpan: number;
  style: Record<string, string>;
}

export interface SheetModel {
  name: string;
  columns: number[];
  rows: (CellModel | null)[][];
  truncated: boolean;
}

/** "#rrggbb" from an ARGB or RGB value, or null when it is not plain hexadecimal. */
export function safeColour(argb: unknown): string | null {
  if (typeof argb !== 'string' || !/^(?:[0-9a-fA-F]{2})?[0-9a-fA-F]{6}$/.test(argb)) return null;
  return '#' + argb.slice(-6).toLowerCase();
}

/** A font family as a plain name (letters, digits, spaces, dots, hyphens), else null. */
export function safeFontFamily(name: unknown): string | null {
  if (typeof name !== 'string') return null;
  const bare = name.replace(/["']/g, '').trim();
  return /^[\p{L}\p{N} ._-]{1,64}$/u.test(bare) ? bare : null;
}

export function columnWidth(width: number | undefined): number {
  return width ? Math.round(width * 7 + 5) : 64;
}

function borderCss(side: Partial<ExcelJS.Border> | undefined): string | null {
  if (!side?.style) return null;
  const px = side.style === 'medium' || side.style.includes('thick') ? 2 : 1;
  return `${px}px solid ${safeColour(side.color?.argb) ?? '#c9c2b6'}`;
}

export function cellText(cell: ExcelJS.Cell): string {
  try {
    return cell.text ?? '';
  } catch {
    return String(cell.value ?? '');
  }
}

function cellStyle(cell: ExcelJS.Cell): Record<string, string> {
  const s: Record<string, string> = {};
  const fill = cell.fill as ExcelJS.FillPattern | undefined;
  if (fill?.type === 'pattern' && fill.pattern === 'solid') {
    const bg = safeColour(fill.fgColor?.argb);
    if (bg) s.backgroundColor = bg;
  }
  const font = cell.font;
  if (font) {
    const colour = safeColour(font.color?.argb);
    if (colour) s.color = colour;
    if (typeof font.size === 'number' && font.size > 0 && font.size < 400) s.fontSize = `${(font.size * 4) / 3}px`;
    const family = safeFontFamily(font.name);
    if (family) s.fontFamily = `"${family}", sans-serif`;
    if (font.bold) s.fontWeight = '600';
    if (font.italic) s.fontStyle = 'italic';
    if (font.underline) s.textDecoration = 'underline';
  }
  const align = cell.alignment;
  const h = align?.horizontal;
  s.textAlign = h === 'center' || h === 'right' ? h : typeof cell.value === 'number' ? 'right' : 'left';
  if (align?.vertical === 'top' || align?.vertical === 'bottom') s.verticalAlign = align.vertical;
  else if (align?.vertical === 'middle') s.verticalAlign = 'middle';
  if (align?.wrapText) s.whiteSpace = 'normal';
  const b = cell.border;
  if (b) {
    for (const [side, prop] of [
      ['top', 'borderTop'],
      ['right', 'borderRight'],
      ['bottom', 'borderBottom'],
      ['left', 'borderLeft'],
    ] as const) {
      const css = borderCss(b[side]);
      if (css) s[prop] = css;
    }
  }
  return s;
}

function decodeRange(ref: string): { top: number; left: number; bottom: number; right: number } | null {
  const m = /^([A-Z]+)(\d+):([A-Z]+)(\d+)$/.exec(ref.replace(/\$/g, ''));
  if (!m) return null;
  const col = (s: string) => [...s].reduce((n, c) => n * 26 + c.charCodeAt(0) - 64, 0);
  return { left: col(m[1]), top: Number(m[2]), right: col(m[3]), bottom: Number(m[4]) };
}

export function sheetModel(ws: ExcelJS.Worksheet): SheetModel {
  const dims = ws.dimensions as unknown as { top?: number; left?: number; bottom?: number; right?: number } | undefined;
  const top = dims?.top || 1;
  const left = dims?.left || 1;
  const bottom = Math.max(top, dims?.bottom || ws.rowCount || 1);
  const right = Math.max(left, dims?.right || ws.columnCount || 1);
  const lastRow = Math.min(bottom, top + MAX_ROWS - 1);
  const lastCol = Math.min(right, left + MAX_COLUMNS - 1);
  const merges = ((ws.model as unknown as { merges?: string[] }).merges ?? []).map(decodeRange).filter((r) => r !== null);
  const covered = new Set<string>();
  const spans = new Map<string, { rowSpan: number; colSpan: number }>();
  for (const m of merges) {
    spans.set(`${m.top},${m.left}`, { rowSpan: m.bottom - m.top + 1, colSpan: m.right - m.left + 1 });
    for (let r = m.top; r <= m.bottom; r++) for (let c = m.left; c <= m.right; c++) if (r !== m.top || c !== m.left) covered.add(`${r},${c}`);
  }
  const columns: number[] = [];
  for (let c = left; c <= lastCol; c++) columns.push(columnWidth(ws.getColumn(c).width));
  const rows: (CellModel | null)[][] = [];
  for (let r = top; r <= lastRow; r++) {
    const row = ws.getRow(r);
    const cells: (CellModel | null)[] = [];
    for (let c = left; c <= lastCol; c++) {
      if (covered.has(`${r},${c}`)) {
        cells.push(null);
        continue;
      }
      const cell = row.getCell(c);
      const span = spans.get(`${r},${c}`) ?? { rowSpan: 1, colSpan: 1 };
      cells.push({ text: cellText(cell), ...span, style: cellStyle(cell) });
    }
    rows.push(cells);
  }
  return { name: ws.name, columns, rows, truncated: bottom > lastRow || right > lastCol };
}

export async function readWorkbook(bytes: Uint8Array, excel: typeof ExcelJS): Promise<SheetModel[]> {
  const wb = new excel.Workbook();
  await wb.xlsx.load(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer);
  return wb.worksheets.map(sheetModel);
}

/** The sheet's table, built with DOM calls only. */
export function renderSheet(sheet: SheetModel, doc: Document): HTMLTableElement {
  const table = doc.createElement('table');
  const colgroup = doc.createElement('colgroup');
  for (const w of sheet.columns) {
    const col = doc.createElement('col');
    col.style.width = `${w}px`;
    colgroup.append(col);
  }
  table.append(colgroup);
  const body = doc.createElement('tbody');
  for (const row of sheet.rows) {
    const tr = doc.createElement('tr');
    for (const cell of row) {
      if (!cell) continue;
      const td = doc.createElement('td');
      if (cell.rowSpan > 1) td.rowSpan = cell.rowSpan;
      if (cell.colSpan > 1) td.colSpan = cell.colSpan;
      for (const [k, v] of Object.entries(cell.style)) (td.style as unknown as Record<string, string>)[k] = v;
      td.textContent = cell.text;
      tr.append(td);
    }
    body.append(tr);
  }
  table.append(body);
  return table;
}
