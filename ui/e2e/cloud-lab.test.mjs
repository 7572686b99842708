// Lab questions end to end: the real executable, the real engine it supervises (answered by
// the scripted fake model) and the shared fake cloud, whose lab routes list two lab
// projects and run a small exhaustive search. The built interface runs in Chromium against
// the application. A biome downloaded from the lab's workspace Alpha makes its folder a lab
// project; a question to the knowledge agent there takes the route choice, prepares a
// sweep, is started from the plan the page shows and is followed to its answer through
// the real commands (ui/src/agents/sync/ask.ts and sweeps.ts), and the composer knows the
// folder's lab project from quamor_lab_projects.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startCloudRig } from './cloud-helpers.mjs';
import { until } from './harness.mjs';
import { ENGINE_READY_MS, TURN_MS, composer, draftPage, explained, pane } from './pane.mjs';

const ALPHA = '6f1c2a4e-0b1d-4c55-9e2a-1d2c3b4a5f60';
const QUESTION = 'How many samples did the lab measure?';
let rig;
let cloud;
let model;
let app;
let server;
let browser;

before(async () => {
  // The engine's configuration names the knowledge agent, which the job agent chip offers
  // in the desktop window while the cloud is on.
  rig = await startCloudRig({
    model: true,
    engineAgents: { knowledge: { description: 'Answers from the lab documents.', mode: 'primary' } },
    signIn: { lab_name: 'Fake Lab E2E', cloud_history_enabled: false },
  });
  ({ cloud, model, app, server, browser } = rig);

  // The lab project Alpha on this computer: its workspace downloaded through the real
  // command, as the web workspaces dialog does.
  await cloud.control('POST', '/module/download_workspace', {
    id: ALPHA,
    manifest: { workspace: { id: ALPHA, name: 'Alpha lab' }, entries: [{ path: 'README.md', content: '# Alpha\n' }] },
  });
  await app.answer('quamor_web_download', { workspaceId: ALPHA });
  await until(
    async () => (await app.answer('list_projects')).find((p) => p.webWorkspaceId === ALPHA),
    'the workspace Alpha was not downloaded within 60 seconds',
    60000,
  );
});
after(() => rig?.stop());

const labRequests = async () =>
  (await cloud.requests()).filter((r) => r.target.startsWith('/api/desktop/lab/')).map((r) => ({ method: r.method, target: r.target, body: r.body }));

test('a knowledge question in a lab biome is routed, prepared, started from its plan and answered', async () => {
  const { page, context, errors } = await draftPage(browser, server, {
    overrides: { quamor_status: { args: {} } },
    storage: { 'vexa.sidebar.collapsed': '0' },
  });
  // The biome's row opens a draft aimed at its folder.
  await page.getByTestId('home-sidebar').locator('.home-row.biome', { hasText: 'Alpha lab' }).click();
  await page.waitForFunction(
    () => {
      const box = document.querySelector('[data-testid="conversation-pane"] textarea');
      return box && !box.disabled;
    },
    null,
    { timeout: ENGINE_READY_MS },
  );

  // The knowledge agent, chosen from the composer's chip.
  await pane(page)
    .getByRole('button', { name: /^Choose an agent:/ })
    .click();
  await page.locator('[role="option"][data-agent="knowledge"]').click();
  await explained(page, pane(page).getByRole('button', { name: 'Choose an agent: Internal knowledge' }));

  await composer(page).fill(QUESTION);
  await composer(page).press('Enter');

  // The route choice answers "exhaustive": the sweep is prepared for the biome's project
  // and its plan shows with the two candidate pages.
  const start = pane(page).getByRole('button', { name: 'Start reading (2 pages)' });
  await explained(page, start, TURN_MS);
  await pane(page).getByText('First page').waitFor();
  // The folder's lab project was checked against the lab's own list.
  assert.ok(await page.evaluate(() => window.__vexaCalls.some((c) => c.cmd === 'quamor_lab_projects')), 'the page never listed the lab projects');
  const prepared = (await labRequests()).find((r) => r.method === 'POST' && r.target === '/api/desktop/lab/sweep');
  assert.ok(prepared, 'no sweep was prepared');
  const body = JSON.parse(prepared.body);
  assert.equal(body.question, QUESTION);
  assert.equal(body.projectId, ALPHA);
  assert.equal(
    await page.evaluate(() => window.__vexaCalls.filter((c) => c.cmd === 'quamor_sweep_start').length),
    0,
    'nothing is started before the plan is accepted',
  );

  await start.click();
  const started = await until(
    async () => (await labRequests()).find((r) => r.method === 'POST' && /\/sweep\/[^/]+\/start$/.test(r.target)),
    'the plan was never started',
    30000,
  );
  const id = started.target.split('/').at(-2);
  assert.deepEqual(JSON.parse(started.body).pageIds.sort(), ['page-1', 'page-2']);

  // The cloud finishes the sweep; the page's polling brings the answer into the thread.
  await cloud.control('POST', '/module/lab_sweep', {
    sweepId: id,
    status: {
      status: 'done',
      read: 2,
      total: 2,
      relevant: 1,
      poolCapped: false,
      answer: 'The lab measured [[42]] samples.',
      selected: [],
      values: { rows: [] },
    },
  });
  await explained(page, pane(page).getByText(/The lab measured/), 60000);
  // The marked word is shown in bold once the answer is drawn.
  await pane(page)
    .locator('strong', { hasText: '42' })
    .first()
    .waitFor({ timeout: 10000 })
    .catch(async (error) => {
      const html = await pane(page).evaluate((el) => el.innerHTML);
      const at = html.indexOf('The lab measured');
      throw new Error(`${error.message}\nThe answer was drawn as: ${html.slice(Math.max(0, at - 300), at + 300)}`);
    });

  const lab = await labRequests();
  assert.ok(lab.some((r) => r.method === 'POST' && r.target === '/api/desktop/lab/sweep/route-choice'));
  assert.ok(lab.some((r) => r.method === 'GET' && r.target === `/api/desktop/lab/sweep/${id}`));
  const calls = await page.evaluate(() => window.__vexaCalls.map((c) => c.cmd));
  for (const cmd of ['quamor_knowledge_route', 'quamor_sweep_prepare', 'quamor_sweep_start', 'quamor_sweep_status']) assert.ok(calls.includes(cmd), cmd);
  assert.deepEqual(
    (await cloud.requests()).filter((r) => r.rejected).map((r) => `${r.method} ${r.target}: ${r.rejected}`),
    [],
  );
  assert.deepEqual(errors, []);
  await context.close();
});
