// A biome's Sources tab in Chromium against the real executable and the shared fake cloud:
// a connected service linked to a biome is listed, unfolded across two pages of its
// listing, one of its documents is read into the brain, and the source is unlinked again.
// No command on these roads is faked; the fake cloud answers the service listing and the
// brain.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startCloudRig } from './cloud-helpers.mjs';
import { openPage, until } from './harness.mjs';
import { ENGINE_READY_MS } from './pane.mjs';

let rig;
let cloud;
let app;
let server;
let browser;
let biome;

const REAL_STATUS = { quamor_status: { args: {} } };
const mail = { kind: 'service', service: 'gmail', name: 'Mail' };

before(async () => {
  rig = await startCloudRig({ signIn: { lab_name: 'Fake Lab E2E', cloud_history_enabled: true } });
  ({ cloud, app, server, browser } = rig);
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
});
after(() => rig?.stop());

// The biome's page, opened from the Biomes screen, on one of its tabs.
async function openTab(name) {
  const composio = async () =>
    (await cloud.requests()).filter((r) => r.method === 'POST' && r.target === '/api/desktop/lab/composio').map((r) => JSON.parse(r.body).action);
  const before = (await composio()).length;
  const opened = await openPage(browser, server, { path: '/projects', overrides: REAL_STATUS });
  await opened.page.getByTestId(`biome-row-${biome.id}`).locator('.biomes-open').click();
  const biomePage = opened.page.getByTestId('biome-page');
  await biomePage.waitFor({ timeout: ENGINE_READY_MS });
  await biomePage.getByRole('tab', { name }).click();
  // The Sources tab asks for the connected services and the Notion workspaces once it
  // opens; a test that scripts the fake's next answers waits for those two questions first.
  if (name === 'Sources') {
    await until(
      async () => {
        const asked = (await composio()).slice(before);
        return asked.includes('services') && asked.includes('notionWorkspaces');
      },
      'the Sources tab did not ask for the connected services within 30 seconds',
      30000,
    );
  }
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

test('the Brain tab switches a linked source’s documents and saves them as a reading or a removal', async () => {
  await app.answer('change_biome_source', { projectId: biome.id, source: mail, add: true });
  const brain = `/api/desktop/lab/projects/${biome.webWorkspaceId}/brain`;
  const brainAnswer = (documents) =>
    cloud.control('POST', '/script', { method: 'GET', path: brain, answer: { status: 200, body: { enabled: true, role: 'editor', documents } } });
  const posted = async () => (await cloud.requests()).filter((r) => r.method === 'POST' && r.target === brain).map((r) => JSON.parse(r.body));
  const before = (await posted()).length;

  // Not in the brain yet: switching the service's document on and saving reads it.
  await brainAnswer([]);
  let opened = await openTab('Brain');
  let section = opened.page.getByTestId('brain-source-service:gmail');
  await section.getByRole('checkbox', { name: 'Notes' }).check({ timeout: 30000 });
  await opened.page.getByTestId('biome-brain-pending').getByText('1 to add').waitFor();
  await opened.page.getByRole('button', { name: 'Save changes' }).click();
  await until(
    async () => (await posted()).slice(before).some((b) => b.action === 'addService' && b.service === 'gmail' && b.id === 'e1'),
    'the switched document never reached the brain within 60 seconds',
    60000,
  );
  assert.deepEqual(opened.errors, []);
  await opened.context.close();

  // In the brain: switching it off and saving removes it by its source id.
  await brainAnswer([{ origin: 'service:gmail', id: 'd1', sourceId: 'e1', title: 'Notes', inBrain: true, state: 'ready' }]);
  opened = await openTab('Brain');
  section = opened.page.getByTestId('brain-source-service:gmail');
  const box = section.getByRole('checkbox', { name: 'Notes' });
  await opened.page.waitForFunction(
    () => document.querySelector('[data-testid="brain-source-service:gmail"] input[aria-label="Notes"]')?.checked === true,
    null,
    { timeout: 30000 },
  );
  await box.uncheck();
  await opened.page.getByRole('button', { name: 'Save changes' }).click();
  await until(
    async () => (await posted()).some((b) => b.action === 'removeSource' && b.source === 'service:gmail' && JSON.stringify(b.ids) === '["e1"]'),
    'the removal never reached the brain within 60 seconds',
    60000,
  );
  await opened.page.getByTestId('biome-brain-pending').waitFor({ state: 'detached', timeout: 30000 });
  assert.deepEqual(opened.errors, []);
  await opened.context.close();
  await brainAnswer([]);
  await app.answer('change_biome_source', { projectId: biome.id, source: mail, add: false });
});

test('the Files tree creates, renames, moves by dragging, trashes and imports a system drop', async () => {
  const root = biome.path;
  fs.mkdirSync(path.join(root, 'raw', '2024'), { recursive: true });
  fs.writeFileSync(path.join(root, 'raw', 'a.csv'), 'x,y\n1,2\n');
  fs.writeFileSync(path.join(root, 'notes.md'), '# Notes\n');
  const { page, context, errors } = await openTab('Sources');
  const tree = page.getByTestId('biome-files');
  const item = (name) => tree.getByRole('treeitem', { name: new RegExp(`^[▸▾·] ${name}`) }).first();
  const row = (name) => item(name).locator('> .biome-tree-row');
  await item('notes.md').waitFor({ timeout: 30000 });
  // The biome's own service folders are left out of the tree.
  assert.equal(await tree.getByText('.quamor').count(), 0);

  await tree.getByRole('button', { name: 'New folder' }).click();
  const named = page.getByRole('dialog', { name: 'Folder name' });
  await named.getByRole('textbox').fill('plots');
  await named.getByRole('button', { name: 'Create' }).click();
  await item('plots').waitFor({ timeout: 30000 });
  assert.ok(fs.statSync(path.join(root, 'plots')).isDirectory());

  // A name with a slash is refused and changes nothing; a plain one renames.
  const rename = async (name, to) => {
    await row(name)
      .getByRole('button', { name: `Actions for ${name}` })
      .click();
    await page.getByRole('menuitem', { name: 'Rename…' }).click();
    const dialog = page.getByRole('dialog', { name: `Rename “${name}”` });
    await dialog.getByRole('textbox').fill(to);
    await dialog.getByRole('button', { name: 'Rename' }).click();
    return dialog;
  };
  const refused = await rename('notes.md', 'a/b');
  await page.getByText('A name cannot contain / or \\.').waitFor({ timeout: 10000 });
  await refused.getByRole('button', { name: 'Cancel' }).click();
  assert.deepEqual(
    fs
      .readdirSync(root)
      .filter((n) => !n.startsWith('.'))
      .sort(),
    ['notes.md', 'plots', 'raw'],
  );
  await rename('notes.md', 'log.md');
  await item('log.md').waitFor({ timeout: 30000 });
  assert.ok(fs.existsSync(path.join(root, 'log.md')));

  // Dragging a folder onto its own subfolder highlights nothing and moves nothing.
  const drag = async (name, onto, release) => {
    const from = await row(name).locator('.biome-tree-name').boundingBox();
    const to = await row(onto).locator('.biome-tree-name').boundingBox();
    await page.mouse.move(from.x + 10, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + 30, from.y + from.height / 2 + 4, { steps: 3 });
    await page.mouse.move(to.x + 20, to.y + to.height / 2, { steps: 5 });
    const highlighted = await tree.locator('.drop-target').count();
    await release();
    return highlighted;
  };
  await row('raw').locator('.biome-tree-name').click();
  await item('2024').waitFor({ timeout: 30000 });
  assert.equal(await drag('raw', '2024', () => page.mouse.up()), 0);
  assert.ok(fs.existsSync(path.join(root, 'raw', '2024')));
  // Escape cancels a drag that had a target.
  assert.equal(await drag('log.md', 'raw', () => page.keyboard.press('Escape').then(() => page.mouse.up())), 1);
  assert.ok(fs.existsSync(path.join(root, 'log.md')));
  assert.equal(await drag('log.md', 'raw', () => page.mouse.up()), 1);
  await until(async () => fs.existsSync(path.join(root, 'raw', 'log.md')), 'the dragged file never reached raw/ within 30 seconds', 30000);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('pane-dragging')), false);

  // Deleting puts the folder in the biome's trash.
  await row('plots').getByRole('button', { name: 'Actions for plots' }).click();
  await page.getByRole('menuitem', { name: 'Delete…' }).click();
  await page.getByRole('dialog', { name: 'Delete “plots”?' }).getByRole('button', { name: 'Delete' }).click();
  await item('plots').waitFor({ state: 'detached', timeout: 30000 });
  const trash = path.join(root, '.tepwork', 'biome-trash');
  assert.ok(
    fs.readdirSync(trash).some((bin) => fs.existsSync(path.join(trash, bin, 'plots'))),
    'the folder is not in the biome trash',
  );

  // A file dropped from the system lands in the folder under the drop point.
  const outside = fs.mkdtempSync(path.join(os.tmpdir(), 'drop-'));
  fs.writeFileSync(path.join(outside, 'cast.cnv'), 'depth 12\n');
  const box = await row('raw').boundingBox();
  await page.evaluate(
    ([paths, x, y]) => window.__vexa.emit('window:drag-drop', { paths, position: { x, y } }),
    [[path.join(outside, 'cast.cnv')], box.x + box.width / 2, box.y + box.height / 2],
  );
  await until(async () => fs.existsSync(path.join(root, 'raw', 'cast.cnv')), 'the dropped file never reached raw/ within 30 seconds', 30000);
  await item('cast.cnv').waitFor({ timeout: 30000 });
  fs.rmSync(outside, { recursive: true, force: true });
  assert.deepEqual(errors, []);
  await context.close();
});

