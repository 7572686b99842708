// One biome shared between two applications on one fake cloud, driven through each one's
// own interface in Chromium: the real executables, the real engine they supervise
// (answered by the scripted fake model) and the shared fake cloud, with no command faked.
// In the first, a project made with the cloud on is linked to a lab project at creation,
// and a conversation finished in its folder is published to the cloud by the page's own
// biome pass. The second holds a biome made before its sign-in, so its page asks for the
// consent to send biomes; once given, the page's pass runs the sync, and the first's
// biome appears in the home sidebar with its files.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { sharedBiome, signInThroughCommands, startFakeCloud, startSecretService } from './cloud-helpers.mjs';
import { builtInterface, launchBrowser, noteRig, openPage, startApp, startModelServer, startServer, until, writeEngineConfig } from './harness.mjs';
import { ENGINE_READY_MS, TURN_MS, explained } from './pane.mjs';

// The real account status reaches the page: the biome passes and the consent gate run
// only for a signed-in account with cloud history on.
const REAL_STATUS = { quamor_status: { args: {} } };

let cloud;
let model;
let browser;
const secrets = [];
const rigs = [];

before(async () => {
  const dist = builtInterface();
  cloud = await startFakeCloud();
  model = await startModelServer();
  for (const lab of ['First', 'Second']) {
    const store = await startSecretService();
    secrets.push(store);
    const app = await startApp({ QUAMOR_BASE_URL: cloud.url, SSL_CERT_FILE: cloud.ca, ...store.env });
    const rig = { app, unnote: noteRig(model, app) };
    rigs.push(rig);
    writeEngineConfig(app.dataDir, model.port);
    // Made before the sign-in, this biome is only on the second computer: its page asks
    // whether to send it.
    if (lab === 'Second') rig.local = await app.answer('create_project', { name: 'Bench notes' });
    await signInThroughCommands(app, cloud, { lab_name: `Lab of the ${lab}`, cloud_history_enabled: true });
    rig.server = await startServer(dist, app);
  }
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  for (const rig of rigs) {
    rig.unnote?.();
    await rig.server?.close();
    await rig.app?.stop();
  }
  await cloud?.stop();
  for (const store of secrets) await store?.stop();
  model?.child.kill('SIGKILL');
});

// Waits for `check` while the window regains focus every 5 s, one of the page's own
// triggers of its cloud passes: a pass that ran while another held the sync (and so did
// nothing) is followed by another.
async function untilNudged(page, check, sentence, ms) {
  let nudged = Date.now();
  return until(
    async () => {
      const found = await check();
      if (!found && Date.now() - nudged > 5000) {
        nudged = Date.now();
        await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      }
      return found;
    },
    sentence,
    ms,
  );
}

// The lines of an application's debug log that name the biome passes or the cloud, and
// its last lines whatever they name.
const biomeLog = (app) => {
  const lines = readFileSync(path.join(app.dataDir, 'debug.log'), 'utf8').split('\n');
  return [...lines.filter((line) => /biome|cloud/i.test(line)).slice(-30), '…the last lines:', ...lines.slice(-25)];
};
const inCloud = async (lab) => cloud.control('POST', '/module/biome_files', { id: lab });
const sidebarRow = (page, name) => page.locator('.home-row.biome', { has: page.locator('.home-title', { hasText: name }) });

