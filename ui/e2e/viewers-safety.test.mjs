// Hostile office files in the viewers, in Chromium against the real backend: a document
// whose link is a script address and a workbook whose sheet name and font family carry
// markup. Nothing in them runs, no command is called, links do not navigate, and the
// markup shows as text. The files are shown on the harness-only fixture page through the
// same components the file viewer pane uses.
// Run: xvfb-run -a npm run e2e (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import ExcelJS from 'exceljs';
import JSZip from 'jszip';
import { builtInterface, launchBrowser, openPage, startApp, startServer, until } from './harness.mjs';

let app;
let server;
let browser;

before(async () => {
  const dist = builtInterface();
  app = await startApp();
  server = await startServer(dist, app);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
  await app?.stop();
});

async function hostileDocx() {
  const zip = new JSZip();
  zip.file(
    '[Content_Types].xml',
    '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
      '<Default Extension="xml" ContentType="application/xml"/>' +
      '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
  );
  zip.file(
    '_rels/.rels',
    '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>',
  );
  zip.file(
    'word/_rels/document.xml.rels',
    '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      '<Relationship Id="rId5" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="javascript:window.top.__pwned=\'docx\'" TargetMode="External"/>' +
      '<Relationship Id="rId6" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="https://example.org/paper" TargetMode="External"/></Relationships>',
  );
  zip.file(
    'word/document.xml',
    '<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><w:body>' +
      '<w:p><w:r><w:t>Report &lt;img src=x onerror="window.top.__pwned=1"&gt;</w:t></w:r></w:p>' +
      '<w:p><w:hyperlink r:id="rId5"><w:r><w:t>Open the results</w:t></w:r></w:hyperlink></w:p>' +
      '<w:p><w:hyperlink r:id="rId6"><w:r><w:t>Web page</w:t></w:r></w:hyperlink></w:p>' +
      '<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr></w:body></w:document>',
  );
  return (await zip.generateAsync({ type: 'nodebuffer' })).toString('base64');
}

async function hostileXlsx() {
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet('<img src=x onerror=top.p=1>');
  ws.getCell('A1').value = '<b>bold?</b>';
  ws.getCell('A1').font = { name: 'x"></style><img src=x onerror=top.q=1>', color: { argb: 'red;background:url(x)' } };
  ws.getCell('B1').value = 42;
  wb.addWorksheet('Second');
  return Buffer.from(await wb.xlsx.writeBuffer()).toString('base64');
}

// The harness opens a fresh browser context per page; this one is marked (and handed the
// file) before any script of the interface runs, which registers the fixture route.
async function openViewer(fixture, overrides = {}, navigatorAs = undefined) {
  const original = browser.newContext.bind(browser);
  browser.newContext = async (...args) => {
    const context = await original(...args);
    await context.addInitScript((f) => {
      window.__VEXA_E2E__ = true;
      window.__VEXA_E2E_VIEWER__ = f;
    }, fixture);
    return context;
  };
  try {
    return await openPage(browser, server, { path: '/__e2e/viewer', overrides: { open_url: { ok: null }, ...overrides }, navigatorAs });
  } finally {
    browser.newContext = original;
  }
}

// What the shadow page holds that could run or navigate.
const liveParts = (root) =>
  root.evaluate((el) => {
    const all = [...el.querySelectorAll('*')].flatMap((n) => (n.shadowRoot ? [...n.shadowRoot.querySelectorAll('*')] : [n]));
    return {
      scripts: all.filter((n) => n.tagName === 'SCRIPT').length,
      images: all.filter((n) => n.tagName === 'IMG').length,
      frames: all.filter((n) => /^(IFRAME|OBJECT|EMBED)$/.test(n.tagName)).length,
      handlers: all.filter((n) => [...n.attributes].some((a) => /^on/i.test(a.name))).length,
      scriptLinks: all.filter((n) => /javascript:/i.test(n.getAttribute('href') ?? '')).length,
    };
  });

const shadowText = (root) => root.evaluate((el) => [...el.querySelectorAll('*')].map((n) => (n.shadowRoot ? n.shadowRoot.textContent : '')).join(''));

