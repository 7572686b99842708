// The Workflows screens in Chromium against the real backend: the gallery making a new
// workflow and saving its name, code workflows run through real Python and R kernels
// (stopped mid-run too), a long run whose record stays under the backend's size cap, and a
// scheduled run missed while the window was closed, caught up once.
// Run: xvfb-run -a node --test e2e/workflows.test.mjs (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { builtInterface, until as waitUntil, launchBrowser, openPage, startApp, startServer } from './harness.mjs';

let app;
let server;
let browser;

// Runs start real kernels: the waits here are longer than the harness's.
const until = (check, sentence, ms = 30000) => waitUntil(check, sentence, ms);
const ON = { storage: { 'vexa.beta.workflows': '1' } };

function hasR() {
  try {
    execFileSync('Rscript', ['--version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

before(async () => {
  const dist = builtInterface();
  app = await startApp();
  server = await startServer(dist, app);
  browser = await launchBrowser();
  await app.baseWorkspace();
});

after(async () => {
  await browser?.close();
  await server?.close();
  await app?.stop();
});

const codeWorkflow = (id, kernel, cells) => ({
  version: 1,
  id,
  name: id,
  kernel,
  trigger: { type: 'manual' },
  active: false,
  nodes: cells.map((prompt, i) => ({ id: `c${i}`, type: 'code', prompt })),
  edges: [],
});

async function save(def) {
  const reply = await app.invoke('workflow_save', { id: def.id, json: JSON.stringify(def, null, 2) });
  assert.ok(!('error' in reply), JSON.stringify(reply));
}

async function runsOnDisk(id) {
  const reply = await app.invoke('workflow_runs', { id, limit: 20 });
  return (reply.ok ?? []).map((text) => JSON.parse(text));
}

// Waits for the run panel to show `status`; a timeout says what the panel and the disk held.
async function runEnds(page, id, status, ms = 60000) {
  try {
    await page.locator(`.run-panel[data-status="${status}"]`).waitFor({ timeout: ms });
  } catch {
    const panel = await page
      .locator('.run-panel')
      .innerText()
      .catch(() => '(no run panel)');
    const disk = JSON.stringify(await runsOnDisk(id)).slice(0, 2000);
    assert.fail(`the run of ${id} never showed "${status}"; the panel read:\n${panel}\non disk: ${disk}`);
  }
}

async function openEditor(id) {
  const opened = await openPage(browser, server, { ...ON, path: `/workflows/${id}` });
  await opened.page.locator('[data-screen="workflow"] .workflow-map').waitFor({ timeout: 20000 });
  return opened;
}

describe('the gallery', () => {
  test('"New workflow" makes one workflow, opens it, and a rename is saved', async () => {
    const { page, context } = await openPage(browser, server, { ...ON, path: '/workflows' });
    await page.locator('[data-screen="workflows"]').waitFor({ timeout: 20000 });
    const button = page.locator('[data-screen="workflows"] .page-header').getByRole('button', { name: 'New workflow' });
    await button.dblclick();
    await page.locator('[data-screen="workflow"]').waitFor({ timeout: 20000 });
    const id = decodeURIComponent(new URL(page.url()).pathname.split('/').pop());
    assert.match(id, /^untitled-workflow-[0-9a-f]{4}$/);
    const listed = (await app.invoke('workflows_list')).ok.map((t) => JSON.parse(t));
    assert.equal(listed.filter((w) => w.name === 'Untitled workflow').length, 1, 'two quick clicks made more than one workflow');
    await page.getByLabel('Workflow name').fill('Été 2024 — Analyse');
    await page.locator('[data-save="saved"]').waitFor({ timeout: 10000 });
    const saved = JSON.parse((await app.invoke('workflow_read', { id })).ok);
    assert.equal(saved.name, 'Été 2024 — Analyse');
    // The gallery lists it by its new name, with its trigger and "Never run".
    await page.goto(`${server.url}/workflows`);
    const card = page.locator(`.workflow-card[data-workflow="${id}"]`);
    await card.waitFor({ timeout: 20000 });
    assert.match(await card.innerText(), /Été 2024 — Analyse[\s\S]*By hand[\s\S]*Never run/);
    // Deleting moves it to the trash: the list no longer has it.
    await card.getByRole('button', { name: 'Delete Été 2024 — Analyse' }).click();
    await page.getByRole('button', { name: 'Delete workflow' }).click();
    await card.waitFor({ state: 'detached', timeout: 10000 });
    assert.ok(!(await app.invoke('workflows_list')).ok.some((t) => JSON.parse(t).id === id));
    await context.close();
  });

  test('a workflow that cannot be read opens as the error page', async () => {
    const { page, context } = await openPage(browser, server, { ...ON, path: '/workflows/not-there' });
    await page.getByRole('alert').filter({ hasText: 'Quamor could not read or write the workflows folder.' }).waitFor({ timeout: 20000 });
    await page.getByRole('link', { name: 'Back to the workflows' }).waitFor();
    await context.close();
  });
});

describe('code workflows through real kernels', () => {
  test('a Python workflow runs each cell in one kernel of its own and ends done', async () => {
    await save(codeWorkflow('py-flow', 'python', ['x = 6\nprint("first")', 'import os\nprint(x * 7)\nos.environ.get("QUAMOR_INPUT_FILE", "none")']));
    const { page, context } = await openEditor('py-flow');
    // Once the panel shows the run, it never falls back to "No run yet" (as it did for a moment
    // when the run ended and the list of runs was still being read).
    await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      w.__lostRun = false;
      let shown = false;
      const look = () => {
        if (document.querySelector('.run-panel[data-status]')) shown = true;
        else if (shown && document.querySelector('.run-panel[data-run="none"]')) w.__lostRun = true;
      };
      new MutationObserver(look).observe(document.body, { childList: true, subtree: true, attributes: true });
    });
    await page.getByRole('button', { name: 'Run', exact: true }).click();
    await runEnds(page, 'py-flow', 'done');
    const [run] = await until(async () => {
      const runs = await runsOnDisk('py-flow');
      return runs.length && runs[0].status === 'done' ? runs : null;
    }, 'the finished Python run never reached the disk as done');
    assert.deepEqual(
      run.steps.map((s) => [s.nodeId, s.status, s.output]),
      [
        ['c0', 'done', 'first'],
        ['c1', 'done', "42\n'none'"],
      ],
    );
    // The run has left the live store once "Run" is back in place of "Stop".
    await page.getByRole('button', { name: 'Run', exact: true }).waitFor({ timeout: 20000 });
    assert.match(await page.locator('.run-panel').innerText(), /Step 2 of 2[\s\S]*Done/);
    assert.equal(await page.evaluate(() => /** @type {any} */ (window).__lostRun), false, 'the run panel showed "No run yet" after the run had shown');
    // The map marks each cell done; the notebook view shows the cells with their outputs.
    // The map takes the run's end from the same store as the panel, on its own render.
    await until(
      async () => (await page.locator('.workflow-box[data-box="c1"]').getAttribute('data-state')) === 'done',
      'the map never marked the second cell done',
      10000,
    );
    await page.getByRole('button', { name: 'Notebook view' }).click();
    const cell = page.locator('[data-view="notebook"] [data-cell="c1"]');
    await cell.waitFor({ timeout: 10000 });
    assert.match(await cell.innerText(), /Python · 2[\s\S]*Output[\s\S]*42\n'none'/);
    // A cell edited in the notebook view is saved to the definition.
    await page.locator('[data-cell="c0"] textarea').fill('x = 7');
    await until(
      async () => JSON.parse((await app.invoke('workflow_read', { id: 'py-flow' })).ok).nodes[1].prompt === 'x = 7',
      'the edited cell never reached the disk',
    );
    await context.close();
  });

  test('an R workflow runs through Rscript', { skip: !hasR() && 'Rscript is not installed' }, async () => {
    await save(codeWorkflow('r-flow', 'r', ['y <- 20', 'cat(y + 1)']));
    const { page, context } = await openEditor('r-flow');
    await page.getByRole('button', { name: 'Run', exact: true }).click();
    await runEnds(page, 'r-flow', 'done');
    // The page hears of the end before the run's record on disk is rewritten.
    const [run] = await until(async () => {
      const runs = await runsOnDisk('r-flow');
      return runs.length && runs[0].status === 'done' ? runs : null;
    }, 'the finished R run never reached the disk as done');
    assert.equal(run.steps[1].output, '21');
    await context.close();
  });

  test('Stop ends a run mid-cell: the run reads "Stopped" and the next cell never runs', async () => {
    await save(codeWorkflow('slow-flow', 'python', ['print("started", flush=True)\nimport time\ntime.sleep(60)', 'print("never")']));
    const { page, context } = await openEditor('slow-flow');
    await page.getByRole('button', { name: 'Run', exact: true }).click();
    await runEnds(page, 'slow-flow', 'running', 30000);
    // The first cell has started (it printed) before the stop.
    await until(async () => (await runsOnDisk('slow-flow'))[0]?.steps?.length === 1, 'the first cell never started');
    await page.getByRole('button', { name: 'Stop' }).click();
    await runEnds(page, 'slow-flow', 'stopped', 30000);
    const [run] = await until(async () => {
      const runs = await runsOnDisk('slow-flow');
      return runs.length && runs[0].status === 'stopped' ? runs : null;
    }, 'the stopped run never reached the disk as stopped');
    assert.deepEqual(
      run.steps.map((s) => [s.nodeId, s.status]),
      [['c0', 'failed']],
    );
    await context.close();
  });

  test('sixty cells printing 100,000 characters of "é\\n" each end "done" on disk', async () => {
    const cell = 'print("é\\n" * 50000, end="")';
    await save(
      codeWorkflow(
        'long-flow',
        'python',
        Array.from({ length: 60 }, () => cell),
      ),
    );
    const { page, context } = await openEditor('long-flow');
    await page.getByRole('button', { name: 'Run', exact: true }).click();
    await runEnds(page, 'long-flow', 'done', 240000);
    const [run] = await until(
      async () => {
        const runs = await runsOnDisk('long-flow');
        return runs.length && runs[0].status !== 'running' ? runs : null;
      },
      'the long run never reached the disk finished',
      60000,
    );
    assert.equal(run.status, 'done');
    assert.equal(run.steps.length, 60);
    assert.ok(run.steps.every((s) => s.status === 'done'));
    assert.ok(run.steps[59].output.length >= 99999, 'the last step lost its output');
    // The text arrived whole: no character was broken on its way to the disk.
    assert.ok(!run.steps.some((s) => s.output.includes('\uFFFD')), 'an output holds a replacement character');
    await context.close();
  });
});

// A daily workflow active since two days ago, its time an hour ago: the window catches up
// with the latest due time once, not once per missed day, and a reload does not run it
// again. A second workflow made due meanwhile shows that the reloaded window has ticked.
test('a scheduled workflow missed while the window was closed is caught up once', async () => {
  const hourAgo = new Date(Date.now() - 3600000);
  const time = `${String(hourAgo.getHours()).padStart(2, '0')}:${String(hourAgo.getMinutes()).padStart(2, '0')}`;
  const scheduled = (id) => ({
    ...codeWorkflow(id, 'python', [`print("${id} ran")`]),
    trigger: { type: 'schedule', time, days: [0, 1, 2, 3, 4, 5, 6] },
    active: true,
    activeSince: Date.now() - 2 * 86400000,
  });
  await save(scheduled('morning-flow'));
  const { page, context } = await openPage(browser, server, { ...ON, path: '/workflows' });
  const [run] = await until(async () => {
    const runs = await runsOnDisk('morning-flow');
    return runs.length && runs[0].status === 'done' ? runs : null;
  }, 'the missed scheduled run never ran');
  assert.equal(run.trigger, 'schedule');
  const due = new Date(run.dueAt);
  assert.deepEqual([due.getHours(), due.getMinutes()], [hourAgo.getHours(), hourAgo.getMinutes()]);
  assert.ok(Date.now() - run.dueAt < 86400000, 'the run was due on an older day than the latest');
  // Away from the window (its scheduler stops), a second one becomes due; back in it, the
  // first tick runs that one and leaves the first alone.
  await page.goto('about:blank');
  await save(scheduled('evening-flow'));
  await page.goto(`${server.url}/workflows`);
  await until(async () => (await runsOnDisk('evening-flow'))[0]?.status === 'done', 'the reloaded window never ticked');
  assert.equal((await runsOnDisk('morning-flow')).length, 1, 'the caught-up run ran again after a reload');
  await context.close();
});

test('the map adds a cell after the selected one; Delete removes it with Undo, the plane pans', async () => {
  await save(codeWorkflow('map-flow', 'python', ['a = 1', 'b = 2']));
  const { page, context } = await openEditor('map-flow');
  const read = async () => JSON.parse((await app.invoke('workflow_read', { id: 'map-flow' })).ok);
  await page.locator('.workflow-box[data-box="c0"]').click();
  await page.getByRole('button', { name: 'Add code' }).click();
  const added = await until(async () => {
    const def = await read();
    return def.nodes.length === 4 ? def : null;
  }, 'the added cell never reached the disk');
  const id = added.nodes[2].id;
  assert.deepEqual(
    added.nodes.map((n) => n.id),
    ['trigger', 'c0', id, 'c1'],
  );
  // Delete on the focused new box removes it; the map offers Undo, which brings it back.
  await page.locator(`.workflow-box[data-box="${id}"]`).focus();
  await page.keyboard.press('Delete');
  await until(async () => (await read()).nodes.length === 3, 'the deleted cell stayed on disk');
  await page.getByRole('button', { name: 'Undo' }).click();
  await until(async () => (await read()).nodes.length === 4, 'Undo never restored the cell');
  // The arrow keys pan the plane from its viewport; Recenter puts it back.
  const plane = page.locator('.workflow-map');
  await page.getByRole('group', { name: 'Workflow map' }).focus();
  await page.keyboard.press('ArrowRight');
  assert.match(await plane.getAttribute('style'), /translate\(-48px, 0px\)/);
  await page.getByRole('button', { name: 'Recenter' }).click();
  assert.match(await plane.getAttribute('style'), /translate\(0px, 0px\)/);
  await context.close();
});

test('the trigger card sets a schedule, its days and the active switch, saved to disk', async () => {
  await save(codeWorkflow('trigger-flow', 'python', ['print(1)']));
  const { page, context } = await openEditor('trigger-flow');
  await page.locator('[data-box="trigger"]').click();
  const card = page.locator('[data-card="trigger"]');
  await card.getByLabel('At a set time').check();
  await card.getByRole('button', { name: 'Sunday' }).click();
  await card.getByRole('switch').check();
  const read = async () => JSON.parse((await app.invoke('workflow_read', { id: 'trigger-flow' })).ok);
  const saved = await until(async () => {
    const def = await read();
    return def.active && def.trigger.days?.includes(0) ? def : null;
  }, 'the schedule never reached the disk');
  assert.deepEqual(saved.trigger, { type: 'schedule', time: '08:00', days: [0, 1, 2, 3, 4, 5] });
  assert.ok(saved.activeSince > 0);
  // "By hand" again makes it inactive.
  await card.getByLabel('By hand').check();
  await until(async () => (await read()).trigger.type === 'manual' && (await read()).active === false, 'the manual trigger never made it inactive');
  await context.close();
});
