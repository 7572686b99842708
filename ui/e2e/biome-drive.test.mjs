// The Google Drive folder chooser of a biome's Sources tab in Chromium against the real
// executable, whose Drive reader talks to the fake Google APIs (tests/fake_google) over
// loopback: the chooser lists a folder's subfolders, opens one, goes back up and links the
// folder it stands in. No command on this road is faked.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startCloudRig, startFakeGoogle } from './cloud-helpers.mjs';
import { openPage, until } from './harness.mjs';
import { ENGINE_READY_MS } from './pane.mjs';

const TOKEN = 'drive-e2e-token';
const FOLDER = 'application/vnd.google-apps.folder';
let google;
let rig;
let biome;

// My Drive holds two folders and a file; "Lab data" holds two folders; "Plates" is empty;
// one folder is shared with the person.
const files = [
  { id: 'labdata01', name: 'Lab data', mimeType: FOLDER, parents: ['root'] },
  { id: 'protocols01', name: 'Protocols', mimeType: FOLDER, parents: ['root'] },
  { id: 'notes01', name: 'notes.txt', mimeType: 'text/plain', parents: ['root'] },
  { id: 'plates01', name: 'Plates', mimeType: FOLDER, parents: ['labdata01'] },
  { id: 'imaging01', name: 'Imaging', mimeType: FOLDER, parents: ['labdata01'] },
  { id: 'partner01', name: 'Partner lab', mimeType: FOLDER, sharedWithMe: true },
];

before(async () => {
  google = await startFakeGoogle();
  for (const file of files) await google.control('POST', '/file', { id: file.id, metadata: file });
  rig = await startCloudRig({ env: google.env(TOKEN), signIn: { lab_name: 'Fake Lab E2E', cloud_history_enabled: true } });
  biome = await rig.app.answer('create_project', { name: 'Plate reader' });
});
after(async () => {
  await rig?.stop();
  google?.stop();
});

test('the Drive chooser browses folders down and up and links the chosen one', async () => {
  const { page, context, errors } = await openPage(rig.browser, rig.server, { path: '/projects', overrides: { quamor_status: { args: {} } } });
  await page.getByTestId(`biome-row-${biome.id}`).locator('.biomes-open').click();
  const biomePage = page.getByTestId('biome-page');
  await biomePage.waitFor({ timeout: ENGINE_READY_MS });
  await biomePage.getByRole('tab', { name: 'Sources' }).click();
  const sources = page.getByTestId('biome-sources');
  await sources.getByRole('button', { name: 'Add sources' }).click();
  await sources.getByRole('menuitem', { name: 'Google Drive…' }).click();
  const chooser = page.getByRole('dialog', { name: 'Choose a Google Drive folder' });
  const list = chooser.locator('.biome-choices');
  const rows = async () => (await list.getByRole('button').allTextContents()).map((t) => t.trim());
  const showing = async (where, expected) => {
    await chooser.getByText(where, { exact: true }).waitFor({ timeout: 30000 });
    await until(async () => JSON.stringify(await rows()) === JSON.stringify(expected), `${where} did not list ${JSON.stringify(expected)}`, 30000).catch(
      async (error) => {
        throw new Error(`${error.message}; it listed ${JSON.stringify(await rows())}`);
      },
    );
  };

  // The top: the shared row first, then My Drive's folders (its file left out).
  await showing('Google Drive', ['Shared with me', 'Lab data', 'Protocols']);
  assert.equal(await chooser.getByRole('button', { name: 'Add this folder' }).isDisabled(), true);
  await list.getByRole('button', { name: 'Lab data' }).click();
  await showing('Google Drive / Lab data', ['Imaging', 'Plates']);
  await list.getByRole('button', { name: 'Plates' }).click();
  await chooser.getByText('No folders here.').waitFor({ timeout: 30000 });
  await chooser.getByText('Google Drive / Lab data / Plates', { exact: true }).waitFor();
  await chooser.getByRole('button', { name: 'Back' }).click();
  await showing('Google Drive / Lab data', ['Imaging', 'Plates']);
  await chooser.getByRole('button', { name: 'Back' }).click();
  await showing('Google Drive', ['Shared with me', 'Lab data', 'Protocols']);
  await list.getByRole('button', { name: 'Shared with me' }).click();
  await showing('Google Drive / Shared with me', ['Partner lab']);
  await chooser.getByRole('button', { name: 'Back' }).click();
  await list.getByRole('button', { name: 'Lab data' }).click();
  await showing('Google Drive / Lab data', ['Imaging', 'Plates']);
  await chooser.getByRole('button', { name: 'Add this folder' }).click();
  await chooser.waitFor({ state: 'detached' });

  // The folder it stood in is linked, and every listing went to Google with the token.
  const linked = await until(
    async () => (await rig.app.answer('biome_sources', { projectId: biome.id })).find((s) => s.kind === 'google-drive'),
    'the chosen Drive folder was not linked within 30 seconds',
    30000,
  );
  assert.equal(linked.name, 'Lab data');
  assert.equal(JSON.stringify(linked).includes('labdata01'), true, `linked ${JSON.stringify(linked)}`);
  await sources.getByRole('region', { name: 'Lab data' }).waitFor({ timeout: 30000 });
  const asked = (await google.control('GET', '/requests')).filter((r) => r.url.startsWith('/drive/v3/files?'));
  const queries = asked.map((r) => new URLSearchParams(r.url.slice(r.url.indexOf('?') + 1)).get('q'));
  for (const parent of ['root', 'labdata01', 'plates01'])
    assert.ok(queries.includes(`'${parent}' in parents and trashed = false`), `no listing of ${parent}: ${JSON.stringify(queries)}`);
  assert.ok(
    queries.some((q) => q.startsWith('sharedWithMe = true')),
    `no listing of the shared folders: ${JSON.stringify(queries)}`,
  );
  assert.ok(
    asked.every((r) => r.authorization === `Bearer ${TOKEN}`),
    `a listing went without the token: ${JSON.stringify(asked.map((r) => r.authorization))}`,
  );
  assert.deepEqual(errors, []);
  await context.close();
});
