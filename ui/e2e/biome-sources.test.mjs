// A biome's Sources tab in Chromium against the real executable and the shared fake cloud:
// a connected service linked to a biome is listed, unfolded across two pages of its
// listing, one of its documents is read into the brain, and the source is unlinked again.
// No command on these roads is faked; the fake cloud answers the service listing and the
// brain.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { signInThroughCommands, startFakeCloud, startSecretService } from './cloud-helpers.mjs';
import { builtInterface, launchBrowser, openPage, startApp, startServer, until } from './harness.mjs';
import { ENGINE_READY_MS } from './pane.mjs';

let secrets;
let cloud;
let app;
let server;
let browser;
let biome;

const REAL_STATUS = { quamor_status: { args: {} } };
const mail = { kind: 'service', service: 'gmail', name: 'Mail' };

before(async () => {
  const dist = builtInterface();
  secrets = await startSecretService();
  cloud = await startFakeCloud();
  app = await startApp({ QUAMOR_BASE_URL: cloud.url, SSL_CERT_FILE: cloud.ca, ...secrets.env });
  await signInThroughCommands(app, cloud, { lab_name: 'Fake Lab E2E', cloud_history_enabled: true });
  await app.answer('initialize_library', {});
  // Service listings go through the connected services, a beta feature.
  await app.answer('quamor_connectors', { body: { action: 'beta', enabled: true } });
  const created = await app.answer('create_project', { name: 'Field notes' });
  biome = await until(
    async () => (await app.answer('list_projects')).find((p) => p.id === created.id && p.webWorkspaceId),
    'the new project was not linked to a lab project within 60 seconds',
    60000,
  );
  await app.answer('change_biome_source', { projectId: biome.id, source: mail, add: true });
  server = await startServer(dist, app);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
  await app?.stop();
  await cloud?.stop();
  await secrets?.stop();
});

// The biome's page, opened from the Biomes screen, on one of its tabs.
async function openTab(name) {
  const opened = await openPage(browser, server, { path: '/projects', overrides: REAL_STATUS });
  await opened.page.getByTestId(`biome-row-${biome.id}`).locator('.biomes-open').click();
  const biomePage = opened.page.getByTestId('biome-page');
  await biomePage.waitFor({ timeout: ENGINE_READY_MS });
  await biomePage.getByRole('tab', { name }).click();
  return opened;
}

test('a linked service is listed across its pages, read into the brain and unlinked', async () => {
  const { page, context, errors } = await openTab('Sources');
  const sources = page.getByTestId('biome-sources');
  const section = sources.getByRole('region', { name: 'Mail' });
  await section.waitFor({ timeout: 30000 });

  // Two pages: the first names the next one, the second ends the listing.
  const entry = (id, name) => ({ id, name, folder: false, size: 3, link: null, readable: true });
  await cloud.control('POST', '/module/composio_next', {
    answers: [
      { status: 200, body: { entries: [entry('m1', 'Cruise plan')], next: 'p2' } },
      { status: 200, body: { entries: [entry('m2', 'Station log')], next: null } },
    ],
  });
  await section.getByRole('button', { name: '▸ Mail' }).click();
  await section
    .getByText('Station log')
    .waitFor({ timeout: 30000 })
    .catch(async (error) => {
      const asked = (await cloud.requests()).filter((r) => r.target === '/api/desktop/lab/composio').map((r) => r.body);
      throw new Error(`${error.message}\nthe section showed: ${await section.innerText()}\nconnector requests: ${asked.join(' | ')}`);
    });
  await section.getByText('Cruise plan').waitFor();
  const lists = (await cloud.requests())
    .filter((r) => r.method === 'POST' && r.target === '/api/desktop/lab/composio')
    .map((r) => JSON.parse(r.body))
    .filter((b) => b.action === 'serviceList');
  assert.deepEqual(
    lists.map((b) => b.page ?? null),
    [null, 'p2'],
  );

  const brain = `/api/desktop/lab/projects/${biome.webWorkspaceId}/brain`;
  await cloud.control('POST', '/script', { method: 'GET', path: brain, answer: { status: 200, body: { enabled: true, role: 'editor', documents: [] } } });
  const row = section.locator('.biome-source-row').filter({ hasText: 'Station log' });
  await row.getByRole('button', { name: 'Read into the brain' }).click();
  await page.getByText('“Station log” is being read into the brain.').waitFor({ timeout: 30000 });
  const sent = await until(
    async () => {
      const posted = (await cloud.requests()).filter((r) => r.method === 'POST' && r.target === brain).map((r) => JSON.parse(r.body));
      return posted.length > 0 ? posted : null;
    },
    'the document never reached the brain within 60 seconds',
    60000,
  );
  assert.deepEqual(sent, [{ action: 'addService', service: 'gmail', id: 'm2', name: 'Station log' }]);

  // Unlinking asks first and leaves the tab without the source.
  page.once('dialog', (dialog) => {
    assert.match(dialog.message(), /^Remove “Mail” from the biome\?/);
    void dialog.accept();
  });
  await section.getByRole('button', { name: 'Remove Mail from the biome' }).click();
  await section.waitFor({ state: 'detached', timeout: 30000 });
  assert.deepEqual(await app.answer('biome_sources', { projectId: biome.id }), []);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the Brain tab asks before reading more than 500 service documents, then reads and stops', async () => {
  await app.answer('change_biome_source', { projectId: biome.id, source: mail, add: true });
  const brain = `/api/desktop/lab/projects/${biome.webWorkspaceId}/brain`;
  await cloud.control('POST', '/script', { method: 'GET', path: brain, answer: { status: 200, body: { enabled: true, role: 'editor', documents: [] } } });
  const items = Array.from({ length: 501 }, (_, i) => ({ source: mail, entry: `q${i}`, name: `Message ${i}` }));
  await app.answer('biome_request', { id: biome.id, request: { action: 'brainSourceRead', items } });
  await until(
    async () => (await app.answer('biome_request', { id: biome.id, request: { action: 'brainReading' } }))?.asking?.count === 501,
    'the reading never asked before 501 documents within 60 seconds',
    60000,
  );

  const { page, context, errors } = await openTab('Brain');
  const reading = page.getByTestId('biome-reading');
  await reading.getByText('501 documents from Mail to read. Continue?').waitFor({ timeout: 30000 });
  await reading.getByRole('button', { name: 'Continue' }).click();
  // The reading runs; the polled line moves on from the question.
  await reading.getByText(/^Reading into the brain: \d+ of 501$|^Reading finished\. In the brain: 501\.$/).waitFor({ timeout: 60000 });
  await until(
    async () => (await cloud.requests()).some((r) => r.method === 'POST' && r.target === brain && JSON.parse(r.body).id === 'q0'),
    'no document reached the brain within 60 seconds of Continue',
    60000,
  );
  await reading.getByRole('button', { name: /^(Stop|Close)$/ }).click();
  await reading.waitFor({ state: 'detached', timeout: 30000 });
  assert.equal(await app.answer('biome_request', { id: biome.id, request: { action: 'brainReading' } }), null);
  assert.deepEqual(errors, []);
  await context.close();
});
