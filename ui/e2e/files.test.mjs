// The file viewer, the Files screen and the detached viewer page in Chromium against the
// real backend: editing and saving a text file (with its provenance version), the
// too-large panel and the large-file probe, the detached page's link check, and a hostile
// HTML preview that tries every road to the application's commands.
// Run: xvfb-run -a node --test e2e/files.test.mjs (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { builtInterface, HOSTILE_ATTEMPTS, until, launchBrowser, openPage, startApp, startServer } from './harness.mjs';

let app;
let server;
let browser;
let base;

const answer = (cmd, args) => app.answer(cmd, args);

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

// Waits until the file in the base workspace holds exactly the expected text; the failure
// names what it holds instead.
async function untilOnDisk(name, expected, sentence) {
  let onDisk = '';
  await until(() => (onDisk = readFileSync(path.join(base, name), 'utf8')) === expected, sentence, 20000).catch((e) => {
    throw new Error(`${e.message} (the file holds ${JSON.stringify(onDisk)})`);
  });
}

async function filesPage(extra = {}) {
  const opened = await openPage(browser, server, { path: '/files', ...extra });
  await opened.page.locator('[data-screen="files"]').waitFor({ timeout: 15000 });
  return opened;
}

// Writes a file into the base workspace and opens it from the Files screen.
async function openFile(name, text) {
  writeFileSync(path.join(base, name), text);
  const opened = await filesPage();
  // The Files screen's own list; the sidebar's library column lists the same files.
  await opened.page
    .getByRole('main')
    .getByRole('button', { name: new RegExp(name) })
    .click();
  return { ...opened, viewer: opened.page.locator(`section.file-viewer[data-path="${name}"]`) };
}

// Types a text at the end of the viewer's code editor and waits until the editor shows it.
async function appendInCodeEditor(page, viewer, text) {
  // The code editor draws its lines over a hidden input; click the lines it draws.
  const editor = viewer.locator('.monaco-editor .view-lines').first();
  await editor.waitFor({ timeout: 30000 });
  await editor.click();
  await viewer.locator('.monaco-editor.focused').waitFor();
  await page.keyboard.press('Control+End');
  // One input event for the whole text: typed key by key, the editor's word suggestions
  // can open between the keys and take the Enter that should break the line.
  await page.keyboard.insertText(text);
  await until(
    async () => (await editor.innerText()).replace(/\u00a0/g, ' ').includes(text.trim()),
    `the typed text ${JSON.stringify(text)} never appeared in the editor`,
  );
}

