// The Models section's custom endpoint against the real engine and the fake model server:
// the endpoint fetches its models through probe_endpoint_models and is added to the engine
// configuration. Its key reaches no log and no output. The web client's Model card, through
// the real gateway, sets the engine's default model.
// Run: xvfb-run -a node --test e2e/settings-models.test.mjs (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { builtInterface, launchBrowser, openPage, openWebClient, startApp, startModelServer, startServer, until, writeEngineConfig } from './harness.mjs';
import { readDebugLog } from './window-helpers.mjs';

let model;
let app;
let server;
let browser;
const KEY = 'sk-loop-7Qx';

before(async () => {
  model = await startModelServer();
  app = await startApp();
  writeEngineConfig(app.dataDir, model.port, { fake: { name: 'Fake', models: { 'fake-model': 'Fake model', 'fake-second': 'Fake second' } } });
  server = await startServer(builtInterface(), app);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
  await app?.stop();
  model?.child.kill('SIGKILL');
});

const providers = async () => (await app.answer('read_opencode_config')).provider ?? {};

test('a custom endpoint fetches its models and is added to the engine configuration with its key', async () => {
  const { page, context } = await openPage(browser, server, { path: '/settings/models' });
  await page.getByTestId('endpoint-form').waitFor({ timeout: 120000 });
  // The form folds out from its row.
  assert.equal(await page.getByTestId('endpoint-url').isVisible(), false);
  await page.getByTestId('endpoint-toggle').click();
  const url = `http://127.0.0.1:${model.port}/v1`;

  await page.getByTestId('endpoint-url').fill(url);
  await page.getByTestId('endpoint-key').fill(KEY);
  // Its own name: the models come from the endpoint, the entry lands in the configuration.
  await page.getByTestId('endpoint-name').fill('Loopback models');
  await page.getByTestId('endpoint-models').fill('');
  await page.getByTestId('endpoint-fetch').click();
  await page.getByTestId('endpoint-chips').getByRole('button', { name: 'fake-model' }).click();
  assert.equal(await page.getByTestId('endpoint-models').inputValue(), 'fake-model');
  await page.getByTestId('endpoint-add').click();
  await until(async () => (await providers())['loopback-models'], 'the endpoint never reached the configuration', 60000);
  const entry = (await providers())['loopback-models'];
  assert.equal(entry.options.baseURL, url);
  assert.equal(entry.npm, '@ai-sdk/openai-compatible');
  assert.equal(entry.options.apiKey, KEY);
  assert.deepEqual(Object.keys(entry.models), ['fake-model']);
  // The engine reads its configuration only when it starts: the card lists the endpoint
  // once the engine it reconnected to has read the new file.
  const row = page.getByTestId('provider-loopback-models');
  await row.getByText('1 model').waitFor({ timeout: 120000 });
  assert.ok(!readDebugLog(app).includes(KEY), 'the endpoint key reached the debug log');
  assert.ok(!app.stderrTail().includes(KEY), 'the endpoint key reached the output');
  // Removing it takes it out of the configuration and, after the engine's restart, the card.
  await row.getByRole('button', { name: 'Remove' }).click();
  await page.getByText('loopback-models removed').waitFor({ timeout: 120000 });
  assert.equal((await providers())['loopback-models'], undefined);
  await until(async () => (await page.getByTestId('provider-loopback-models').count()) === 0, 'the removed endpoint stayed in the card', 60000);
  await context.close();
});

test("the web client's Model card sets the default model through the gateway", async () => {
  const answer = await app.invoke('set_gateway_config', { enabled: true, lan: false, mode: 'full', port: 0 });
  assert.ok('ok' in answer, `set_gateway_config failed: ${JSON.stringify(answer)}`);
  const { page, context } = await openWebClient(browser, answer.ok, '/settings/models');
  const card = page.getByTestId('default-model-card');
  await card
    .getByTestId('default-model-current')
    .getByText('Fake model', { exact: true })
    .waitFor({ timeout: 120000 })
    .catch(async (error) => {
      throw new Error(`${error.message}\nThe page read: ${(await page.locator('body').innerText()).slice(-2500)}`);
    });
  assert.equal(await card.getByTestId('default-model-warning').count(), 0, await card.innerText());
  await card.getByTestId('default-model-change').click();
  const picker = card.getByTestId('default-model-picker');
  // A favourite is the only row under "Favorites"; nothing is recent yet.
  await picker.getByRole('button', { name: 'Add Fake second to favorites' }).click();
  await picker.getByRole('button', { name: /^Favorites \(1\)$/ }).click();
  assert.deepEqual(await picker.locator('li').evaluateAll((rows) => rows.map((r) => r.dataset.testid)), ['default-model-row-fake/fake-second']);
  await picker.getByRole('button', { name: /^Recent \(0\)$/ }).click();
  await picker.getByText('Successfully selected models appear here.').waitFor();
  await picker.getByRole('button', { name: /^All models/ }).click();
  await picker.getByRole('searchbox').fill('second');
  await picker.getByTestId('default-model-row-fake/fake-second').getByRole('button', { name: 'Fake second', exact: true }).click();
  await page.getByText('Default model set to Fake second').waitFor({ timeout: 60000 });
  await until(
    async () => (await app.answer('read_opencode_config')).model === 'fake/fake-second',
    'the engine configuration never named the new default',
    30000,
  );
  await card.getByTestId('default-model-current').getByText('Fake second', { exact: true }).waitFor({ timeout: 60000 });
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('vexa.models.recent.v1'))), ['fake/fake-second']);
  // The desktop's own sections stay out of the web client; its Providers card says where
  // keys are set instead of offering to take one.
  assert.equal(await page.getByTestId('model-block-codex').count(), 0);
  await page
    .getByTestId('providers-card')
    .getByText(/Credentials never cross the gateway\.$/)
    .waitFor({ timeout: 60000 });
  assert.equal(await page.getByTestId('provider-search').count(), 0);
  await context.close();
});

test('an import without an OpenCode CLI login on this machine says so', async () => {
  const { page, context } = await openPage(browser, server, { path: '/settings/models' });
  const button = page.getByTestId('import-login');
  await button.waitFor({ timeout: 120000 });
  await until(async () => await button.isEnabled(), 'the import button once the engine is ready', 60000);
  await button.click();
  await page.getByText('No OpenCode CLI login found on this machine.').waitFor({ timeout: 60000 });
  await context.close();
});
