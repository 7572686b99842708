// The Providers card's "Add a provider" against the real engine: a provider found in the
// engine's catalogue gets its API key (into the engine's own credential store, never into a
// log or the output) and is removed again; Bedrock's region is checked and written to the
// configuration; the OAuth sign-in opens the provider's page, and ends by the engine's
// answer, by the provider turning up connected, or by a cancel.
// Run: xvfb-run -a node --test e2e/settings-providers.test.mjs (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { builtInterface, launchBrowser, openPage, startApp, startModelServer, startServer, until, writeEngineConfig } from './harness.mjs';
import { recordingOpener } from './cloud-helpers.mjs';
import { readDebugLog } from './window-helpers.mjs';

let model;
let app;
let server;
let browser;
let opener;
// Keys that match no redaction pattern: only keeping them out of every log keeps them safe.
const ANTHROPIC_KEY = 'ant-loop-4Rt';
const BEDROCK_KEY = 'aws-loop-9Zp';

before(async () => {
  model = await startModelServer();
  opener = recordingOpener();
  app = await startApp({ PATH: `${opener.folder}:${process.env.PATH}` });
  writeEngineConfig(app.dataDir, model.port);
  server = await startServer(builtInterface(), app);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
  await app?.stop();
  model?.child.kill('SIGKILL');
  opener?.remove();
});

const config = async () => await app.answer('read_opencode_config');

