import ExcelJS from 'exceljs';
import JSZip from 'jszip';
import { describe, expect, test } from 'vitest';
import { allowedUrl } from './isolate';
import { escapeRunText, normalisePresentation, pruneContentTypes } from './presentation';
import { readWorkbook, safeColour, safeFontFamily } from './workbook';

async function workbookBytes(build: (wb: ExcelJS.Workbook) => void): Promise<Uint8Array> {
  const wb = new ExcelJS.Workbook();
  build(wb);
  return new Uint8Array(await wb.xlsx.writeBuffer());
}

describe('workbooks', () => {
  test('a sheet of 800 rows shows 500 and is marked truncated', async () => {
    const bytes = await workbookBytes((wb) => {
      const ws = wb.addWorksheet('Data');
      for (let i = 1; i <= 800; i++) ws.addRow([i, `row ${i}`]);
    });
    const [sheet] = await readWorkbook(bytes, ExcelJS);
    expect([sheet.rows.length, sheet.truncated, sheet.rows[499][1]?.text]).toEqual([500, true, 'row 500']);
  });

  test('merges become spans, widths and styles come through checked', async () => {
    const bytes = await workbookBytes((wb) => {
      const ws = wb.addWorksheet('S');
      ws.getColumn(1).width = 10;
      ws.getCell('A1').value = 'head';
      ws.mergeCells('A1:B2');
      ws.getCell('C1').value = 3.5;
      ws.getCell('C1').font = { name: 'Arial', bold: true, size: 12, color: { argb: 'FF112233' } };
      ws.getCell('C1').fill = { type: 'pattern', pattern: 'solid', fgColor: { argb: 'FFFFEE00' } };
      ws.getCell('C1').border = { top: { style: 'thick', color: { argb: 'FF000000' } }, left: { style: 'thin' } };
    });
    const [sheet] = await readWorkbook(bytes, ExcelJS);
    expect(sheet.columns).toEqual([75, 64, 64]);
    expect(sheet.rows[0][0]).toMatchObject({ text: 'head', rowSpan: 2, colSpan: 2 });
    expect([sheet.rows[0][1], sheet.rows[1][0], sheet.rows[1][1]]).toEqual([null, null, null]);
    expect(sheet.rows[0][2]?.style).toEqual({
      backgroundColor: '#ffee00',
      color: '#112233',
      fontSize: '16px',
      fontFamily: '"Arial", sans-serif',
      fontWeight: '600',
      textAlign: 'right',
      borderTop: '2px solid #000000',
      borderLeft: '1px solid #c9c2b6',
    });
  });

  test('a hostile font family, colour and sheet name reach the model only as checked values or text', async () => {
    const bytes = await workbookBytes((wb) => {
      const ws = wb.addWorksheet('<img src=x onerror=alert(1)>');
      ws.getCell('A1').value = '<b>cell</b>';
      ws.getCell('A1').font = { name: 'x</style><script>alert(1)</script>', color: { argb: 'red;background:url(x)' } };
    });
    const [sheet] = await readWorkbook(bytes, ExcelJS);
    expect(sheet.name).toBe('<img src=x onerror=alert(1)>');
    expect(sheet.rows[0][0]).toEqual({ text: '<b>cell</b>', rowSpan: 1, colSpan: 1, style: { textAlign: 'left' } });
  });

  test.each([
    ['FF112233', '#112233'],
    ['abcdef', '#abcdef'],
    ['red', null],
    ['FF11223', null],
    ['112233;x', null],
    [undefined, null],
  ])('colour %s → %s', (argb, colour) => {
    expect(safeColour(argb)).toBe(colour);
  });

  test.each([
    ['"Times New Roman"', 'Times New Roman'],
    ['Noto Sans CJK JP', 'Noto Sans CJK JP'],
    ['Arial; color: red', null],
    ['x</style>', null],
    ['a\\"b', null],
  ])('font family %s → %s', (name, family) => {
    expect(safeFontFamily(name)).toBe(family);
  });
});

describe('presentations', () => {
  test('content types naming a missing part are pruned, and the archive is rebuilt', async () => {
    const zip = new JSZip();
    zip.file(
      '[Content_Types].xml',
      '<Types><Default Extension="xml" ContentType="application/xml"/><Override PartName="/ppt/slides/slide1.xml" ContentType="a"/><Override PartName="/ppt/slides/slide9.xml" ContentType="a"/></Types>',
    );
    zip.file('ppt/slides/slide1.xml', '<p:sld><a:t>Hi</a:t></p:sld>');
    const out = await normalisePresentation(await zip.generateAsync({ type: 'uint8array' }), JSZip);
    const types = await (await JSZip.loadAsync(out)).file('[Content_Types].xml')!.async('string');
    expect(types).toContain('slide1.xml');
    expect(types).not.toContain('slide9.xml');
  });

  test('an archive needing no change is passed on as read', async () => {
    const zip = new JSZip();
    zip.file('[Content_Types].xml', '<Types><Override PartName="/ppt/a.xml" ContentType="a"/></Types>');
    zip.file('ppt/a.xml', '<a:t>plain</a:t>');
    const bytes = await zip.generateAsync({ type: 'uint8array' });
    expect(await normalisePresentation(bytes, JSZip)).toBe(bytes);
  });

  test('run text is written so that markup built from it shows the characters', () => {
    expect(escapeRunText('<a:r><a:t xml:space="preserve">&lt;img src=x onerror=&quot;go()&quot;&gt; &amp; &#60;b&#x3E;</a:t></a:r>')).toBe(
      '<a:r><a:t xml:space="preserve">&amp;lt;img src=x onerror=&amp;quot;go()&amp;quot;&amp;gt; &amp;amp; &amp;lt;b&amp;gt;</a:t></a:r>',
    );
    expect(pruneContentTypes('<Override PartName="/x.xml"/><Override PartName="/y.xml"/>', (p) => p === 'x.xml')).toBe('<Override PartName="/x.xml"/>');
  });
});

test.each([
  ['https://example.org', true],
  ['HTTP://x', true],
  ['data:image/png;base64,AA', true],
  ['blob:https://app/1', true],
  ['javascript:alert(1)', false],
  [' javascript:alert(1)', false],
  ['data:text/html,<script>', false],
  ['file:///etc/passwd', false],
  ['quamor://localhost/write', false],
  ['#bookmark', false],
])('the office page allows %s: %s', (url, ok) => {
  expect(allowedUrl(url)).toBe(ok);
});
