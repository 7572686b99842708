import { describe, expect, test } from 'vitest';
import { chartColumns, chartDefaults, delimiterFor, parseTable, toggleSeries } from './table';

describe('the table reader', () => {
  test.each([
    ['a comma inside parentheses stays in its cell', 'f,g\ncall(a, b),2\n', ['call(a, b)', '2']],
    ['brackets and braces nest too', 'f,g\n[1,2],{x,y}\n', ['[1,2]', '{x,y}']],
    ['a quoted field keeps commas and doubled quotes', 'f,g\n"say ""hi"", then go",2\n', ['say "hi", then go', '2']],
    ['a quote inside a field is kept as written', 'f,g\n5" pipe,2\n', ['5" pipe', '2']],
    ['carriage returns are dropped', 'f,g\r\n1,2\r\n', ['1', '2']],
    ['a short row is padded', 'f,g,h\n1\n', ['1', '', '']],
    ['a long row keeps its extra cells in the last one', 'f,g\n1,2,3,4\n', ['1', '2,3,4']],
    ['no final line break still ends the row', 'f,g\n1,2', ['1', '2']],
  ])('%s', (_, text, row) => {
    const t = parseTable(text, ',');
    expect(t.rows).toEqual([row]);
    expect(t.truncated).toBe(false);
  });

  test('empty rows are skipped and tabs split .tsv files', () => {
    expect(delimiterFor('DATA.TSV')).toBe('\t');
    expect(delimiterFor('data.csv')).toBe(',');
    expect(parseTable('a\tb\n\n1\t2\n\n', '\t')).toEqual({ columns: ['a', 'b'], rows: [['1', '2']], truncated: false });
  });

  test('stops when the 501st row is complete and keeps 500 data rows', () => {
    const body = (n: number) => 'h\n' + Array.from({ length: n }, (_, i) => `${i}\n`).join('');
    const full = parseTable(body(499), ',');
    expect([full.rows.length, full.truncated]).toEqual([499, false]);
    const cut = parseTable(body(800), ',');
    expect([cut.rows.length, cut.truncated, cut.rows[499][0]]).toEqual([500, true, '499']);
  });
});

describe('the chart columns', () => {
  const table = (cells: string[]) => parseTable('label,v\n' + cells.map((c, i) => `r${i},"${c}"`).join('\n'), ',');

  test.each([
    ['6 numbers in 10 cells is numeric', ['1', '2', '3', '1,000', '50%', '-2.5e3', 'x', 'y', 'z', 'w'], true],
    ['5 numbers in 10 cells is not', ['1', '2', '3', '4', '5', 'a', 'b', 'c', 'd', 'e'], false],
    ['missing markers do not count as numbers', ['1', '2', 'NA', 'nan', 'null', 'None', '-'], false],
    ['empty cells are left out of the share', ['1', '2', '', '', '', ''], true],
  ])('%s', (_, cells, numeric) => {
    expect(chartColumns(table(cells))[1].numeric).toBe(numeric);
  });

  test('defaults pick x and the series as the chart needs them', () => {
    const cols = (text: string) => chartColumns(parseTable(text, ','));
    expect(chartDefaults(cols('name,a,b\nx,1,2\ny,3,4\n'))).toEqual({ x: 0, series: [1, 2], type: 'bar' });
    expect(chartDefaults(cols('t,a\n1,2\n2,3\n'))).toEqual({ x: 0, series: [1], type: 'line' });
    expect(chartDefaults(cols('a\n1\n2\n'))).toEqual({ x: -1, series: [0], type: 'line' });
    expect(chartDefaults(cols('a,b\nx,y\n'))).toBeNull();
  });

  test('a ninth series drops the oldest one selected', () => {
    expect(toggleSeries([1, 2, 3, 4, 5, 6, 7, 8], 9)).toEqual([2, 3, 4, 5, 6, 7, 8, 9]);
    expect(toggleSeries([1, 2], 2)).toEqual([1]);
  });
});
