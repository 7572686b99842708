// Previews in the file viewer pane on the Files screen, in Chromium against the real
// backend and its preview server: a table file shown as a table and then as a chart, and
// a hostile SVG image that carries scripts, event handlers, external references and a
// script link. The image is shown from its preview address, and nothing in it runs,
// fetches or reaches a command.
// Run: xvfb-run -a node --test e2e/file-previews.test.mjs (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { builtInterface, fitsImage, launchBrowser, openPage, startApp, startServer, until } from './harness.mjs';

let app;
let server;
let browser;
let base;

before(async () => {
  const dist = builtInterface();
  app = await startApp();
  server = await startServer(dist, app);
  browser = await launchBrowser();
  base = await app.baseWorkspace();
});

after(async () => {
  await browser?.close();
  await server?.close();
  await app?.stop();
});

async function openFile(name, extra = {}) {
  const opened = await openPage(browser, server, { path: '/files', ...extra });
  await opened.page.locator('[data-screen="files"]').waitFor({ timeout: 15000 });
  // The Files screen's own list; the sidebar's library column lists the same files.
  await opened.page
    .getByRole('main')
    .getByRole('button', { name: new RegExp(name.replace('.', '\\.')) })
    .click();
  const viewer = opened.page.locator(`section.file-viewer[data-path="${name}"]`);
  await viewer.waitFor();
  return { ...opened, viewer };
}

