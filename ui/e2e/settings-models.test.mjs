// The Models section's custom endpoint against the real engine and the fake model server:
// the endpoint fetches its models through probe_endpoint_models and is added to the engine
// configuration. Its key reaches no log and no output.
// Run: xvfb-run -a node --test e2e/settings-models.test.mjs (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { builtInterface, launchBrowser, openPage, startApp, startModelServer, startServer, until, writeEngineConfig } from './harness.mjs';
import { readDebugLog } from './window-helpers.mjs';

let model;
let app;
let server;
let browser;
const KEY = 'sk-loop-7Qx';

before(async () => {
  model = await startModelServer();
  app = await startApp();
  writeEngineConfig(app.dataDir, model.port);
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
  assert.ok(!readDebugLog(app).includes(KEY), 'the endpoint key reached the debug log');
  assert.ok(!app.stderrTail().includes(KEY), 'the endpoint key reached the output');
  await context.close();
});
