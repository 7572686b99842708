// The help drawer, the guided tour and the activity popover in Chromium against the real
// backend, through the test bridge (HOME in a temporary folder, no agent engine running).
// Run: xvfb-run -a npm run e2e (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { builtInterface, launchBrowser, openPage, quamorStatus, startApp, startServer, until } from './harness.mjs';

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

describe('help', () => {
  test('without a ready model the drawer says so and offers the tour, which closes for good', async () => {
    // The tour has not been seen on this page (the harness marks it seen by default).
    const { page, context, errors } = await openPage(browser, server, { path: '/settings', storage: { 'vexa.onboarding.tour.v1': '' } });
    await page.getByTestId('main-layout').waitFor();
    await page.getByTestId('rail-help').click();
    const drawer = page.getByRole('complementary', { name: 'Help' });
    await drawer.getByText('Help is not available right now: no model is ready.').waitFor({ timeout: 10000 });
    await drawer.getByRole('button', { name: 'Take the guided tour' }).click();
    await page.getByRole('heading', { name: 'Welcome to Quamor' }).waitFor({ timeout: 5000 });
    assert.equal(await drawer.count(), 0);
    assert.equal(new URL(page.url()).pathname, '/live');
    await page.getByRole('button', { name: 'Start' }).click();
    await page.getByText('Step 1 of 4').waitFor();
    await page.keyboard.press('Escape');
    await page.getByText('Step 1 of 4').waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => localStorage.getItem('vexa.onboarding.tour.v1')), '1');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the tour starts by itself on a first visit and shows each control it names; Settings replays it', async () => {
    const { page, context, errors } = await openPage(browser, server, { path: '/live', storage: { 'vexa.onboarding.tour.v1': '' } });
    // Nobody asks for it: the composer's anchor appearing is what starts it.
    await page.getByRole('heading', { name: 'Welcome to Quamor' }).waitFor({ timeout: 10000 });
    await page.getByRole('button', { name: 'Start' }).click();
    for (const [step, anchor] of [
      [1, 'composer-input'],
      [2, 'composer-attach'],
      [3, 'sidebar'],
    ]) {
      await page.getByText(`Step ${step} of 4`).waitFor();
      // The hole is drawn around the named control, not over a dimmed window.
      await page.locator('.tour-hole').waitFor({ timeout: 5000 });
      // The tour measures its control again three times a second, so a control that moves
      // (the composer's row filling in as the engine connects) is outlined again shortly.
      let seen = null;
      await until(
        async () => {
          const [hole, control] = await Promise.all([page.locator('.tour-hole').boundingBox(), page.locator(`[data-tour="${anchor}"]`).first().boundingBox()]);
          seen = { hole, control };
          return !!hole && !!control && Math.abs(hole.x + 4 - control.x) < 2 && Math.abs(hole.y + 4 - control.y) < 2;
        },
        `step ${step} never outlined ${anchor}`,
        5000,
      ).catch((error) => assert.fail(`${error.message}: ${JSON.stringify(seen)}`));
      await page.getByRole('button', { name: 'Next' }).click();
    }
    await page.getByText('Step 4 of 4').waitFor();
    await page.getByRole('button', { name: 'Done' }).click();
    await page.getByText('Step 4 of 4').waitFor({ state: 'detached' });

    await page.getByTestId('rail-settings').click();
    await page.locator('[data-tour="tour-replay"]').click();
    await page.getByRole('heading', { name: 'Welcome to Quamor' }).waitFor({ timeout: 5000 });
    assert.equal(new URL(page.url()).pathname, '/live');
    await page.getByRole('button', { name: 'Later' }).click();
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('activity', () => {
  test('the popover shows this computer from the real backend, with no keep-awake line', async () => {
    const { page, context, errors } = await openPage(browser, server, { path: '/settings' });
    await page.getByTestId('main-layout').waitFor();
    await page.getByTestId('rail-activity').click();
    const popover = page.getByRole('dialog', { name: 'Activity' });
    await popover.getByText('This computer').waitFor();
    // The real resources arrive: memory in MB or GB and a process count.
    const resources = popover.getByRole('button', { name: /Resources/ });
    await resources.getByText(/\d+ (MB|GB) · \d+ process/).waitFor({ timeout: 10000 });
    assert.equal(await popover.getByText('Keep awake').count(), 0);
    await resources.click();
    await popover.getByText('This app and everything it started.').waitFor();
    await popover.getByText('Workbench').waitFor();
    await popover.getByRole('button', { name: /Back/ }).click();
    await popover.getByRole('button', { name: /Hosts/ }).click();
    await popover.getByText('No machines in your ~/.ssh/config.').waitFor();
    const calls = await page.evaluate(() => window.__vexaCalls.map((c) => c.cmd));
    for (const cmd of ['system_resources', 'list_ssh_hosts', 'ssh_sessions']) assert.ok(calls.includes(cmd), cmd);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('home sidebar', () => {
  // Opening a biome switches the real backend's workspace to its folder: keep them in the
  // test's own home.
  const projects = () => [
    { id: 'p-copy', name: 'Assays', path: `${app.root}/home/biomes/assays`, createdAt: 2, imported: false, pinned: false },
    {
      id: 'p-here',
      name: 'Field site',
      path: `${app.root}/home/biomes/field`,
      importMode: 'in-place',
      imported: true,
      importedFrom: '/data/field',
      createdAt: 1,
      pinned: false,
    },
  ];
  // The backend's refusal while the cloud switch is off.
  const REFUSED = 'Quamor Cloud is disabled.';

  test('biome menus take the folder action the biome needs, tabs are remembered, and a download the backend refuses says so', async () => {
    const { page, context, errors } = await openPage(browser, server, {
      path: '/live',
      overrides: {
        list_projects: { ok: projects() },
        quamor_status: { ok: quamorStatus({ signedIn: true, labName: 'Lab', role: 'admin' }) },
        open_project_folder: { ok: null },
        quamor_lab_projects: { ok: { projects: [{ desktopBiome: false, id: 'ws-1', name: 'Field notes' }], activeProjectId: null } },
        quamor_web_download: { error: REFUSED },
      },
    });
    const sidebar = page.getByTestId('home-sidebar');
    await sidebar.getByText('Assays').waitFor({ timeout: 10000 });

    const menuOf = async (name) => {
      await sidebar.getByText(name, { exact: true }).click({ button: 'right' });
      const menu = page.getByRole('menu', { name: 'Biome actions' });
      await menu.waitFor();
      return menu;
    };
    let menu = await menuOf('Assays');
    assert.deepEqual(await menu.getByRole('menuitem').allInnerTexts(), ['New session', 'Rename', 'Export…', 'Pin']);
    await menu.getByRole('menuitem', { name: 'Export…' }).click();
    menu = await menuOf('Field site');
    assert.deepEqual(await menu.getByRole('menuitem').allInnerTexts(), ['New session', 'Rename', 'Open folder', 'Pin']);
    await menu.getByRole('menuitem', { name: 'Open folder' }).click();
    const folderCalls = await page.evaluate(() => window.__vexaCalls.filter((c) => c.cmd === 'open_project_folder').map((c) => c.args.id));
    assert.deepEqual(folderCalls, ['p-copy', 'p-here']);

    // The tab chosen from the unfolded list is the one marked the next time it unfolds.
    const row = sidebar.locator('.home-row.biome', { hasText: 'Assays' });
    await row.getByRole('button', { expanded: false }).click();
    await sidebar.getByRole('button', { name: 'Brain' }).click();
    await sidebar.getByRole('button', { name: 'Brain' }).and(page.locator('[aria-current="page"]')).waitFor();

    await sidebar.getByRole('button', { name: 'New biome' }).click();
    await page.getByRole('menuitem', { name: 'From the Quamor web app…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Workspaces in the Quamor web app' });
    await dialog.getByRole('button', { name: 'Download Field notes' }).click();
    await dialog.getByText(`The download failed: ${REFUSED}`).waitFor();
    await dialog.getByRole('button', { name: 'Close' }).click();
    await sidebar.getByText('Assays').waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('read-only access', () => {
  test('a read-only gateway token hides New, disables the biome changes and closes the help drawer', async () => {
    const context = await browser.newContext();
    await context.addInitScript(() => {
      window.__TW_WEB__ = true;
      localStorage.setItem('tw_gateway_token', 'tok');
      localStorage.setItem('vexa.onboarding.tour.v1', '1');
    });
    // The gateway, as the page sees it: a read-only token, one biome, nothing else served.
    await context.route(/\/(v1|api)\//, (route) => {
      const { pathname } = new URL(route.request().url());
      if (pathname === '/v1/whoami') return route.fulfill({ json: { mode: 'read-only', directory: '/w' } });
      if (pathname === '/v1/projects') return route.fulfill({ json: [{ id: 'p1', name: 'Assays', path: '/w/assays' }] });
      return route.fulfill({ status: 404, json: { error: 'not served here' } });
    });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    await page.goto(`${server.url}/live`);
    const sidebar = page.getByTestId('home-sidebar');
    await sidebar.getByText('Assays').click({ button: 'right' });
    const menu = page.getByRole('menu', { name: 'Biome actions' });
    assert.equal(await menu.getByRole('menuitem', { name: 'New session' }).isDisabled(), true);
    assert.equal(await menu.getByRole('menuitem', { name: 'Pin' }).isDisabled(), true);
    assert.equal(await menu.getByRole('menuitem', { name: 'Rename' }).count(), 0);
    await page.keyboard.press('Escape');
    assert.equal(await sidebar.getByRole('button', { name: /^\+ New/ }).count(), 0);
    assert.equal(await sidebar.getByRole('button', { name: 'New session in Assays' }).count(), 0);
    await page.getByTestId('rail-help').click();
    await page.getByRole('complementary', { name: 'Help' }).getByText('Help is not available with read-only access.').waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});