test('a conversation published by one page and the consent given in another bring the biome to the second', async () => {
  const [first, second] = rigs;
  await first.app.answer('grant_biome_cloud_consent', {});
  const project = await sharedBiome(first.app, cloud, 'Shared assay');
  const lab = project.webWorkspaceId;
  writeFileSync(path.join(project.path, 'protocol.md'), '# Protocol\nStep one.\n');

  // The first page: a new conversation in the biome from its row in the home sidebar. The
  // turn's end runs the page's biome pass, which sends the files and publishes the thread.
  const one = await openPage(browser, first.server, { path: '/live', overrides: REAL_STATUS });
  const row = sidebarRow(one.page, 'Shared assay');
  await explained(one.page, row, 60000);
  // The row's "+" shows while the pointer is over the row.
  await row.hover();
  await row.getByRole('button', { name: 'New session in Shared assay' }).click();
  // The biome opens in a pane of its own beside the first draft: every step below is
  // taken in the pane of the biome's folder.
  const biomePane = one.page.locator(`[data-testid="conversation-pane"][data-folder="${project.path}"]`);
  const box = biomePane.getByRole('textbox', { name: 'Message' });
  await explained(one.page, box, 30000);
  await explained(one.page, biomePane.locator('textarea:not([disabled])'), ENGINE_READY_MS);
  await box.fill('Plan the assay');
  await explained(one.page, biomePane.locator('button.lc-send:not([disabled])'), TURN_MS);
  await box.press('Enter');
  await explained(one.page, biomePane.getByText('The work is finished.'), TURN_MS);
  const session = await biomePane.getAttribute('data-session');
  assert.match(session ?? '', /^ses_/, 'the pane is bound to the new conversation');
  const published = await untilNudged(
    one.page,
    async () => (await inCloud(lab)).threads?.[session],
    `the page's biome pass did not publish ${session} to the lab project within 90 seconds`,
    90000,
  ).catch(async (error) => {
    throw new Error(
      `${error.message}; the cloud holds threads ${JSON.stringify((await inCloud(lab)).threads)}; the debug log read:\n${biomeLog(first.app).join('\n')}`,
    );
  });
  assert.equal(published.engine, 'opencode');
  assert.ok(JSON.stringify(published.transcript).includes('Plan the assay'), 'the published transcript holds the turn');
  assert.equal((await inCloud(lab)).files['protocol.md'], '# Protocol\nStep one.\n');
  assert.deepEqual(one.errors, []);
  await one.context.close();

  // The second page asks for the consent, naming the biome only this computer holds.
  const two = await openPage(browser, second.server, { path: '/live', overrides: REAL_STATUS });
  const consent = two.page.getByRole('dialog', { name: "Send your biomes to your lab's Cloud?" });
  await explained(two.page, consent, 60000);
  assert.match(await consent.innerText(), /Bench notes/);
  await consent.getByRole('button', { name: 'Send' }).click();
  await consent.waitFor({ state: 'detached', timeout: 30000 });
  // The consent runs the page's passes: the lab's biome is received as a new project and
  // its row appears in the home sidebar.
  const received = sidebarRow(two.page, 'Shared assay');
  await untilNudged(
    two.page,
    async () => (await received.count()) > 0,
    'the biome did not appear in the home sidebar of the second within 120 seconds',
    120000,
  ).catch(async (error) => {
    const projects = (await second.app.answer('list_projects')).map((p) => `${p.name} (${p.webWorkspaceId ?? 'not linked'})`);
    throw new Error(
      `${error.message}; the second lists ${JSON.stringify(projects)}; its debug log read:\n${biomeLog(second.app).join('\n')}\nThe sidebar read:\n${(await two.page.locator('.home-sidebar').innerText()).slice(0, 800)}`,
    );
  });
  const copy = await until(
    async () => (await second.app.answer('list_projects')).find((p) => p.webWorkspaceId === lab),
    'the second application lists no project of the biome',
    30000,
  );
  // The row shows once the biome is received; its files arrive in the same pass.
  const protocol = path.join(copy.path, 'protocol.md');
  await until(
    () => existsSync(protocol) && readFileSync(protocol, 'utf8') === '# Protocol\nStep one.\n',
    `${protocol} did not arrive with the first's text within 60 seconds`,
    60000,
  );
  // The biome made before the sign-in went to the cloud with the consent.
  const local = await until(
    async () => (await second.app.answer('list_projects')).find((p) => p.id === second.local.id && p.webWorkspaceId),
    'the biome made before the sign-in was not sent after the consent',
    60000,
  );
  assert.ok(local.webWorkspaceId);
  assert.deepEqual(two.errors, []);
  await two.context.close();
});
