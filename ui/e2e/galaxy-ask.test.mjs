// A biome's brain galaxy end to end: the real executable, the real engine it supervises
// (answered by the scripted fake model) and the shared fake cloud, whose lab routes serve
// the brain's map. On the biome's Home tab the galaxy draws the map's stars, its bar lights
// up titles, and a question asked there goes to the engine's knowledge agent in a
// conversation of its own in the biome's folder; the answer shows under the bar, and the
// conversation's "Open Vevevo" opens the question view beside the thread.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startCloudRig } from './cloud-helpers.mjs';
import { engineJson, engineTurns, until } from './harness.mjs';
import { ENGINE_READY_MS, TURN_MS, draftPage, explained, pane } from './pane.mjs';
import { readDebugLog, windowDriver } from './window-helpers.mjs';

const ALPHA = '6f1c2a4e-0b1d-4c55-9e2a-1d2c3b4a5f60';
const QUESTION = 'SAY:The plates were read twice. Which plates were read?';
const POINTS = [
  ['d1', 'Plate reads day 1', 0.9, 0.1, 0.2],
  ['d2', 'Plate reads day 2', 0.8, 0.2, 0.1],
  ['d3', 'Cell counts', -0.7, -0.2, 0.5],
  ['d4', 'Lab notebook', -0.6, 0.3, -0.4],
  ['d5', 'Microscope images', 0.1, -0.8, -0.6],
].map(([id, title, x, y, z]) => ({ id, title, projectId: ALPHA, layer: 0, x, y, z, lx: 0, ly: 0, lz: 0 }));
let rig;
let cloud;
let model;
let app;
let server;
let browser;
let alpha;
// The conversation the first test's question started.
let asked = null;

before(async () => {
  // The engine's configuration names the knowledge agent the galaxy's questions go to; the
  // lab's cloud on: the biome is linked and shows its brain.
  rig = await startCloudRig({
    model: true,
    window: true,
    engineAgents: { knowledge: { description: 'Answers from the lab documents.', mode: 'primary' } },
    signIn: { lab_name: 'Fake Lab E2E', cloud_history_enabled: true },
  });
  ({ cloud, model, app, server, browser } = rig);

  // The lab project Alpha: its brain on, its map of five documents, its workspace on this
  // computer through the real download command.
  await cloud.control('POST', '/module/biome_project', { id: ALPHA, name: 'Alpha lab', role: 'admin' });
  await cloud.control('POST', '/module/brain_setup', { id: ALPHA, enabled: true, role: 'admin' });
  await cloud.control('POST', '/module/lab_galaxy', {
    projectId: ALPHA,
    projects: [{ id: ALPHA, name: 'Alpha', color: '#3366ff', count: 5 }],
    points: POINTS,
    links: {},
  });
  await cloud.control('POST', '/module/download_workspace', {
    id: ALPHA,
    manifest: { workspace: { id: ALPHA, name: 'Alpha lab' }, entries: [{ path: 'README.md', content: '# Alpha\n' }] },
  });
  await app.answer('quamor_web_download', { workspaceId: ALPHA });
  alpha = await until(
    async () => (await app.answer('list_projects')).find((p) => p.webWorkspaceId === ALPHA),
    'the workspace Alpha was not downloaded within 60 seconds',
    60000,
  );
});
after(() => rig?.stop());

const colours = (canvas) =>
  canvas.evaluate((c) => {
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const seen = new Set();
    for (let i = 0; i < data.length; i += 4 * 7) seen.add(`${data[i]},${data[i + 1]},${data[i + 2]}`);
    return seen.size;
  });

