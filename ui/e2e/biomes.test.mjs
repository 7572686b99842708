// The Biomes screen and a biome's page in Chromium against the real executable, the real
// engine (answered by the scripted fake model) and the shared fake cloud. The account is
// signed in with cloud history on, so a biome created now is linked to a lab project of the
// fake; a biome made before the sign-in stays local, and a folder imported in place stays
// where it is. No command on these roads is faked.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { signInThroughCommands, startCloudRig } from './cloud-helpers.mjs';
import { openPage, until } from './harness.mjs';
import { ENGINE_READY_MS } from './pane.mjs';

let rig;
let cloud;
let model;
let app;
let server;
let browser;
let outside;
let scratch;
let linked;
let field;

// The real account status reaches the page: the biome page needs to know that cloud
// history is on.
const REAL_STATUS = { quamor_status: { args: {} } };

before(async () => {
  rig = await startCloudRig({ model: true });
  ({ cloud, model, app, server, browser } = rig);
  // Made before the sign-in: this biome stays on this computer.
  scratch = await app.answer('create_project', { name: 'Scratch' });
  outside = mkdtempSync(path.join(tmpdir(), 'biome-outside-'));
  mkdirSync(path.join(outside, 'Field notes'));
  writeFileSync(path.join(outside, 'Field notes', 'site.csv'), 'site,depth\nA,3\n');
  field = await app.answer('import_project', { path: path.join(outside, 'Field notes'), mode: 'in-place' });
  await signInThroughCommands(app, cloud, { lab_name: 'Fake Lab E2E', cloud_history_enabled: true });
  linked = await app.answer('create_project', { name: 'Assays' });
  assert.ok(linked.webWorkspaceId, `the biome made while signed in was not linked: ${JSON.stringify(linked)}`);
});
after(async () => {
  await rig?.stop();
  if (outside) rmSync(outside, { recursive: true, force: true });
});

// The local biome made before the sign-in makes every page ask once whether to send it to
// the lab's cloud; these tests keep it local.
async function openScreen() {
  const opened = await openPage(browser, server, { path: '/projects', overrides: REAL_STATUS });
  const consent = opened.page.getByRole('dialog', { name: "Send your biomes to your lab's Cloud?" });
  await consent.waitFor({ timeout: 30000 });
  await consent.getByRole('button', { name: 'Later' }).click();
  await consent.waitFor({ state: 'detached' });
  return opened;
}

const openButton = (page, project) => page.getByTestId(`biome-row-${project.id}`).locator('.biomes-open');

const projectNamed = async (name) => (await app.answer('list_projects')).find((p) => p.name === name);

test('the Biomes screen searches, pins, renames and opens a biome', async () => {
  const { page, context, errors } = await openScreen();
  const screen = page.locator('[data-screen="projects"]');
  await screen.getByRole('heading', { name: 'Biomes' }).waitFor();
  for (const p of [linked, scratch, field]) await openButton(page, p).waitFor();
  // The newest biome comes first; the imported one carries its badge.
  assert.equal(await screen.locator('.biomes-row').first().locator('.biomes-title').innerText(), 'Assays');
  await page.getByTestId(`biome-row-${field.id}`).getByText('imported').waitFor();
  assert.equal(await page.getByTestId(`biome-row-${field.id}`).locator('.biomes-folder').innerText(), 'Field notes');

  const search = screen.getByRole('searchbox', { name: 'Search biomes' });
  await search.fill('  FIELD ');
  await until(async () => (await screen.locator('.biomes-row').count()) === 1, 'the search kept other biomes');
  await search.fill('nothing like it');
  await screen.getByText('No biomes match.').waitFor();
  await search.fill('');

  // Pin: the backend keeps it.
  const row = page.getByTestId(`biome-row-${scratch.id}`);
  await row.hover();
  await row.getByRole('button', { name: 'Pin' }).click();
  await row.getByRole('button', { name: 'Unpin' }).waitFor();
  await until(async () => (await projectNamed('Scratch'))?.pinned === true, 'the pin never reached the registry');

  // Rename: Escape keeps the name; Enter renames the biome and its folder.
  await row.getByRole('button', { name: 'Rename' }).click();
  await row.getByRole('textbox', { name: 'Rename' }).fill('Ignored');
  await row.getByRole('textbox', { name: 'Rename' }).press('Escape');
  await row.getByRole('button', { name: 'Scratch', exact: true }).waitFor();
  assert.equal((await projectNamed('Scratch'))?.name, 'Scratch');
  await row.hover();
  await row.getByRole('button', { name: 'Rename' }).click();
  await row.getByRole('textbox', { name: 'Rename' }).fill('Scratch pad');
  await row.getByRole('textbox', { name: 'Rename' }).press('Enter');
  await row.getByRole('button', { name: 'Scratch pad', exact: true }).waitFor({ timeout: 30000 });
  const renamed = await until(() => projectNamed('Scratch pad'), 'the registry never held the new name', 30000);
  // The folder takes the new name in its file-name form.
  assert.equal(path.basename(renamed.path), 'Scratch-pad');
  assert.ok(existsSync(renamed.path), 'the renamed folder is missing');
  assert.ok(!existsSync(scratch.path), 'the old folder is still there');

  // A name opens the biome's page below a new draft on the Live screen.
  await openButton(page, field).click();
  await page.waitForURL(/\/live/);
  const biomePage = page.getByTestId('biome-page');
  await biomePage.waitFor({ timeout: ENGINE_READY_MS });
  assert.equal(await biomePage.getAttribute('data-biome'), field.id);
  await biomePage.getByRole('tablist', { name: 'Field notes' }).waitFor();
  assert.deepEqual(errors, []);
  await context.close();
});

