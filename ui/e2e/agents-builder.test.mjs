// The agent builder beside the agent editor, in Chromium against the real backend: the panel's
// conversation runs on the scripted agent-protocol agent (registered as the interface keeps
// outside agents), whose turn reads the form and the revision from the turn's context and
// answers one "quamor-agent-proposal" block. The proposal fills the form without the person's
// description being lost, its block is not drawn, a proposal for an older revision changes
// nothing, and saving goes through the real save_user_agent until the restarted engine lists
// the agent. On the engine, the builder's answer from the scripted model fills the form as
// well. A builder conversation at rest shows the drafts it left in its folder on the
// proposal card, which installs them through the real install_builder_proposal.
// Run: xvfb-run -a node --test --test-concurrency=1 e2e/agents-builder.test.mjs (VEXA_BIN, UI_DIST as for ui/e2e).
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { openPage, startConversationRig, until } from './harness.mjs';
import { boundSession, explained, pane, send, TURN_MS } from './pane.mjs';
import { readDebugLog } from './window-helpers.mjs';

const SCRIPTED = path.resolve(fileURLToPath(new URL('.', import.meta.url)), '../../tests/acp/scripted_agent.mjs');
// Named as a Codex engine, so the builder's role profile applies to it as to a real one.
const AGENT = { id: 'scripted-codex', name: 'Scripted codex', command: process.execPath, args: [SCRIPTED, 'protocol'] };

let rig;
before(async () => {
  // A second model, for the builder panel's model picker.
  rig = await startConversationRig({ providers: { fake: { name: 'Fake', models: { 'fake-model': 'Fake model', 'fake-pro': 'Fake pro' } } } });
});
after(async () => {
  await rig?.stop();
});

// The Agents screen's editor for a new agent, with its builder panel greeting.
async function openEditor(storage = {}) {
  const { page, errors } = await openPage(rig.browser, rig.server, { path: '/agents', storage });
  await page.getByTestId('agent-card-builder').waitFor({ timeout: 120000 });
  const create = page.getByRole('button', { name: 'Create an agent' });
  await until(async () => await create.isEnabled(), 'the create button to be enabled once the engine is ready', 60000);
  await create.click();
  await page.getByRole('menuitem', { name: 'From scratch' }).click();
  const dialog = page.getByRole('dialog');
  const panel = dialog.getByTestId('agent-builder-panel');
  await panel.getByText('What should your agent do?').waitFor();
  return { page, errors, dialog, panel };
}

// The panel says a proposal filled the form.
async function updated(panel) {
  await panel
    .getByText('Configuration updated. Your manual edits are preserved. Save when you are ready.')
    .waitFor({ timeout: TURN_MS })
    .catch(async (error) => {
      // The end of the debug log says whether the turn's stream was lost or the engine slow.
      const log = readDebugLog(rig.app).slice(-3000);
      throw new Error(`${error.message}\nThe panel read:\n${(await panel.innerText()).slice(-2000)}\nThe debug log ended:\n${log}`);
    });
}

test('the builder panel on an outside agent fills the form from its proposal and the agent is saved', async () => {
  const { page, errors, dialog, panel } = await openEditor({ 'vexa.acp.agents.v1': JSON.stringify([AGENT]) });
  await panel.getByRole('combobox', { name: 'Runtime' }).selectOption(AGENT.id);

  // The person's description stays; the builder's name and instructions fill the rest.
  await dialog.getByLabel(/What it does/).fill('Reads absorbance plates.');
  const message = panel.getByRole('textbox', { name: 'Message to the builder' });
  await message.fill('propose:{"name":"Plate Reader","instructions":"Report blanks first."}');
  await panel.getByRole('button', { name: 'Send' }).click();
  await updated(panel);
  assert.equal(await dialog.getByLabel('Name').inputValue(), 'Plate Reader');
  assert.equal(await dialog.getByLabel(/What it does/).inputValue(), 'Reads absorbance plates.');
  assert.equal(await dialog.getByLabel(/Instructions/).inputValue(), 'Report blanks first.');
  // The applied block is not drawn; the rest of the answer is.
  await panel.getByText('I updated the form.').waitFor();
  assert.equal(await panel.getByText('quamor-agent-proposal').count(), 0);

  // An answer to an older revision changes nothing.
  await dialog.getByLabel('Name').fill('Plate Reader');
  await message.fill('propose-stale:{"name":"Stale Name"}');
  await panel.getByRole('button', { name: 'Send' }).click();
  await until(async () => (await panel.getByText('I updated the form.').count()) === 2, 'the second answer never arrived', TURN_MS);
  await until(async () => await dialog.getByRole('button', { name: 'Create the agent' }).isEnabled(), 'saving to be possible once the reply ended', TURN_MS);
  assert.equal(await dialog.getByLabel('Name').inputValue(), 'Plate Reader');

  await dialog.getByRole('button', { name: 'Create the agent' }).click();
  await dialog.waitFor({ state: 'detached', timeout: 120000 });
  await page.getByTestId('agent-card-user/Plate Reader').waitFor({ timeout: 60000 });
  const saved = await rig.app.answer('get_user_agent', { name: 'Plate Reader' });
  assert.equal(saved.description, 'Reads absorbance plates.');
  assert.equal(saved.instructions, 'Report blanks first.');
  assert.deepEqual(errors, []);
});

