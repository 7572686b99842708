// The notebook editor in Chromium against the real backend and its real kernels
// (python3 and Rscript through kernel_execute): state kept between cells, "Stop", the
// kernelspec deciding the language, an agent's write picked up, and the lost-update case.
// Run: xvfb-run -a node --test e2e/notebooks.test.mjs (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { builtInterface, until as waitUntil, launchBrowser, openPage, startApp, startServer } from './harness.mjs';

let app;
let server;
let browser;
let base;

const answer = (cmd, args) => app.answer(cmd, args);

// Notebook cells start real kernels: the waits here are longer than the harness's.
const until = (check, sentence, ms = 15000) => waitUntil(check, sentence, ms);

function hasR() {
  try {
    execFileSync('Rscript', ['--version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

function notebook(cells, kernelspec = { name: 'python3', display_name: 'Python 3', language: 'python' }) {
  return JSON.stringify(
    {
      cells: cells.map((source) => ({ cell_type: 'code', source, outputs: [], metadata: {}, execution_count: null })),
      metadata: { kernelspec },
      nbformat: 4,
      nbformat_minor: 5,
    },
    null,
    1,
  );
}

before(async () => {
  const dist = builtInterface();
  app = await startApp();
  server = await startServer(dist, app);
  browser = await launchBrowser();
  // The base workspace is known once the application has set up its library.
  base = await until(
    async () => {
      const reply = await app.invoke('workspace_base');
      return typeof reply.ok === 'string' && path.isAbsolute(reply.ok) ? reply.ok : null;
    },
    'the application never named its base workspace',
    30000,
  );
});

after(async () => {
  await browser?.close();
  await server?.close();
  await app?.stop();
});

async function openNotebook(name) {
  const opened = await openPage(browser, server, { path: '/notebooks' });
  const { page } = opened;
  await page.locator('[data-screen="notebooks"]').waitFor({ timeout: 15000 });
  await page.getByRole('button', { name: new RegExp(name.replace('.', '\\.')) }).click();
  const editor = page.locator(`section.notebook-editor[data-path="${name}"]`);
  await editor.locator('.cm-content').first().waitFor({ timeout: 15000 });
  return { ...opened, editor };
}

const output = (editor, n) => editor.locator('.nb-cell').nth(n).locator('.nb-output');

describe('the notebook editor with real kernels', () => {
  test('a variable survives to the next cell, and Stop resets the kernel with the interrupted sentence', async () => {
    const name = 'state-e2e.ipynb';
    writeFileSync(path.join(base, name), notebook(['x = 41', 'print(x + 1)', 'import time\ntime.sleep(30)', 'print(x)']));
    const { page, context, editor } = await openNotebook(name);
    await editor.getByRole('button', { name: 'Run cell 1' }).click();
    await until(async () => (await editor.locator('.nb-count').first().innerText()) === '[1]', 'cell 1 never finished');
    await editor.getByRole('button', { name: 'Run cell 2' }).click();
    await until(async () => (await output(editor, 1).count()) && (await output(editor, 1).innerText()) === '42', 'cell 2 never printed 42');
    // Only one cell runs at a time: while cell 3 sleeps, the other Run buttons are disabled.
    await editor.getByRole('button', { name: 'Run cell 3' }).click();
    await editor.getByRole('button', { name: 'Stop' }).waitFor();
    assert.equal(await editor.getByRole('button', { name: 'Run cell 4' }).isDisabled(), true);
    await editor.getByRole('button', { name: 'Stop' }).click();
    await until(
      async () => (await output(editor, 2).count()) && /Interrupted — the kernel was restarted/.test(await output(editor, 2).innerText()),
      'the stopped cell never showed the interrupted sentence',
      40000,
    );
    await editor.getByRole('button', { name: 'Run cell 4' }).click();
    await until(async () => (await output(editor, 3).count()) && /NameError/.test(await output(editor, 3).innerText()), 'x survived the reset');
    const run = await page.evaluate(() => window.__vexaCalls.find((c) => c.cmd === 'kernel_execute').args);
    assert.deepEqual(run, { code: 'x = 41', language: 'python', notebook: name, root: 'base' });
    await context.close();
  });

  test('a kernelspec "ir" opens as R and runs on Rscript', { skip: !hasR() && 'Rscript is not installed' }, async () => {
    const name = 'r-e2e.ipynb';
    writeFileSync(path.join(base, name), notebook(['y <- 6 * 7', 'cat(y)'], { name: 'ir', display_name: 'R' }));
    const { context, editor } = await openNotebook(name);
    assert.equal(await editor.locator('.fv-badge').innerText(), 'R');
    await editor.getByRole('button', { name: 'Run cell 1' }).click();
    await until(async () => (await editor.locator('.nb-count').first().innerText()) === '[1]', 'the R cell never finished', 40000);
    await editor.getByRole('button', { name: 'Run cell 2' }).click();
    await until(async () => (await output(editor, 1).count()) && (await output(editor, 1).innerText()) === '42', 'R never printed 42', 40000);
    await context.close();
  });

  test('a cell edit is undone with Control+Z, and Shift+Enter runs the edited cell', async () => {
    const name = 'undo-e2e.ipynb';
    writeFileSync(path.join(base, name), notebook(['value = 40']));
    const { page, context, editor } = await openNotebook(name);
    const content = editor.locator('.cm-content').first();
    // The light editor marks the code's tokens for its highlight colours.
    await until(() => content.evaluate((el) => el.querySelectorAll('.cm-line span[class]').length > 0), 'the cell code was never highlighted');
    await content.click();
    await page.keyboard.press('Control+End');
    await page.keyboard.insertText(' + 2');
    await until(async () => (await content.innerText()) === 'value = 40 + 2', 'the typed text never appeared in the cell');
    await page.keyboard.press('Control+z');
    await until(async () => (await content.innerText()) === 'value = 40', 'Control+Z did not undo the cell edit');
    await page.keyboard.insertText(' + 1');
    await page.keyboard.press('Enter');
    await page.keyboard.insertText('print(value)');
    await page.keyboard.press('Shift+Enter');
    await until(async () => (await output(editor, 0).count()) && (await output(editor, 0).innerText()) === '41', 'Shift+Enter never ran the edited cell');
    await context.close();
  });

  test("an agent's write replaces the cells; an unseen write is never overwritten by the autosave", async () => {
    const name = 'agent-e2e.ipynb';
    const file = path.join(base, name);
    writeFileSync(file, notebook(['a = 1']));
    const { page, context, editor } = await openNotebook(name);
    // While saved, the agent's write shows within about two seconds.
    writeFileSync(file, notebook(['b = 2  # from the agent']));
    await editor.getByText('from the agent').waitFor({ timeout: 6000 });
    // Now the person edits while the agent writes again before the autosave fires: the
    // autosave must hold and offer the reload instead of writing over the agent's text.
    await editor.locator('.cm-content').first().click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' + 1');
    writeFileSync(file, notebook(['c = 3  # written again by the agent']));
    await editor.getByRole('button', { name: 'Changed on disk — reload' }).waitFor({ timeout: 6000 });
    assert.match(readFileSync(file, 'utf8'), /written again by the agent/);
    await editor.getByRole('button', { name: 'Changed on disk — reload' }).click();
    await editor.getByText('written again by the agent').waitFor();
    await context.close();
  });
});