async function openBiomePage(project) {
  const opened = await openScreen();
  await openButton(opened.page, project).click();
  const biomePage = opened.page.getByTestId('biome-page');
  await biomePage.waitFor({ timeout: ENGINE_READY_MS });
  return { ...opened, biomePage };
}

test('a linked biome lists its members, invites one, and offers only removal to a non-member', async () => {
  const { page, context, errors, biomePage } = await openBiomePage(linked);
  await biomePage.getByRole('tab', { name: 'Settings' }).click();
  const settings = page.getByTestId('biome-settings');
  await settings.getByText("This biome is in your lab's Cloud.").waitFor();
  // The fake answers the admin role: the invitation form is offered.
  await settings.getByRole('textbox', { name: 'Email address' }).fill('  zoe@lab.example ');
  await settings.getByRole('combobox', { name: 'Role', exact: true }).selectOption('viewer');
  await settings.getByRole('button', { name: 'Invite' }).click();
  await settings.getByRole('combobox', { name: 'Role for zoe@lab.example' }).waitFor({ timeout: 30000 });
  assert.equal(await settings.getByRole('textbox', { name: 'Email address' }).inputValue(), '');
  const invited = (await cloud.requests()).find((r) => r.method === 'POST' && r.target.endsWith('/members'));
  assert.deepEqual(JSON.parse(invited.body), { email: 'zoe@lab.example', role: 'viewer' });
  // The brain switch belongs to the admin of a linked biome.
  await settings.getByRole('switch', { name: 'Brain: Off' }).waitFor();
  assert.equal(await settings.getByRole('switch', { name: 'Brain: Off' }).isEnabled(), true);
  // The fake names no user id, so this account is not among the members: it may only take
  // its copy off this computer.
  await page.getByTestId('biome-danger').getByRole('button', { name: 'Remove from this computer' }).waitFor();
  // The remembered tab comes back on the next page.
  await biomePage.getByRole('tab', { name: 'Conversations' }).click();
  await biomePage.getByText('No conversation in this folder yet.').waitFor();
  assert.deepEqual(errors, []);
  await context.close();
});

test('deleting an in-place biome asks for its name and leaves its folder where it is', async () => {
  const { page, context, errors, biomePage } = await openBiomePage(field);
  // An unlinked biome asks the cloud nothing.
  const before = (await cloud.requests()).length;
  await biomePage.getByRole('tab', { name: 'Settings' }).click();
  const settings = page.getByTestId('biome-settings');
  await settings.getByText('This biome stays on this computer: it opens its folder where it is, without a copy in Quamor.').waitFor();
  await page.getByTestId('biome-danger-button').click();
  const dialog = page.getByRole('alertdialog', { name: 'Delete “Field notes”?' });
  await dialog.getByText(`Its conversations in Quamor will be erased. Its folder stays where it is: ${field.path}`).waitFor();
  const confirm = dialog.getByTestId('biome-confirm');
  await dialog.getByTestId('biome-confirm-field').fill('Field note');
  assert.equal(await confirm.isEnabled(), false);
  await dialog.getByTestId('biome-confirm-field').fill('  Field notes ');
  await confirm.click();
  await until(async () => !(await projectNamed('Field notes')), 'the biome was never deleted', 30000);
  assert.ok(existsSync(path.join(outside, 'Field notes', 'site.csv')), 'the outside folder went with the biome');
  const asked = (await cloud.requests()).slice(before).filter((r) => r.method === 'GET' && /\/(members|brain)(\?|$)/.test(r.target));
  assert.deepEqual(asked, [], 'the page of an unlinked biome asked the cloud');
  assert.deepEqual(errors, []);
  await context.close();
});
