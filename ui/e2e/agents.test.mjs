// The Agents screen in Chromium against the real backend and the real engine: the shipped
// builder agent is listed, a user agent is created (its card comes from the restarted
// engine's own agent list, as "user/<name>"), listed in the sidebar, renamed and deleted, a reserved mascot is refused by the backend, and a
// pasted SKILL.md is installed and listed on the skills tab; an agent's model is set from its
// card and a skill row adds its skill to an agent.
// Run: xvfb-run -a node --test e2e/agents.test.mjs (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { openPage, startConversationRig, until } from './harness.mjs';

let rig;

before(async () => {
  rig = await startConversationRig();
});
after(async () => {
  await rig?.stop();
});

test('a user agent is created, renamed and deleted on the real engine', async () => {
  const { page, errors } = await openPage(rig.browser, rig.server, { path: '/agents' });
  await page.getByTestId('agent-card-build').waitFor({ timeout: 120000 });
  await page.getByTestId('agent-card-builder').waitFor({ timeout: 60000 });
  // The engine start put the builder tools beside the builder agents in the engine's folder,
  // and with them the engine's installed packages, so that the engine never fetched them.
  const deployed = readdirSync(rig.app.dataDir, { recursive: true }).filter((f) => /(^|\/)opencode\/tool\/[a-z_]+\.js$/.test(String(f)));
  assert.deepEqual(deployed.map((f) => path.basename(String(f))).sort(), [
    'agent_builder_propose.js',
    'agent_builder_update.js',
    'connector_builder_update.js',
  ]);
  const engineFolder = path.join(rig.app.dataDir, path.dirname(path.dirname(String(deployed[0]))));
  const shipped = path.join(path.dirname(process.env.VEXA_BIN), 'engine-packages');
  assert.equal(readFileSync(path.join(engineFolder, 'package-lock.json'), 'utf8'), readFileSync(path.join(shipped, 'package-lock.json'), 'utf8'));
  assert.ok(existsSync(path.join(engineFolder, 'node_modules/@opencode-ai/plugin/package.json')), 'the engine packages were not placed');

  const create = page.getByRole('button', { name: 'Create an agent' });
  await until(async () => await create.isEnabled(), 'the create button to be enabled once the engine is ready', 60000);
  await create.click();
  await page.getByRole('menuitem', { name: 'From scratch' }).click();
  const dialog = page.getByRole('dialog');
  // Errors show after the first attempt; the reserved name and the missing description stop it.
  await dialog.getByLabel('Name').fill('CON.test');
  await dialog.getByRole('button', { name: 'Create the agent' }).click();
  await dialog.getByText('This name is reserved.').waitFor();
  await dialog.getByText('Say in one sentence what the agent does.').waitFor();
  await dialog.getByLabel('Name').fill('  Cell Counter  ');
  await dialog.getByLabel(/What it does/).fill('Counts cells in microscope plates.');
  await dialog.getByRole('button', { name: 'Create the agent' }).click();
  await dialog.waitFor({ state: 'detached', timeout: 120000 });
  await page.getByTestId('agent-card-user/Cell Counter').waitFor({ timeout: 60000 });
  // The sidebar lists it; its link shows only its card, under its name.
  await page.getByTestId('agents-nav').getByRole('link', { name: 'Cell Counter' }).click();
  await page.getByRole('heading', { name: 'Cell Counter', level: 1 }).waitFor();
  await page.getByTestId('agent-card-build').waitFor({ state: 'detached' });
  await page.getByTestId('agents-nav').getByRole('link', { name: 'All agents' }).click();
  await page.getByTestId('agent-card-build').waitFor();

  // The backend refuses a reserved mascot whatever the page sends.
  const refused = await rig.app.invoke('save_user_agent', {
    agent: { name: 'Cell Counter', description: 'x', skills: [], instructions: '', modifiable: true, mascot: { color: 'orange', accessory: 'cap' } },
    previous: 'Cell Counter',
  });
  assert.match(refused.error ?? '', /belongs to one of Quamor's own agents/);

  // A template copy takes every field but the name, which gets " copy".
  await create.click();
  await page.getByRole('menuitem', { name: 'From template' }).click();
  const picker = page.getByRole('dialog', { name: 'Start from a template' });
  await picker.getByRole('searchbox', { name: 'Search agents' }).fill('microscope');
  await picker.getByTestId('template-Cell Counter').click();
  const copy = page.getByRole('dialog');
  await until(async () => (await copy.getByLabel('Name').inputValue()) === 'Cell Counter copy', 'the copy never took the template', 30000);
  assert.equal(await copy.getByLabel(/What it does/).inputValue(), 'Counts cells in microscope plates.');
  await copy.getByRole('button', { name: 'Cancel' }).click();
  await copy.waitFor({ state: 'detached' });

  await page.getByTestId('agent-card-user/Cell Counter').getByRole('button', { name: 'Edit' }).click();
  const editor = page.getByRole('dialog');
  await until(async () => (await editor.getByLabel('Name').inputValue()) === 'Cell Counter', 'the editor to load the agent', 30000);
  await editor.getByLabel('Name').fill('Plate Counter');
  await editor.getByText(/Renaming works like deleting/).waitFor();
  await editor.getByRole('button', { name: 'Save' }).click();
  await editor.waitFor({ state: 'detached', timeout: 120000 });
  await page.getByTestId('agent-card-user/Plate Counter').waitFor({ timeout: 60000 });
  await page.getByTestId('agent-card-user/Cell Counter').waitFor({ state: 'detached' });

  await page.getByTestId('agent-card-user/Plate Counter').getByRole('button', { name: 'Delete' }).click();
  await page.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click();
  await page.getByTestId('agent-card-user/Plate Counter').waitFor({ state: 'detached', timeout: 120000 });
  assert.deepEqual(errors, []);
});

test('a pasted SKILL.md is installed and listed on the skills tab', async () => {
  const { page } = await openPage(rig.browser, rig.server, { path: '/skills' });
  await page.waitForURL(/\/agents\?tab=skills$/);
  await page.getByRole('heading', { name: 'Skills', level: 1 }).waitFor();
  const install = page.getByRole('button', { name: 'Install skill' });
  await until(async () => await install.isEnabled(), 'the install button once the engine is ready', 120000);
  await install.click();
  await page
    .getByRole('textbox', { name: /Paste a SKILL.md/ })
    .fill('---\nname: plate-reader\ndescription: Reads plate layouts.\n---\nRead the plate layout first.\n');
  await page.getByRole('button', { name: 'Install', exact: true }).click();
  await page.getByText('Installed “plate-reader” — available in every workspace.').waitFor({ timeout: 120000 });
  await page.getByRole('row', { name: /plate-reader/ }).waitFor({ timeout: 60000 });
  await page.getByRole('searchbox', { name: 'Search skills' }).fill('nothing-like-this');
  await page.getByText('Nothing matches “nothing-like-this”.').waitFor();
});

test('an agent’s model is set from its card, a stale effort is cleared, and a skill row adds its skill to an agent', async () => {
  // An effort the agent's model does not offer, left from before: the page clears it.
  await rig.app.answer('set_agent_model', { agent: 'reviewer', model: 'fake/fake-model' });
  await rig.app.answer('set_agent_variant', { agent: 'reviewer', variant: 'high' });
  await rig.app.answer('save_user_agent', {
    agent: { name: 'Plate Reader', description: 'Reads plates.', skills: [], instructions: '', modifiable: true, mascot: null },
  });
  await rig.app.answer('install_skill_markdown', { text: '---\nname: well-mapper\ndescription: Maps wells.\n---\nMap the wells.\n' });
  await rig.app.answer('restart_runtime');
  const { page, errors } = await openPage(rig.browser, rig.server, { path: '/agents' });
  const card = page.getByTestId('agent-card-reviewer');
  const select = card.getByTestId('agent-model-select');
  await select.waitFor({ timeout: 120000 });
  await until(async () => (await rig.app.answer('get_agent_variants')).reviewer === undefined, 'the stale effort was never cleared', 60000);
  assert.equal(await select.inputValue(), 'fake/fake-model');

  // "Default" gives the agent back the engine's own choice; picking the model again stores it.
  await until(async () => await select.isEnabled(), 'the model select once the engine is ready', 60000);
  await select.selectOption('');
  await until(async () => !(await rig.app.answer('get_agent_models')).reviewer, 'the default model was never stored', 60000);
  await until(async () => await select.isEnabled(), 'the model select after the reconnect', 120000);
  await select.selectOption('fake/fake-model');
  await until(async () => (await rig.app.answer('get_agent_models')).reviewer === 'fake/fake-model', 'the chosen model was never stored', 60000);
  await page.reload();
  await until(async () => (await select.inputValue()) === 'fake/fake-model', 'a reloaded card lost the model', 120000);

  // The skills tab adds a skill to the user agent; the engine then lists it as theirs.
  await page.goto(`${rig.server.url}/agents?tab=skills`);
  const row = page.getByRole('row', { name: /well-mapper/ });
  await row.waitFor({ timeout: 120000 });
  const add = row.getByRole('combobox', { name: 'Add to an agent' });
  await until(async () => await add.isEnabled(), 'the "Add to an agent" menu once the engine is ready', 60000);
  await add.selectOption('Plate Reader');
  await until(
    async () => (await rig.app.answer('get_user_agent', { name: 'Plate Reader' })).skills.includes('well-mapper'),
    'the skill was never added',
    120000,
  );
  await until(async () => (await row.getByRole('cell').nth(2).innerText()).includes('Plate Reader'), '"Used by" never named the agent', 120000);
  assert.deepEqual(errors, []);
});