test('the builder panel on the engine proposes to the form through the scripted model', async () => {
  const { errors, dialog, panel } = await openEditor();
  // The engine's builder reads the form and the revision from the turn's context; it answers
  // through its tool where the turn is offered it and in a fenced block where it is not.
  // The panel's model picker (engine conversations only) chooses the model the turn runs on.
  await panel.getByTestId('model-picker').click();
  await panel.getByRole('dialog', { name: 'Model & reasoning effort' }).getByRole('option').filter({ hasText: 'Fake pro' }).click();
  await until(async () => (await panel.getByTestId('model-picker').innerText()).includes('Fake pro'), 'the picker never showed "Fake pro"', TURN_MS);
  const asked = rig.model.requests().length;
  await dialog.getByLabel(/What it does/).fill('Counts colonies on plates.');
  await panel.getByRole('textbox', { name: 'Message to the builder' }).fill('EDIT:{"name":"Colony Counter","instructions":"Report the count per plate."}');
  await panel.getByRole('button', { name: 'Send' }).click();
  await updated(panel);
  assert.equal(await dialog.getByLabel('Name').inputValue(), 'Colony Counter');
  assert.equal(await dialog.getByLabel(/What it does/).inputValue(), 'Counts colonies on plates.');
  assert.equal(await dialog.getByLabel(/Instructions/).inputValue(), 'Report the count per plate.');
  assert.equal(await panel.getByText('quamor-agent-proposal').count(), 0);
  const turn = rig.model
    .requests()
    .slice(asked)
    .filter((r) => r.tools && r.lastUser.includes('EDIT:'));
  assert.ok(turn.length > 0, 'the builder turn never reached the model server');
  assert.ok(
    turn.every((r) => r.model === 'fake-pro'),
    `the builder turn ran on ${turn.map((r) => r.model)}`,
  );
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  assert.deepEqual(errors, []);
});

test('a builder conversation at rest shows the drafts in its folder and installs them for real', async () => {
  const { page, errors } = await openPage(rig.browser, rig.server, { path: '/agents?tab=skills' });
  const install = page.getByRole('button', { name: 'Install skill' });
  await until(async () => await install.isEnabled(), 'the install button once the engine is ready', 120000);
  await install.click();
  await page.getByRole('textbox', { name: /Paste a SKILL.md/ }).fill('---\nname: plate-counter\ndescription: Counts wells.\n---\nCount the wells.\n');
  await page.getByRole('button', { name: 'Install', exact: true }).click();
  const row = page.getByRole('row', { name: /plate-counter/ });
  await row.waitFor({ timeout: 120000 });
  // "Improve" opens a draft on the builder, with its request in the composer.
  await row.getByRole('button', { name: 'Improve' }).click();
  await page.waitForURL(/\/live/);
  await send(page, 'Improve the skill “plate-counter”. Make it count blank wells too.');
  await boundSession(page);
  // The turn ends with the builder's answer, however the scripted model words it.
  await explained(page, pane(page).locator('.lc-agent').first(), TURN_MS);
  await until(async () => (await pane(page).getByTestId('status-line').count()) === 0, 'the builder turn never came to rest', TURN_MS);

  // The builder's drafts in the conversation's folder: the card finds them once it is at rest.
  const folder = await rig.app.answer('workspace_path');
  mkdirSync(path.join(folder, 'agent-builder/agents'), { recursive: true });
  writeFileSync(
    path.join(folder, 'agent-builder/agents/well-counter.md'),
    '---\ndescription: Counts wells on plates.\nskills: [plate-counter]\n---\nCount every well.\n',
  );
  await page.reload();
  const card = pane(page).getByTestId('builder-proposal-card');
  await explained(page, card.getByText('Ready to install'), TURN_MS);
  await card.getByText('well-counter').waitFor();
  await card.getByText('New', { exact: true }).waitFor();
  await card.getByRole('button', { name: 'Install' }).click();
  await card.getByText('Installed: well-counter.').waitFor({ timeout: 120000 });
  await card.getByRole('button', { name: 'Talk to well-counter' }).waitFor();
  const saved = await rig.app.answer('get_user_agent', { name: 'well-counter' });
  assert.deepEqual(saved.skills, ['plate-counter']);
  assert.deepEqual(errors, []);
});