test('Notion and a connected service are added from the Add sources menu', async () => {
  for (const source of await app.answer('biome_sources', { projectId: biome.id })) {
    await app.answer('change_biome_source', { projectId: biome.id, source, add: false });
  }
  // One answer serves both questions the tab asks when it opens, Notion's own question...
  const offered = {
    services: [{ service: 'gmail', name: 'Mail', logo: null }],
    workspaces: [{ id: '0123456789abcdef0123456789abcdef', name: 'Lab notes' }],
    pages: [{ id: 'fedcba9876543210fedcba9876543210', parentId: null, title: 'Protocols' }],
  };
  // ...and the fourth, the new Notion source's pages.
  await cloud.control('POST', '/module/composio_next', { answers: [1, 2, 3, 4].map(() => ({ status: 200, body: offered })) });
  const { page, context, errors } = await openTab('Sources');
  const sources = page.getByTestId('biome-sources');
  const menu = async () => {
    await sources.getByRole('button', { name: 'Add sources' }).click();
    return sources.getByRole('menu', { name: 'Add sources' });
  };
  await (await menu()).getByRole('menuitem', { name: 'Mail' }).waitFor({ timeout: 30000 });
  await sources.getByRole('menuitem', { name: 'Notion' }).click();
  const notion = sources.getByRole('region', { name: 'Lab notes' });
  // The new source is unfolded at once: its pages come from the fake's Notion listing.
  await notion
    .getByText('Protocols')
    .waitFor({ timeout: 30000 })
    .catch(async (error) => {
      const asked = (await cloud.requests()).filter((r) => r.target === '/api/desktop/lab/composio').map((r) => r.body);
      throw new Error(
        `${error.message}\nthe tab showed: ${await sources.innerText()}\nconnector requests: ${asked.slice(-6).join(' | ')}\npage errors: ${errors.join(' | ')}`,
      );
    });

  // A connected service is linked at once under its own name and unfolded; a service the
  // account has not connected offers the connection instead of its listing.
  await cloud.control('POST', '/module/composio_next', {
    answers: [{ status: 409, body: { error: { message: 'Gmail is not connected.', code: 'service_not_connected' } } }],
  });
  await (await menu()).getByRole('menuitem', { name: 'Mail' }).click();
  const mailSection = sources.getByRole('region', { name: 'Mail' });
  await mailSection.getByText('Connect Mail to see these documents.').waitFor({ timeout: 30000 });
  await mailSection.getByRole('button', { name: 'Connect Mail' }).click();
  await page.getByText('Connect Mail in the browser, then come back here.').waitFor({ timeout: 30000 });
  const connect = (await cloud.requests())
    .filter((r) => r.target === '/api/desktop/lab/composio')
    .map((r) => JSON.parse(r.body))
    .at(-1);
  assert.deepEqual(connect, { action: 'connect', service: 'gmail' });

  const linked = await app.answer('biome_sources', { projectId: biome.id });
  assert.deepEqual(linked.map((s) => s.kind).sort(), ['notion-brain', 'service']);
  assert.deepEqual(errors, []);
  await context.close();
});