describe('hostile office files', () => {
  test('a document with a script link renders inertly and only its web link leaves the page', async () => {
    const { page, context, errors } = await openViewer({ viewer: 'DocxViewer', filename: 'report.docx', base64: await hostileDocx() });
    const root = page.getByTestId('viewer-fixture');
    await page
      .waitForFunction(() => /Open the results/.test([...document.querySelectorAll('*')].map((n) => n.shadowRoot?.textContent ?? '').join('')), null, {
        timeout: 20000,
      })
      .catch(() => {
        throw new Error('The document viewer never rendered the document.');
      });
    assert.deepEqual(await liveParts(root), { scripts: 0, images: 0, frames: 0, handlers: 0, scriptLinks: 0 });
    assert.match(await shadowText(root), /Report <img src=x onerror="window.top.__pwned=1">/);

    const before = await page.evaluate(() => window.__vexaCalls.length);
    const address = page.url();
    await page.locator('a', { hasText: 'Open the results' }).click();
    await page.locator('a', { hasText: 'Web page' }).click();
    await page.waitForFunction(() => window.__vexaCalls.some((c) => c.cmd === 'open_url'), null, { timeout: 5000 });
    const calls = await page.evaluate((n) => window.__vexaCalls.slice(n), before);
    assert.deepEqual(
      calls.filter((c) => /pwned|javascript/i.test(JSON.stringify(c.args ?? {}))),
      [],
    );
    assert.deepEqual(
      calls.filter((c) => /^(open_url|open_path|reveal_path|write_workspace_file)$/.test(c.cmd)).map((c) => [c.cmd, c.args]),
      [['open_url', { url: 'https://example.org/paper' }]],
    );
    assert.equal(page.url(), address);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a workbook whose sheet name and font family carry markup shows them as text', async () => {
    const { page, context, errors } = await openViewer({ viewer: 'XlsxViewer', filename: 'data.xlsx', base64: await hostileXlsx() });
    const root = page.getByTestId('viewer-fixture');
    await page
      .waitForFunction(() => /bold\?/.test([...document.querySelectorAll('*')].map((n) => n.shadowRoot?.textContent ?? '').join('')), null, {
        timeout: 20000,
      })
      .catch(() => {
        throw new Error('The workbook viewer never rendered the sheet.');
      });
    const before = await page.evaluate(() => window.__vexaCalls.length);
    assert.deepEqual(await liveParts(root), { scripts: 0, images: 0, frames: 0, handlers: 0, scriptLinks: 0 });
    assert.match(await shadowText(root), /<b>bold\?<\/b>/);
    // The sheet name is a tab label, as text.
    await root.getByRole('tab', { name: '<img src=x onerror=top.p=1>' }).waitFor({ timeout: 5000 });
    const cell = await root.evaluate((el) => {
      const td = [...el.querySelectorAll('*')].find((n) => n.shadowRoot)?.shadowRoot?.querySelector('td');
      return { font: td?.style.fontFamily ?? null, colour: td?.style.color ?? null, style: td?.getAttribute('style') ?? '' };
    });
    assert.equal(cell.font, '');
    assert.equal(cell.colour, '');
    assert.doesNotMatch(cell.style, /url\(|img/);
    await root.getByRole('tab', { name: 'Second' }).click();
    await root.getByRole('tab', { name: '<img src=x onerror=top.p=1>' }).click();
    assert.deepEqual(await page.evaluate(() => [window.p, window.q]), [undefined, undefined]);
    const calls = await page.evaluate((n) => window.__vexaCalls.slice(n), before);
    assert.deepEqual(
      calls.filter((c) => /^(open_url|open_path|write_workspace_file|write_workspace_bytes)$/.test(c.cmd)),
      [],
    );
    assert.deepEqual(errors, []);
    await context.close();
  });
});

// Each text viewer on a tiny file: it draws without a page error and says what it read.
const doscar = ['s', '0', '0', '0', 'x', '10 -5 3 1.5 1', '-1 0.5 0.25 1 1', '0 1 2 3 4', '1 2 1 4 5'].join('\n');
const eigenval = ['1 1 1 2', 'x', 'x', 'x', 'x', '8 2 1', '', '0 0 0 1', '1 -2.0 -1.5 1 1', '', '0.5 0 0 1', '1 -1.0 -0.5 1 1'].join('\n');
const SMOKE = [
  ['TableViewer', 'data.csv', 'name,value\na,1\nb,2\n', /name/],
  ['GenomeViewer', 'calls.vcf', 'chr1\t100\t.\tACGT\tA\t50\nchr1\t300\trs7\tG\tT\t9\n', /Drag to pan/],
  ['DosViewer', 'DOSCAR', doscar, /3 points · spin-polarized/],
  ['BandsViewer', 'data.eigenval', eigenval, /1 band × 2 k-points/],
  [
    'QcodeViewer',
    'study.qcode',
    JSON.stringify({
      sources: [{ id: 's', text: 'hello world' }],
      codes: [{ name: 'greet' }],
      annotations: [{ source: 's', code: 'greet', start: 0, end: 5 }],
    }),
    /Codebook/,
  ],
  ['AnomalyViewer', 'grid.anom', 'lat,lon,anomaly\n10,20,1\n-10,20,-2\n', /grid/],
  [
    'PhaseViewer',
    'LiO.phase',
    JSON.stringify({ elements: ['Li', 'O'], entries: [{ formula: 'Li2O', composition: { Li: 2, O: 1 }, formation_energy_per_atom: -2 }] }),
    /1 phases · 1 stable/,
  ],
  ['CodeView', 'script.py', 'def area(r):\n    return 3.14 * r * r\n', /return 3\.14/],
  ['MoleculeViewer', 'water.xyz', '3\nwater\nO 0 0 0\nH 0.76 0.59 0\nH -0.76 0.59 0\n', /3 atoms|needs WebGL/],
  [
    'PhaseViewer',
    'bad.phase',
    JSON.stringify({ elements: ['A', 'B', 'C'], entries: [] }),
    /Could not read this phase diagram — binary phase diagram needs exactly 2 elements\./,
  ],
];

// A small FITS image, written the way the format lays it out: 2880-byte blocks of
// 80-character cards, then big-endian pixels.
function fitsImage() {
  const card = (k, v) => `${k.padEnd(8)}= ${String(v).padStart(20)}`.padEnd(80);
  let head = card('SIMPLE', 'T') + card('BITPIX', -32) + card('NAXIS', 2) + card('NAXIS1', 4) + card('NAXIS2', 3) + card('OBJECT', "'M31'") + 'END'.padEnd(80);
  head = head.padEnd(2880);
  const data = Buffer.alloc(2880);
  for (let i = 0; i < 12; i++) data.writeFloatBE(i, i * 4);
  return Buffer.concat([Buffer.from(head, 'latin1'), data]).toString('base64');
}

describe('text viewers', () => {
  test('each draws a tiny file without a page error', async () => {
    const stl = 'solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid t\n';
    const cases = [
      ...SMOKE,
      ['FitsViewer', 'm31.fits', undefined, /4 × 3 · M31/, fitsImage()],
      ['MeshViewer', 'part.stl', undefined, /1 triangles|needs WebGL/, Buffer.from(stl).toString('base64')],
    ];
    for (const [viewer, filename, text, expected, base64] of cases) {
      const { page, context, errors } = await openViewer({ viewer, filename, text, base64 });
      const root = page.getByTestId('viewer-fixture');
      await page
        .waitForFunction((re) => new RegExp(re).test(document.querySelector('[data-testid="viewer-fixture"]')?.textContent ?? ''), expected.source, {
          timeout: 20000,
        })
        .catch(() => {
          throw new Error(`${viewer} never showed ${expected} for ${filename}.`);
        });
      assert.ok(await root.isVisible());
      if (/needs WebGL/.test((await root.textContent()) ?? '')) console.log(`${viewer}: this browser offers no WebGL; the viewer said so.`);
      assert.deepEqual(errors, [], `${viewer} raised page errors`);
      await context.close();
    }
  });
});

describe('editors', () => {
  test("the document view edits one paragraph and keeps the file's CRLF line endings", async () => {
    const text = '# Notes\r\n\r\nFirst paragraph.\r\n\r\n* one\r\n* two\r\n';
    const { page, context, errors } = await openViewer({ viewer: 'MarkdownDocumentEditor', filename: 'notes.md', text });
    const paragraph = page.locator('.ProseMirror p', { hasText: 'First paragraph.' });
    await paragraph.waitFor({ timeout: 20000 }).catch(() => {
      throw new Error('The document view never showed the editable document.');
    });
    await paragraph.click();
    await page.keyboard.press('End');
    await page.keyboard.type(' More');
    await page
      .waitForFunction(() => (window.__VEXA_E2E_CHANGES__ ?? []).some((t) => t.includes('More')), null, { timeout: 10000 })
      .catch(() => {
        throw new Error('The document view reported no change after typing.');
      });
    const last = await page.evaluate(() => window.__VEXA_E2E_CHANGES__.at(-1));
    assert.equal(last, '# Notes\r\n\r\nFirst paragraph. More\r\n\r\n* one\r\n* two\r\n');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a file with raw HTML is refused with its reason and never reported as changed', async () => {
    const { page, context, errors } = await openViewer({ viewer: 'MarkdownDocumentEditor', filename: 'page.md', text: 'Hi\n\n<div>box</div>\n' });
    await page.getByText('It contains raw HTML, which the document view would not keep.').waitFor({ timeout: 20000 });
    assert.equal(await page.locator('.ProseMirror').count(), 0);
    assert.equal(await page.evaluate(() => window.__VEXA_E2E_CHANGES__), undefined);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the code editor starts with its workers and reports typing', async () => {
    const { page, context, errors } = await openViewer({ viewer: 'CodeEditor', filename: 'data.json', text: '{"a": 1}' });
    await page
      .locator('.monaco-editor .view-lines')
      .waitFor({ timeout: 30000 })
      .catch(() => {
        throw new Error('The code editor never appeared.');
      });
    await page.locator('.monaco-editor .view-lines').click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' ');
    await page.waitForFunction(() => (window.__VEXA_E2E_CHANGES__ ?? []).length > 0, null, { timeout: 10000 });
    assert.deepEqual(errors, []);
    await context.close();
  });

  // The "/" menu's formula, note link and a pasted image, then undo back to the loaded
  // bytes. The workspace listing and the image write are answered by the page, so the note
  // candidates and the written name are known.
  test('the "/" menu inserts a note link and a formula, a pasted image lands in assets, and undo restores the file', async () => {
    const text = '# Day one\n\nIntro, see [ghost](ghost.md).\n';
    const entry = (name) => ({ name, path: name, isDir: false, size: 10, modified: 0 });
    const { page, context, errors } = await openViewer(
      { viewer: 'MarkdownDocumentEditor', filename: 'lab/day1.md', text },
      {
        list_dir: { ok: [entry('plan.md'), entry('planning-old.md'), entry('results.md'), entry('data.csv')] },
        write_workspace_bytes: { ok: 'lab/assets/shot-1.png' },
      },
    );
    const intro = page.locator('.ProseMirror p', { hasText: 'Intro' });
    await intro.waitFor({ timeout: 20000 }).catch(() => {
      throw new Error('The document view never showed the editable document.');
    });
    const reported = (needle) =>
      page
        .waitForFunction((n) => (window.__VEXA_E2E_CHANGES__ ?? []).some((t) => t.includes(n)), needle, { timeout: 10000 })
        .catch(() => {
          throw new Error(`The document view never reported a text holding ${JSON.stringify(needle)}.`);
        });

    // A link to a note that does not exist says so and opens nothing.
    await page.locator('.ProseMirror a', { hasText: 'ghost' }).click();
    await page.getByRole('alert').filter({ hasText: 'No note named “ghost” in this biome.' }).waitFor({ timeout: 10000 });

    await intro.click();
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.keyboard.type('/');
    const menu = page.getByRole('menu');
    await menu.waitFor({ timeout: 5000 });
    await menu.getByRole('menuitem', { name: 'Link to a note' }).click();
    await page.getByText('Notes in this biome').waitFor({ timeout: 5000 });
    await page.getByLabel('Search notes').fill('zzz');
    await page.getByText('No notes').waitFor({ timeout: 5000 });
    await page.getByLabel('Search notes').fill('plan');
    const picks = page.getByRole('dialog').getByRole('menuitem');
    await picks.first().waitFor({ timeout: 5000 });
    assert.deepEqual(await picks.evaluateAll((els) => els.map((e) => e.getAttribute('title'))), ['plan.md', 'planning-old.md']);
    await picks.first().click();
    await reported('[plan](../plan.md)');

    // A pasted image is written into "assets" beside the note and inserted under the name
    // the backend gave it.
    await page.evaluate(() => {
      const png = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg=='), (c) =>
        c.charCodeAt(0),
      );
      const data = new DataTransfer();
      data.items.add(new File([png], 'shot.png', { type: 'image/png' }));
      document.querySelector('.ProseMirror').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await reported('![](assets/shot-1.png)');
    const writes = await page.evaluate(() => window.__vexaCalls.filter((c) => c.cmd === 'write_workspace_bytes').map((c) => c.args.path));
    assert.deepEqual(writes, ['lab/assets/shot.png']);

    await page.keyboard.press('Enter');
    await page.keyboard.type('/');
    await menu.getByRole('menuitem', { name: 'Formula', exact: true }).click();
    await page.getByLabel('LaTeX').fill('E = mc^2');
    await page.getByRole('button', { name: 'Insert' }).click();
    await reported('$$\nE = mc^2\n$$');
    const last = await page.evaluate(() => window.__VEXA_E2E_CHANGES__.at(-1));
    assert.match(
      last,
      /^# Day one\n\nIntro, see \[ghost\]\(ghost\.md\)\.\n\n\[plan\]\(\.\.\/plan\.md\)!\[\]\(assets\/shot-1\.png\)\n\n\$\$\nE = mc\^2\n\$\$\n$/,
    );

    // Undo walks every step back; the last report is the loaded text, byte for byte.
    await page.locator('.ProseMirror').focus();
    for (let i = 0; i < 30; i++) await page.keyboard.press('Control+z');
    await page
      .waitForFunction((t) => window.__VEXA_E2E_CHANGES__.at(-1) === t, text, { timeout: 10000 })
      .catch(async () => {
        throw new Error(
          `Undo did not return to the loaded text; last report ${JSON.stringify(await page.evaluate(() => window.__VEXA_E2E_CHANGES__.at(-1)))}.`,
        );
      });
    assert.deepEqual(errors, []);
    await context.close();
  });

  // Each editor redoes with both Shift+Mod+Z and Mod+Y whatever platform the page reports
  // (the libraries' own keys leave one of them out on some platforms), Mod being Command on
  // macOS and Control elsewhere.
  const PLATFORMS = [
    [
      'Windows',
      { platform: 'Win32', userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 Safari/537.36' },
      'Control',
    ],
    [
      'macOS',
      { platform: 'MacIntel', userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 Safari/537.36' },
      'Meta',
    ],
    ['Linux', undefined, 'Control'],
  ];
  const EDITORS = [
    ['light editor', { viewer: 'LightEditor', filename: 'cell.py', text: 'x = 1' }, '.cm-content'],
    ['code editor', { viewer: 'CodeEditor', filename: 'notes.txt', text: 'x = 1' }, '.monaco-editor .view-lines'],
    ['document editor', { viewer: 'MarkdownDocumentEditor', filename: 'notes.md', text: 'x = 1\n' }, '.ProseMirror p'],
  ];
  test('every editor undoes with Mod+Z and redoes with Shift+Mod+Z and with Mod+Y on each platform', async () => {
    for (const [system, navigatorAs, mod] of PLATFORMS) {
      for (const [name, fixture, surface] of EDITORS) {
        const { page, context, errors } = await openViewer(fixture, {}, navigatorAs);
        const where = `${name} on ${system}`;
        const box = page.locator(surface).first();
        await box.waitFor({ timeout: 30000 }).catch(() => {
          throw new Error(`The ${where} never appeared.`);
        });
        await box.click();
        // No space: the code editor keeps a typed space as an undo step of its own.
        await page.keyboard.insertText('+2');
        const reports = () => page.evaluate(() => window.__VEXA_E2E_CHANGES__ ?? []);
        let edited = '';
        await until(async () => (edited = (await reports()).at(-1) ?? '').includes('+2'), `the ${where} reported no typing`);
        const lastIs = (want, sentence) =>
          until(async () => (await reports()).at(-1) === want, `${where}: ${sentence}`).catch(async (e) => {
            throw new Error(`${e.message} (its last report was ${JSON.stringify((await reports()).at(-1))})`);
          });
        for (const redo of [`Shift+${mod}+z`, `${mod}+y`]) {
          await page.keyboard.press(`${mod}+z`);
          await lastIs(fixture.text, `${mod}+Z did not undo the typing`);
          await page.keyboard.press(redo);
          await lastIs(edited, `${redo} did not redo the typing`);
        }
        assert.deepEqual(errors, []);
        await context.close();
      }
    }
  });
});
