// An agent's reasoning effort, end to end: the engine is configured with a model that has
// variants, the Agents screen's card offers them once the model is chosen, the chosen effort
// is stored for the agent, and the next turn of that agent reaches the model with it.
// Run: xvfb-run -a node --test e2e/agents-effort.test.mjs (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, startConversationRig, until } from './harness.mjs';
import { readDebugLog } from './window-helpers.mjs';
import { draftPage, explained, pane, send, TURN_MS } from './pane.mjs';

let rig;
let model;
let app;
let server;
let browser;

before(async () => {
  const variants = { low: { reasoningEffort: 'low' }, high: { reasoningEffort: 'high' } };
  rig = await startConversationRig({ providers: { fake: { name: 'Fake', models: { 'fake-model': { name: 'Fake model', reasoning: true, variants } } } } });
  ({ model, app, server, browser } = rig);
});
after(async () => {
  await rig?.stop();
});

test("the effort chosen on a user agent's card reaches the model with that agent's next turn", async () => {
  await app.answer('save_user_agent', {
    agent: { name: 'Effort Tester', description: 'Thinks hard.', skills: [], instructions: '', modifiable: true, mascot: null },
  });
  const { page, context } = await openPage(browser, server, { path: '/agents' });
  const card = page.getByTestId('agent-card-user/Effort Tester');
  const select = card.getByTestId('agent-model-select');
  await select.waitFor({ timeout: 120000 }).catch(async (error) => {
    throw new Error(`${error.message}\nThe page read: ${(await page.locator('body').innerText()).slice(-1500)}\n${readDebugLog(app).slice(-3000)}`);
  });
  await until(async () => await select.isEnabled(), 'the model select once the engine is ready', 120000);
  // Without a model of its own the card offers no effort.
  assert.equal(await card.getByTestId('agent-effort-select').count(), 0);
  await select.selectOption('fake/fake-model');
  await until(async () => (await app.answer('get_agent_models'))['user/Effort Tester'] === 'fake/fake-model', 'the chosen model was never stored', 60000);
  const effort = card.getByTestId('agent-effort-select');
  await effort.waitFor({ timeout: 120000 });
  const offered = await effort.locator('option').evaluateAll((options) => options.map((o) => o.value));
  assert.ok(offered.includes('high') && offered.includes('low'), `the effort select offered ${JSON.stringify(offered)}`);
  await until(async () => await effort.isEnabled(), 'the effort select after the reconnect', 120000);
  await effort.selectOption('high');
  await until(async () => (await app.answer('get_agent_variants'))['user/Effort Tester'] === 'high', 'the chosen effort was never stored', 60000);
  await context.close();

  const { page: live } = await draftPage(browser, server);
  const chip = pane(live).getByRole('button', { name: 'Choose an agent: Quamor' });
  await explained(live, chip, 30000);
  await chip.click();
  const list = pane(live).getByRole('dialog', { name: 'Choose an agent: Quamor' });
  await explained(live, list.getByRole('option', { name: /^Effort Tester/ }), 30000);
  await list.getByRole('option', { name: /^Effort Tester/ }).click();
  await explained(live, pane(live).getByRole('button', { name: 'Choose an agent: Effort Tester' }), 5000);
  const prompt = 'SAY:thinking hard';
  await send(live, prompt);
  const turn = await until(
    () => model.requests().find((r) => r.lastUser.includes(prompt) && r.stream && r.tools),
    'the prompt never reached the model',
    TURN_MS,
  );
  assert.equal(turn.reasoningEffort, 'high', `the turn reached the model with ${JSON.stringify(turn)}`);
});