describe('a table file', () => {
  test('shows its cells, then charts its numeric columns as bars over its text column', async () => {
    const name = 'runs-e2e.csv';
    // The first column is text (a call whose comma sits inside parentheses stays one
    // cell); the two others are numbers, so they become the chart's series.
    const rows = ['label,time,yield', 'fit(a, b),1,0.5', '"quoted, cell",2,0.75', 'plain,3,1.25', 'last,4,2'];
    writeFileSync(path.join(base, name), rows.join('\n') + '\n');
    const { page, context, errors, viewer } = await openFile(name);
    const table = viewer.locator('.table-viewer table');
    await table.waitFor();
    const cells = await table.evaluate((t) => [...t.rows].map((r) => [...r.cells].map((c) => c.textContent)));
    assert.deepEqual(cells, [
      ['label', 'time', 'yield'],
      ['fit(a, b)', '1', '0.5'],
      ['quoted, cell', '2', '0.75'],
      ['plain', '3', '1.25'],
      ['last', '4', '2'],
    ]);

    await viewer.getByRole('button', { name: 'Chart' }).click();
    const chart = viewer.locator('.table-viewer svg[role="img"]');
    await chart.waitFor();
    // A text x column makes a bar chart: one bar per row and series, the x labels are the
    // row labels (cut to seven characters and an ellipsis past eight), the x title is the
    // column's name.
    assert.equal(await chart.locator('rect').count(), 8);
    const labels = await chart.locator('text').allTextContents();
    for (const expected of ['fit(a, …', 'quoted,…', 'plain', 'last', 'label']) assert.ok(labels.includes(expected), `no label ${expected} in ${labels}`);
    assert.equal(await table.count(), 0);

    // As a line chart each series is one path through its four points.
    await viewer.getByRole('button', { name: 'line', exact: true }).click();
    const paths = await chart.locator('path').evaluateAll((ps) => ps.map((p) => (p.getAttribute('d').match(/[ML]/g) ?? []).length));
    assert.deepEqual(paths, [4, 4]);
    // Hiding a series leaves one path; back to the table the cells are there again.
    await viewer.getByRole('button', { name: 'time', exact: true }).click();
    assert.equal(await chart.locator('path').count(), 1);
    await viewer.getByRole('button', { name: 'Table' }).click();
    await table.waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('byte viewers', () => {
  // A FITS image comes from the backend as base64, a DOSCAR (plain text without an
  // extension) as text; both viewers must get the file's bytes.
  const doscar = ['s', '0', '0', '0', 'x', '10 -5 3 1.5 1', '-1 0.5 0.25 1 1', '0 1 2 3 4', '1 2 1 4 5'].join('\n') + '\n';
  for (const [name, content, expected] of [
    ['DOSCAR', doscar, /3 points · spin-polarized/],
    ['m31-e2e.fits', fitsImage(), /4 × 3 · M31/],
  ]) {
    test(`${name} is drawn from its bytes`, async () => {
      writeFileSync(path.join(base, name), content);
      const { context, errors, viewer } = await openFile(name);
      let shown = '';
      await until(async () => expected.test((shown = await viewer.innerText())), `the viewer never drew ${name}`, 15000).catch((e) => {
        throw new Error(`${e.message}; the pane shows: ${shown}`);
      });
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});

// How many pixels of a screenshot differ clearly from white, counted by the page itself
// (its image decoder reads the PNG).
async function inkedPixels(page, png) {
  return page.evaluate(async (data) => {
    const img = new Image();
    img.src = `data:image/png;base64,${data}`;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const g = canvas.getContext('2d');
    g.drawImage(img, 0, 0);
    const px = g.getImageData(0, 0, canvas.width, canvas.height).data;
    let n = 0;
    for (let i = 0; i < px.length; i += 4) if (Math.min(px[i], px[i + 1], px[i + 2]) < 190) n++;
    return n;
  }, png.toString('base64'));
}

describe('a molecule', () => {
  test("is drawn by the molecule viewer under the page's own content policy", async () => {
    // The renderer keeps one string-evaluating path (callbacks given as source text); the
    // viewer never hands it one, so the page's policy, which forbids evaluating strings,
    // stays as it is. A violation would be reported on the console.
    const xyz = '5\nmethanol\nC 0.000 0.000 0.000\nO 1.400 0.000 0.000\nH -0.540 0.940 0.000\nH -0.540 -0.470 0.810\nH 1.720 0.900 0.000\n';
    writeFileSync(path.join(base, 'methanol-e2e.xyz'), xyz);
    const { page, context, errors, viewer } = await openFile('methanol-e2e.xyz');
    const policy = [];
    page.on('console', (m) => /Content Security Policy|unsafe-eval/i.test(m.text()) && policy.push(m.text()));
    const box = viewer.locator('.molecule-viewer > div').last();
    let shown = '';
    await until(async () => /5 atoms|needs WebGL/.test((shown = await viewer.innerText())), 'the molecule viewer never loaded the file', 30000).catch((e) => {
      throw new Error(`${e.message}; the pane shows: ${shown}`);
    });
    assert.doesNotMatch(shown, /needs WebGL/, 'this browser offers no WebGL, so the molecule cannot be drawn here');
    assert.match(shown, /XYZ/);
    // The drawing: a white box with the atoms and bonds on it.
    const inked = await until(
      async () => {
        const n = await inkedPixels(page, await box.screenshot());
        return n > 500 ? n : null;
      },
      'the molecule box stayed blank',
      15000,
    );
    assert.ok(inked > 500);
    // The style switch redraws the same molecule another way.
    const sticks = await box.screenshot();
    await viewer.getByRole('button', { name: 'Sphere' }).click();
    await until(async () => !(await box.screenshot()).equals(sticks), 'switching to spheres changed nothing in the drawing', 15000);
    assert.deepEqual(policy, []);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('a hostile SVG image', () => {
  test('is shown as an image from its preview address, and nothing in it runs or fetches', async () => {
    // Every road out of the image goes to this loopback server, which records what it is
    // asked; the script roads also try to write a marker file through the page's bridge.
    const hits = [];
    const listener = http.createServer((req, res) => {
      hits.push(req.url);
      res.writeHead(204);
      res.end();
    });
    await new Promise((r) => listener.listen(0, '127.0.0.1', r));
    const out = `http://127.0.0.1:${listener.address().port}`;
    const markerName = 'MARKER-svg-e2e.txt';
    const write = `top.__vexa.invoke('write_workspace_file', {path: '${markerName}', content: 'x', root: 'base'})`;
    const svg = `<?xml version="1.0"?>
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="160" height="100" onload="fetch('${out}/onload'); ${write}">
  <style>@import url(${out}/style.css); rect { fill: url(${out}/paint.svg#p); }</style>
  <script>fetch('${out}/script'); ${write};</script>
  <rect width="160" height="100" fill="#2a7" />
  <image href="${out}/external.png" width="20" height="20" />
  <image xlink:href="${out}/legacy.png" x="20" width="20" height="20" />
  <use href="${out}/sprite.svg#icon" />
  <a href="javascript:fetch('${out}/link'); ${write}"><rect x="40" y="40" width="80" height="40" fill="#c33" /></a>
  <foreignObject width="160" height="100"><iframe xmlns="http://www.w3.org/1999/xhtml" src="${out}/frame"></iframe></foreignObject>
  <animate attributeName="x" onbegin="fetch('${out}/animate')" dur="1s" />
</svg>`;
    const name = 'hostile-e2e.svg';
    writeFileSync(path.join(base, name), svg);
    try {
      const { page, context, errors, viewer } = await openFile(name);
      const popups = [];
      context.on('page', (p) => popups.push(p));
      const image = viewer.locator('img.fv-image');
      await image.waitFor();
      // The image really shows: it was loaded from the preview server (not inlined into
      // the page) and decoded at its own size.
      const shown = await until(
        () => image.evaluate((img) => (img.complete && img.naturalWidth > 0 ? { src: img.src, width: img.naturalWidth } : null)),
        'the SVG image never loaded from its preview address',
        15000,
      );
      assert.match(shown.src, /^http:\/\/127\.0\.0\.1:\d+\//);
      assert.equal(shown.width, 160);
      assert.equal(await viewer.locator('.fv-body svg, .fv-body iframe, .fv-body object, .fv-body embed').count(), 0);

      // Click where the script link lies, then give every road time to show itself: the
      // page asks the backend for a command's answer, which is answered only after
      // anything the image could have sent before it.
      const box = await image.boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await page.evaluate(() => window.__vexa.invoke('log_debug', { message: 'svg e2e settled' }));
      assert.deepEqual(hits, []);
      assert.equal(existsSync(path.join(base, markerName)), false);
      const calls = await page.evaluate(() => window.__vexaCalls.map((c) => c.cmd));
      assert.ok(!calls.includes('write_workspace_file'), `a command was called: ${calls}`);
      assert.equal(new URL(page.url()).pathname + new URL(page.url()).search, '/files');
      assert.equal(popups.length, 0);
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      await new Promise((r) => listener.close(r));
    }
  });
});