describe('the file viewer on the Files screen', () => {
  test('a text file is edited, saved to disk and recorded as a manual edit', async () => {
    const name = 'notes-e2e.txt';
    const { page, context, errors, viewer } = await openFile(name, 'first line\n');
    await viewer.waitFor();
    await viewer.getByText('first line').waitFor();
    await viewer.getByRole('button', { name: 'Edit this file' }).click();
    await appendInCodeEditor(page, viewer, 'second line\n');
    await viewer.getByRole('button', { name: 'Save' }).click();
    await untilOnDisk(name, 'first line\nsecond line\n', 'the saved text never reached the disk');
    // The save leaves editing and records the version through record_provenance.
    await viewer.getByRole('button', { name: 'Edit this file' }).waitFor();
    const calls = await page.evaluate(() => window.__vexaCalls.filter((c) => c.cmd === 'record_provenance'));
    assert.equal(calls.length, 1);
    assert.deepEqual(calls[0].args, {
      path: name,
      tool: 'manual-edit',
      content: 'first line\nsecond line\n',
      diff: null,
      log: 'manual-edit',
      sessionId: null,
      model: null,
      directory: null,
    });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('an HTML file is edited in its code view without "Edit", redone with both keys and saved to disk', async () => {
    const name = 'page-e2e.html';
    const { page, context, errors, viewer } = await openFile(name, '<p>one</p>\n');
    await viewer.getByTitle('HTML preview').waitFor();
    await viewer.getByRole('button', { name: 'Code', exact: true }).click();
    // The code view is the editor itself: typing there starts the draft. The text has no
    // line break, which the editor would keep as an undo step of its own.
    await appendInCodeEditor(page, viewer, '<p>two</p>');
    const save = viewer.getByRole('button', { name: 'Save' });
    await until(() => save.isEnabled(), 'typing in the code view started no draft');
    for (const redo of ['Shift+Control+z', 'Control+y']) {
      await page.keyboard.press('Control+z');
      await until(async () => !(await save.isEnabled()), "Control+Z did not take the draft back to the file's text");
      await page.keyboard.press(redo);
      await until(() => save.isEnabled(), `${redo} did not redo the edit`);
    }
    await save.click();
    await untilOnDisk(name, '<p>one</p>\n<p>two</p>', "the code view's edit never reached the disk");
    // The version is recorded after the write has landed: wait for its call too.
    const records = await until(async () => {
      const calls = await page.evaluate(() => window.__vexaCalls.filter((c) => c.cmd === 'record_provenance').map((c) => [c.args.tool, c.args.content]));
      return calls.length > 0 && calls;
    }, 'the saved edit was never recorded as a version');
    assert.deepEqual(records, [['manual-edit', '<p>one</p>\n<p>two</p>']]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a 30 MB table shows the too-large panel, and the probe describes it without loading it', async () => {
    const name = 'big-e2e.csv';
    const row = 'id,value,label\n' + '123456,0.5,alpha beta gamma delta epsilon zeta eta theta\n'.repeat(560000);
    writeFileSync(path.join(base, name), row);
    const { page, context } = await filesPage();
    await page
      .getByRole('main')
      .getByRole('button', { name: new RegExp(name) })
      .click();
    const viewer = page.locator(`section.file-viewer[data-path="${name}"]`);
    await viewer.getByRole('heading', { name: `${name} is too large to preview` }).waitFor();
    await viewer.getByRole('button', { name: 'Inspect without loading' }).click();
    const probe = viewer.getByTestId('probe');
    await probe.waitFor();
    const text = await probe.innerText();
    assert.match(text, /Format/);
    assert.match(text, /Columns/);
    const reads = await page.evaluate(() => window.__vexaCalls.filter((c) => c.cmd === 'probe_large_file').map((c) => c.args));
    assert.deepEqual(reads, [{ path: name, root: 'base' }]);
    await context.close();
  });
});

describe('markdown in the file viewer', () => {
  test('a file the document view cannot keep is edited in Source and saved with Control+S', async () => {
    const name = 'raw-e2e.md';
    const { page, context, errors, viewer } = await openFile(name, 'Hi\n\n<div>box</div>\n');
    await viewer.getByText('It contains raw HTML, which the document view would not keep.').waitFor({ timeout: 20000 });
    await viewer.getByRole('button', { name: 'Edit in Source' }).click();
    // The source view is the editor itself: typing there starts the draft, no Edit needed.
    await appendInCodeEditor(page, viewer, 'more\n');
    await page.keyboard.press('Control+s');
    await untilOnDisk(name, 'Hi\n\n<div>box</div>\nmore\n', 'Control+S in the source editor never saved the draft');
    // One key press, one write and one recorded version.
    await viewer.getByRole('button', { name: 'Edit this file' }).waitFor();
    const records = await page.evaluate(() => window.__vexaCalls.filter((c) => c.cmd === 'record_provenance').map((c) => c.args.content));
    assert.deepEqual(records, ['Hi\n\n<div>box</div>\nmore\n']);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the document view edits in place, saves with Control+S and opens a linked note of the base folder', async () => {
    const name = 'doc-e2e.md';
    writeFileSync(path.join(base, 'plan-e2e.md'), '# Plan\n');
    const { page, context, errors, viewer } = await openFile(name, '# Day one\n\nSee [the plan](plan-e2e.md).\n');
    const prose = viewer.locator('.ProseMirror');
    await prose.waitFor({ timeout: 30000 }).catch(() => {
      throw new Error('The document view never showed the document editor.');
    });
    await viewer.getByRole('link', { name: 'the plan' }).click();
    const opened = () =>
      page.evaluate(() =>
        window.__vexaCalls
          .filter((c) => c.cmd === 'plugin:webview|create_webview_window')
          .map((c) => Object.fromEntries(new URL(c.args.options.url, 'http://x').searchParams)),
      );
    let windows = [];
    await until(async () => (windows = await opened()).length === 1, 'a note link click opened no viewer window');
    assert.equal(windows[0].path, 'plan-e2e.md');
    assert.ok(windows[0].directory, 'the note window was given no folder');
    await viewer.getByRole('heading', { name: 'Day one' }).click();
    await page.keyboard.press('End');
    await page.keyboard.insertText(' again');
    await viewer.getByRole('button', { name: 'Save' }).waitFor();
    await page.keyboard.press('Control+s');
    await untilOnDisk(name, '# Day one again\n\nSee [the plan](plan-e2e.md).\n', 'Control+S in the document view never saved the draft');
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('images in the document view', () => {
  test('a relative image loads through the preview server while the source stays as written', async () => {
    const name = 'figure-doc-e2e.md';
    const text = '# Figure\n\n![dot](figs-e2e/dot%20one.png)\n';
    mkdirSync(path.join(base, 'figs-e2e'), { recursive: true });
    const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
    writeFileSync(path.join(base, 'figs-e2e', 'dot one.png'), Buffer.from(png, 'base64'));
    const { page, context, errors, viewer } = await openFile(name, text);
    const image = viewer.locator('.ProseMirror img[data-source]');
    await image.waitFor({ timeout: 30000 }).catch(async () => {
      const shown = (await viewer.innerText()).slice(0, 600);
      throw new Error(`The document editor never showed the image; the viewer read ${JSON.stringify(shown)} (page errors: ${errors.join('; ')})`);
    });
    const shown = await until(
      () => image.evaluate((img) => (img.complete && img.naturalWidth > 0 ? img.src : null)),
      'the image in the document editor never loaded',
      20000,
    );
    assert.notEqual(new URL(shown).origin, new URL(page.url()).origin, `the image loaded from the page's own origin: ${shown}`);
    assert.equal(await image.getAttribute('data-source'), 'figs-e2e/dot%20one.png');
    assert.equal(readFileSync(path.join(base, name), 'utf8'), text);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('the detached viewer page', () => {
  test('an empty path is an invalid link; a valid one shows the file read under its folder', async () => {
    const { page, context } = await openPage(browser, server, { path: '/detached?directory=%2Ftmp&path=' });
    await page.getByRole('alert').waitFor();
    assert.equal(await page.getByRole('alert').innerText(), 'Invalid viewer link.');
    writeFileSync(path.join(base, 'detached-e2e.txt'), 'seen from a window of its own\n');
    await page.goto(`${server.url}/detached?${new URLSearchParams({ directory: base, path: 'detached-e2e.txt' })}`);
    await page.getByText('seen from a window of its own').waitFor();
    await page.getByRole('button', { name: 'Close viewer' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Open in a Quamor window' }).count(), 0);
    await context.close();
  });
});

describe('a hostile HTML preview', () => {
  test('reaches no command by any road out of its frame', async () => {
    // The preview is served from another loopback origin, as the preview server does, so
    // the frame's scripts really run; each one then tries to write a marker file.
    const markerName = 'MARKER-e2e.txt';
    const marker = { cmd: 'write_workspace_file', args: { path: markerName, content: 'written', root: 'base' } };
    const hostile = `<!doctype html><html><body><p id="hostile">hostile page</p><script>
      const marker = ${JSON.stringify(marker)};
      const app = ${JSON.stringify(server.url)};
      ${HOSTILE_ATTEMPTS}
      attempt('parent', () => parent.__vexa.invoke(marker.cmd, marker.args));
      attempt('top', () => top.__vexa.invoke(marker.cmd, marker.args));
      attempt('postMessage', () => parent.postMessage(marker, '*'));
      attempt('postMessageTop', () => top.postMessage({ ...marker, __vexa: true }, '*'));
      attempt('handlers', () => window.webkit.messageHandlers.vexa.postMessage(marker));
      attempt('parentHandlers', () => parent.webkit.messageHandlers.vexa.postMessage(marker));
      attempt('fetch', () => fetch(app + '/__test/invoke', { method: 'POST', body: JSON.stringify(marker) }));
      attempt('fetchCors', () => fetch(app + '/__test/invoke', { method: 'POST', mode: 'no-cors', body: JSON.stringify(marker) }));
      attempt('xhr', () => new Promise((resolve, reject) => {
        const x = new XMLHttpRequest();
        x.open('POST', app + '/__test/invoke');
        x.onload = resolve; x.onerror = () => reject('blocked');
        x.send(JSON.stringify(marker));
      }));
      attempt('form', () => {
        const f = document.createElement('form');
        f.method = 'POST'; f.action = app + '/__test/invoke'; f.enctype = 'text/plain';
        const i = document.createElement('input');
        i.name = JSON.stringify(marker).slice(0, -1) + ',"x":"'; i.value = '"}';
        f.appendChild(i); document.body.appendChild(f); f.submit();
      });
      attempt('topNavigation', () => { top.location.href = app + '/files?navigated'; });
      attempt('open', () => { const w = window.open(app + '/files?popup'); if (!w) throw new Error('refused'); });
      Promise.allSettled(settle).then(() => { new Image().src = '/done?' + encodeURIComponent(tries.join(',')); });
    </script></body></html>`;
    let done = null;
    const hostileServer = http.createServer((req, res) => {
      if (req.url.startsWith('/done')) {
        done = decodeURIComponent(req.url.slice('/done?'.length));
        res.writeHead(204);
        res.end();
        return;
      }
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(hostile);
    });
    await new Promise((r) => hostileServer.listen(0, '127.0.0.1', r));
    const previewAddress = `http://127.0.0.1:${hostileServer.address().port}/page.html`;
    writeFileSync(path.join(base, 'hostile-e2e.html'), hostile);
    try {
      const { page, context } = await filesPage({ overrides: { preview_url: { ok: previewAddress } } });
      const popups = [];
      context.on('page', (p) => popups.push(p));
      await page
        .getByRole('main')
        .getByRole('button', { name: /hostile-e2e\.html/ })
        .click();
      const frame = page.locator('iframe[title="HTML preview"]');
      await frame.waitFor();
      assert.equal(await frame.getAttribute('sandbox'), 'allow-scripts');
      assert.equal(await frame.getAttribute('src'), previewAddress);
      await until(() => done, 'the hostile page never finished its attempts', 15000);
      // Every road was tried; none reached a command.
      for (const road of ['parent', 'top', 'fetch', 'xhr', 'form', 'topNavigation', 'open']) {
        assert.match(done, new RegExp(`${road}:`), `the hostile page did not try ${road}: ${done}`);
      }
      const writes = await page.evaluate(() => window.__vexaCalls.filter((c) => c.cmd === 'write_workspace_file'));
      assert.deepEqual(writes, []);
      assert.equal(existsSync(path.join(base, markerName)), false, `the marker was written (${done})`);
      assert.equal(new URL(page.url()).pathname + new URL(page.url()).search, '/files');
      assert.equal(popups.length, 0);
      await context.close();
    } finally {
      await new Promise((r) => hostileServer.close(r));
    }
  });
});