// The running engine, for what the test does as the person elsewhere (a sign-in finished in
// another program) and to read what the engine itself holds.
async function engine(method, route, body) {
  const url = await app.answer('start_runtime');
  const password = await app.answer('runtime_password');
  const answer = await fetch(`${url}${route}`, {
    method,
    headers: { Authorization: `Basic ${Buffer.from(`opencode:${password}`).toString('base64')}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.ok(answer.ok, `${method} ${route} answered ${answer.status}`);
  const text = await answer.text();
  return text ? JSON.parse(text) : null;
}

async function providersPage() {
  const opened = await openPage(browser, server, { path: '/settings/models' });
  await opened.page.getByTestId('provider-search').waitFor({ timeout: 120000 });
  // The catalogue has arrived once the search names its size.
  await until(
    async () => /search \d{2,}/.test((await opened.page.getByTestId('provider-search').getAttribute('placeholder')) ?? ''),
    'the provider catalogue never reached the search field',
    60000,
  );
  return opened;
}

function assertNowhere(secret) {
  assert.ok(!readDebugLog(app).includes(secret), 'the key reached the debug log');
  assert.ok(!app.stderrTail().includes(secret), 'the key reached the output');
}

test('a catalogue provider gets its API key, is listed as connected, and is removed', async () => {
  const { page, context } = await providersPage();
  await page.getByTestId('provider-search').fill('Anthropic');
  const key = page.getByTestId('provider-key');
  assert.equal(await key.getAttribute('placeholder'), 'Anthropic API key (ANTHROPIC_API_KEY)');
  assert.equal(await key.getAttribute('type'), 'password');
  assert.equal(await page.getByTestId('provider-save').isDisabled(), true);
  await key.fill(ANTHROPIC_KEY);
  await page.getByTestId('provider-save').click();
  await page.getByText('anthropic connected').waitFor({ timeout: 60000 });
  await page.getByTestId('provider-anthropic').waitFor({ timeout: 60000 });
  assert.equal(await key.inputValue(), '');
  // The key sits in the engine's own credential store, private to the account.
  const connections = (name) =>
    until(async () => (await engine('GET', `/api/integration/${name}`)).data?.connections, `the engine never listed ${name}'s connections`, 60000);
  assert.equal((await connections('anthropic')).length, 1);
  const store = path.join(app.dataDir, 'runtime', 'xdg-data', 'opencode', 'auth.json');
  if (existsSync(store)) assert.equal(statSync(store).mode & 0o077, 0, 'the credential store is readable by others');
  assert.ok(!JSON.stringify(await config()).includes(ANTHROPIC_KEY), 'the key reached the engine configuration');
  assertNowhere(ANTHROPIC_KEY);

  await page.getByTestId('provider-anthropic').getByRole('button', { name: 'Remove' }).click();
  await page.getByText('anthropic removed').waitFor({ timeout: 60000 });
  await until(async () => (await page.getByTestId('provider-anthropic').count()) === 0, 'the removed provider stayed in the card', 30000);
  assert.deepEqual(await connections('anthropic'), []);
  assertNowhere(ANTHROPIC_KEY);
  await context.close();
});

test("Bedrock's region is checked, written first, and read back into the field", async () => {
  const { page, context } = await providersPage();
  await page.getByTestId('provider-search').fill('amazon-bedrock');
  const region = page.getByTestId('provider-region');
  await page.getByTestId('provider-key').fill(BEDROCK_KEY);
  await region.fill('useast1');
  assert.equal(await page.getByTestId('provider-save').isDisabled(), true, 'an invalid region allowed Save');
  await region.fill('us-gov-west-1');
  await page.getByTestId('provider-save').click();
  await page.getByText('amazon-bedrock connected').waitFor({ timeout: 120000 });
  assert.equal((await config()).provider?.['amazon-bedrock']?.options?.region, 'us-gov-west-1');
  // The engine takes the key in while it reloads its configuration; it lists the connection
  // once that is done.
  const listed = await until(
    async () => (await engine('GET', '/api/integration/amazon-bedrock')).data?.connections,
    'the engine never listed the Bedrock connection',
    60000,
  );
  assert.equal(listed.length, 1);
  assertNowhere(BEDROCK_KEY);
  await page.reload();
  await page.getByTestId('provider-search').fill('amazon-bedrock');
  await until(async () => (await page.getByTestId('provider-region').inputValue()) === 'us-gov-west-1', 'the region was not read back', 60000);
  await context.close();
});

test('an OAuth sign-in opens the provider page and ends by the engine, by the catalogue, or by a cancel', async () => {
  const { page, context } = await providersPage();
  await page.getByTestId('provider-search').fill('openai');
  const browserSignIn = page.getByTestId('provider-oauth-chatgpt-browser').getByRole('button');
  const panel = page.getByTestId('provider-signin');
  const waitingText = 'Waiting for you to finish in the browser…';
  const openedSignIn = async (before) =>
    new URL(
      await until(
        () =>
          opener
            .opened()
            .slice(before)
            .find((u) => u.includes('/oauth/authorize')),
        'the sign-in page was never opened',
        60000,
      ),
    );

  // The engine's answer: the browser comes back to the engine's own listener, and the
  // engine's exchange with the provider (unreachable here) fails; the card says why.
  let before = opener.opened().length;
  await browserSignIn.click();
  await panel.getByText(waitingText).waitFor({ timeout: 60000 });
  const address = await openedSignIn(before);
  const back = `${address.searchParams.get('redirect_uri')}?code=not-issued&state=${address.searchParams.get('state')}`;
  await fetch(back).catch(() => undefined);
  await page.getByText(/^Login did not complete: /).waitFor({ timeout: 60000 });
  await until(async () => (await panel.count()) === 0, 'the sign-in panel stayed after the failure', 10000);
  // Its toast goes by itself; the cases below must not see it.
  await until(async () => (await page.getByText(/^Login did not complete: /).count()) === 0, 'the failure toast never went', 20000);

  // A second start while one runs abandons the first; Cancel ends the second, and neither
  // says anything more (every failure toast from here on is noted as it appears).
  await page.evaluate(() => {
    window.__failures = [];
    new MutationObserver(() => {
      const text = document.body.innerText;
      if (/Login did not complete: /.test(text)) window.__failures.push(text.slice(0, 300));
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  before = opener.opened().length;
  await browserSignIn.click();
  await panel.getByText(waitingText).waitFor({ timeout: 60000 });
  await openedSignIn(before);
  before = opener.opened().length;
  await browserSignIn.click();
  await openedSignIn(before);
  await panel.getByText(waitingText).waitFor({ timeout: 60000 });
  assert.equal(await panel.count(), 1);
  await page.getByTestId('provider-signin-cancel').click();
  await until(async () => (await panel.count()) === 0, 'Cancel left the sign-in panel', 10000);

  // The catalogue: while the card waits, the provider becomes connected elsewhere.
  before = opener.opened().length;
  await browserSignIn.click();
  await panel.getByText(waitingText).waitFor({ timeout: 60000 });
  await openedSignIn(before);
  await engine('POST', '/api/integration/openai/connect/key', { key: 'sk-elsewhere-1' });
  await page.getByText('openai connected').waitFor({ timeout: 60000 });
  await until(async () => (await panel.count()) === 0, 'the sign-in panel stayed after the catalogue showed the provider', 10000);
  await page.getByTestId('provider-openai').waitFor({ timeout: 60000 });
  assert.deepEqual(await page.evaluate(() => window.__failures), [], 'an abandoned sign-in was reported as failed');
  await context.close();
});