// This build connects no Google account, so the real backend refuses every Drive listing:
// the chooser says so in the backend's own sentence and links nothing.
test('the Google Drive chooser shows the backend’s refusal and links nothing', async () => {
  const before = await app.answer('biome_sources', { projectId: biome.id });
  const refused = await app.invoke('browse_source', { source: null, folder: null, page: null });
  assert.ok('error' in refused, `browse_source answered ${JSON.stringify(refused)}`);
  const sentence = typeof refused.error === 'string' ? refused.error : refused.error.message;
  const { page, context, errors } = await openTab('Sources');
  const sources = page.getByTestId('biome-sources');
  await sources.getByRole('button', { name: 'Add sources' }).click();
  await sources.getByRole('menuitem', { name: 'Google Drive…' }).click();
  const chooser = page.getByRole('dialog', { name: 'Choose a Google Drive folder' });
  await chooser.getByRole('alert').filter({ hasText: sentence }).waitFor({ timeout: 30000 });
  await chooser.getByText('Google Drive', { exact: true }).waitFor();
  assert.equal(await chooser.getByRole('button', { name: 'Add this folder' }).isDisabled(), true);
  await chooser.getByRole('button', { name: 'Cancel' }).click();
  await chooser.waitFor({ state: 'detached' });
  assert.deepEqual(await app.answer('biome_sources', { projectId: biome.id }), before);
  assert.deepEqual(errors, []);
  await context.close();
});