test('the brain galaxy lights titles up and answers a question through the knowledge agent', async () => {
  const { page, context, errors } = await draftPage(browser, server, {
    overrides: { quamor_status: { args: {} } },
    storage: { 'vexa.sidebar.collapsed': '0', 'vexa.vevevo.paused': '1' },
  });
  await page.getByTestId('home-sidebar').locator('.home-row.biome', { hasText: 'Alpha lab' }).click();
  const galaxy = page.getByTestId('brain-galaxy');
  await explained(page, galaxy, ENGINE_READY_MS);
  const canvas = galaxy.locator('canvas');
  await until(
    async () => (await canvas.getAttribute('aria-label')) === 'Brain galaxy: 5 documents',
    'the galaxy never drew the five documents of the map',
    60000,
  ).catch(async (error) => {
    const calls = await page.evaluate(() => JSON.stringify(window.__vexaCalls.filter((c) => c.cmd === 'quamor_vevevo')));
    throw new Error(`${error.message}: it showed ${await galaxy.innerText()}; calls ${calls}`);
  });
  assert.ok(await page.evaluate(() => window.__vexaCalls.some((c) => c.cmd === 'quamor_vevevo')), 'the map was not read through quamor_vevevo');
  assert.ok((await colours(canvas)) > 3, 'the galaxy canvas is one flat colour');
  // The legend counts the map's documents under their source.
  await galaxy.getByRole('group', { name: 'Sources' }).getByRole('button', { name: /5/ }).waitFor();

  // The bar lights up the titles holding a word, without regard to case.
  const bar = galaxy.getByRole('searchbox', { name: 'Ask the brain…' });
  await bar.fill('plate READS');
  await until(async () => (await galaxy.getByTestId('galaxy-lit').innerText()) === '2 titles', 'the bar did not light up the two plate titles');

  // A draft of the knowledge agent in the biome draws the lab project's galaxy faintly
  // behind its thread until its question is answered.
  await pane(page)
    .getByRole('button', { name: /^Choose an agent:/ })
    .click();
  await page.locator('[role="option"][data-agent="knowledge"]').click();
  const background = pane(page).getByTestId('knowledge-background');
  // The layer takes no room of its own (the thread scrolls over it): attached, not "visible".
  await background.waitFor({ state: 'attached', timeout: 30000 });
  await until(async () => (await colours(background.locator('canvas'))) > 2, 'the knowledge background drew no points', 30000);

  // Asked, the question goes to the knowledge agent; its answer shows under the bar.
  await bar.fill(QUESTION);
  await galaxy.getByRole('button', { name: 'Ask' }).click();
  const answer = galaxy.getByTestId('galaxy-answer');
  await explained(page, galaxy.locator('[data-testid="galaxy-answer"][data-phase="answered"]'), TURN_MS);
  await until(async () => (await answer.innerText()).includes('The plates were read twice.'), 'the answer never showed its first lines', TURN_MS);
  assert.match(await answer.innerText(), /Internal knowledge answered\./);

  // The answering conversation lives in the biome's folder and ran the knowledge agent.
  await answer.getByRole('button', { name: 'Open the conversation' }).click();
  await page.waitForURL(/\/live\/[^/?]+$/, { timeout: 30000 });
  const id = new URL(page.url()).pathname.split('/')[2];
  asked = id;
  const info = await engineJson(app, `/session/${encodeURIComponent(id)}`, alpha.path);
  assert.equal(path.resolve(info.directory), path.resolve(alpha.path), 'the answering conversation is not in the biome folder');
  const rows = await engineTurns(app, id, info.directory);
  const shown = JSON.stringify(rows).slice(0, 1500);
  assert.ok(
    rows.some((m) => m.type === 'user' && m.text === QUESTION),
    `the engine kept no question: ${shown}`,
  );
  assert.equal(rows.find((m) => m.type === 'assistant')?.agent, 'knowledge', `the question was not answered by the knowledge agent: ${shown}`);

  // The lab answer offers its galaxy: the question view opens beside the thread.
  const open = pane(page).getByRole('button', { name: 'Open Vevevo' });
  await explained(page, open, TURN_MS);
  await open.click();
  const view = page.getByTestId('galaxy-question');
  await explained(page, view);
  assert.equal(await view.getByRole('heading').getAttribute('title'), QUESTION);
  assert.equal(await view.getByTestId('galaxy-question-read').innerText(), '0 files read');
  await until(async () => (await colours(view.locator('canvas'))) > 2, 'the question view drew no points', 30000);
  await view.getByRole('button', { name: 'Close Vevevo' }).click();
  await view.waitFor({ state: 'detached' });
  assert.deepEqual(errors, []);
  await context.close();
});

const { pageShows, drawnScreenshot } = windowDriver(() => app);

// The same views in the real WebKitGTK window, each kept as a screenshot (WINDOW_SHOT_DIR)
// for a person to look at: the biome's galaxy with its controls, then the question view.
test('the brain galaxy and the question view draw in the real window', async () => {
  assert.ok(asked, 'the first test left no conversation to open');
  await until(() => readDebugLog(app).includes('interface interactive'), 'the main layout never showed', 90000);
  await app.evaluate(`localStorage.setItem('vexa.onboarding.tour.v1', '1'); localStorage.setItem('vexa.sidebar.collapsed', '0'); return true;`);
  // The window's page can have read the project list before the test downloaded Alpha (no
  // page of the window asked for that download, so none was told it ended): the Biomes
  // screen, loaded afresh, reads the list again.
  await app.evaluate(`location.assign('/projects'); return true;`);
  await pageShows(
    `if (location.pathname !== '/projects') return false;
     const row = [...document.querySelectorAll('[data-testid="home-sidebar"] .home-row.biome')].find((r) => r.textContent.includes('Alpha lab'));
     if (!row) return false;
     row.click();
     return true;`,
    'the biome row of Alpha lab',
    90000,
  );
  await pageShows(
    `return document.querySelector('[data-testid="brain-galaxy"] canvas')?.getAttribute('aria-label') === 'Brain galaxy: 5 documents';`,
    'the brain galaxy with its five documents',
    90000,
  );
  // The welcome tour of a first start steps aside.
  await app.evaluate(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Later')?.click(); return true;`);
  await pageShows(
    `const c = document.querySelector('[data-testid="brain-galaxy"] canvas');
     const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
     const seen = new Set();
     for (let i = 0; i < data.length; i += 4 * 7) seen.add(data[i] + ',' + data[i + 1] + ',' + data[i + 2]);
     return seen.size > 3;`,
    'stars on the brain galaxy canvas',
    30000,
  );
  await drawnScreenshot('quamor-brain-galaxy', 'the brain galaxy');

  await app.evaluate(`location.assign(${JSON.stringify(`/live/${asked}`)}); return true;`);
  await pageShows(
    `const b = [...document.querySelectorAll('[data-testid="conversation-pane"] button')].find((x) => x.textContent === 'Open Vevevo');
     if (!b) return false;
     b.click();
     return true;`,
    'the conversation with its "Open Vevevo" button',
    90000,
  );
  await pageShows(
    `const c = document.querySelector('[data-testid="galaxy-question"] canvas');
     return !!c && c.width > 0 && document.querySelector('[data-testid="galaxy-question-read"]')?.textContent === '0 files read';`,
    'the question view',
    60000,
  );
  await drawnScreenshot('quamor-galaxy-question', 'the question view');
});
