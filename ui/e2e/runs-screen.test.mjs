// The Runs screen in Chromium over runs really recorded by the backend's runs index:
// the status facets, the log, and a deep link to one run. Needs the runs commands
// (record_run, query_runs_cmd, read_run_log) in the executable.
// Run: xvfb-run -a node --test e2e/runs-screen.test.mjs (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { builtInterface, launchBrowser, openPage, startApp, startServer } from './harness.mjs';

let app;
let server;
let browser;
let runs;

const answer = (cmd, args) => app.answer(cmd, args);

before(async () => {
  const dist = builtInterface();
  app = await startApp();
  server = await startServer(dist, app);
  browser = await launchBrowser();
  const now = Date.now();
  const record = (command, status, log, ago) =>
    answer('record_run', {
      command,
      log,
      startedAt: now - ago - 1500,
      endedAt: now - ago,
      status,
      surface: 'local',
      sessionId: null,
      model: null,
      directory: null,
    });
  await record('python ok_one.py', 'ok', 'first output line\n', 3000);
  await record('python ok_two.py', 'ok', 'second output\n', 2000);
  await record('python broken.py', 'failed', 'Traceback: the failing run\n', 1000);
  const page = await answer('query_runs_cmd', { query: { search: '', limit: 50 } });
  runs = page.rows;
  assert.equal(runs.length, 3, `expected three recorded runs, got ${JSON.stringify(page)}`);
});

after(async () => {
  await browser?.close();
  await server?.close();
  await app?.stop();
});

async function runsPage(at = '/runs', storage = {}) {
  const opened = await openPage(browser, server, { path: at, storage });
  await opened.page.locator('[data-screen="runs"]').waitFor({ timeout: 15000 });
  await opened.page.locator('.run-row').first().waitFor({ timeout: 15000 });
  return opened;
}

const chip = (page, name) => page.locator('.run-chip', { hasText: name });

describe('the Runs screen', () => {
  test('"Failed" keeps the OK count and lists only the failed run', async () => {
    const { page, context } = await runsPage();
    assert.equal(await page.locator('.run-row').count(), 3);
    assert.match(await chip(page, 'OK').innerText(), /2/);
    assert.match(await chip(page, 'Failed').innerText(), /1/);
    await chip(page, 'Failed').click();
    await page.waitForFunction(() => document.querySelectorAll('.run-row').length === 1, null, { timeout: 10000 });
    assert.match(await page.locator('.run-row').innerText(), /broken\.py/);
    assert.match(await chip(page, 'OK').innerText(), /2/);
    assert.equal(await chip(page, 'Failed').getAttribute('aria-pressed'), 'true');
    await context.close();
  });

  test('the log of the expanded run opens and shows the captured output', async () => {
    const { page, context } = await runsPage();
    // The newest run is expanded on arrival.
    const row = page.locator('.run-row.expanded');
    assert.match(await row.innerText(), /broken\.py/);
    await row.getByRole('button', { name: 'Log' }).click();
    await row.locator('.run-log pre').waitFor({ timeout: 10000 });
    assert.match(await row.locator('.run-log pre').innerText(), /the failing run/);
    await context.close();
  });

  test('"/runs?run=<id>" lists and expands that run, and Clear returns to all runs', async () => {
    const target = runs.find((r) => r.command === 'python ok_one.py');
    const { page, context } = await runsPage(`/runs?run=${encodeURIComponent(target.runId)}`);
    assert.equal(await page.locator('.run-row').count(), 1);
    assert.equal(await page.locator('.run-row.expanded').getAttribute('data-run'), target.runId);
    await page.getByRole('button', { name: 'Clear' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.run-row').length === 3, null, { timeout: 10000 });
    assert.equal(new URL(page.url()).search, '');
    await context.close();
  });

  // Recorded here, after the tests that count three runs.
  // The Live layout already shows another conversation: opening the run's conversation
  // adds a pane for it rather than taking over the one the user had open.
  test('"Open conversation" opens the run\'s conversation as a Live pane of its own and goes to it', async () => {
    const now = Date.now();
    await answer('record_run', {
      command: 'python from_chat.py',
      log: 'ran from a conversation\n',
      startedAt: now - 900,
      endedAt: now - 500,
      status: 'ok',
      surface: 'local',
      sessionId: 'conv-run-1',
      model: null,
      directory: null,
    });
    const [run] = (await answer('query_runs_cmd', { query: { search: 'from_chat', limit: 50 } })).rows;
    const layout = {
      groups: [{ id: 'g1', name: '', tree: { kind: 'leaf', id: 'p1', sessionId: 'conv-kept' }, focusedLeafId: 'p1', zoomedLeafId: null }],
      activeGroupId: 'g1',
    };
    const { page, context } = await runsPage(`/runs?run=${encodeURIComponent(run.runId)}`, { 'vexa.layout.v2': JSON.stringify(layout) });
    await page.getByRole('button', { name: 'Open conversation' }).click();
    await page.waitForURL(/\/live\/conv-run-1$/, { timeout: 10000 }).catch(() => {
      throw new Error(`"Open conversation" never reached the conversation's address (at ${page.url()}).`);
    });
    await page
      .waitForFunction(() => (localStorage.getItem('vexa.layout.v2') ?? '').includes('"conv-run-1"'), null, { timeout: 10000 })
      .catch(() => {
        throw new Error("The Live layout never held a pane for the run's conversation.");
      });
    const stored = await page.evaluate(() => localStorage.getItem('vexa.layout.v2'));
    assert.match(stored, /"conv-kept"/, `the pane that was open is gone: ${stored}`);
    await context.close();
  });
});
