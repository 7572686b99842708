// The composer in Chromium against the real backend and the real engine it supervises,
// with two scripted fake providers: the model picker's search, provider chips and a pick,
// and an "@" mention of a file the agent wrote into the conversation's folder.
// Run: xvfb-run -a npm run e2e (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { builtInterface, launchBrowser, openPage, startApp, startServer, until } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const MODEL_SERVER = path.resolve(here, '../../tests/acp/fake_model_server.py');
const ENGINE_READY_MS = 120000;
const TURN_MS = 60000;

let app;
let server;
let browser;
let modelServer;

function startModelServer() {
  return new Promise((resolve, reject) => {
    const child = spawn('python3', [MODEL_SERVER], { stdio: ['ignore', 'pipe', 'ignore'] });
    let text = '';
    const timer = setTimeout(() => reject(new Error('The fake model server did not print its port within 20 s.')), 20000);
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) {
        clearTimeout(timer);
        resolve({ child, port: Number(text.slice(0, end).trim()) });
      }
    });
    child.once('exit', () => reject(new Error('The fake model server ended before printing its port.')));
  });
}

// Two providers served by the same fake model server, so the picker has something to
// search and group.
function writeEngineConfig(dataDir, port) {
  const folder = path.join(dataDir, 'runtime', 'xdg-config', 'opencode');
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  const options = { baseURL: `http://127.0.0.1:${port}/v1`, apiKey: 'loopback' };
  const config = {
    provider: {
      fake: {
        npm: '@ai-sdk/openai-compatible',
        name: 'Fake',
        options,
        models: { 'fake-model': { name: 'Fake model', tool_call: true }, 'fake-pro': { name: 'Fake pro', tool_call: true } },
      },
      spare: { npm: '@ai-sdk/openai-compatible', name: 'Spare', options, models: { 'spare-model': { name: 'Spare model', tool_call: true } } },
    },
    model: 'fake/fake-model',
    small_model: 'fake/fake-model',
    autoupdate: false,
    share: 'disabled',
    permission: { bash: 'allow', edit: 'allow' },
  };
  writeFileSync(path.join(folder, 'opencode.json'), JSON.stringify(config), { mode: 0o600 });
}

before(async () => {
  const dist = builtInterface();
  const model = await startModelServer();
  modelServer = model.child;
  app = await startApp();
  writeEngineConfig(app.dataDir, model.port);
  server = await startServer(dist, app);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
  await app?.stop();
  modelServer?.kill('SIGKILL');
});

const pane = (page) => page.getByTestId('conversation-pane');
const composer = (page) => pane(page).getByRole('textbox', { name: 'Message' });
const picker = (page) => pane(page).getByTestId('model-picker');
const dialog = (page) => pane(page).getByRole('dialog', { name: 'Model & reasoning effort' });

async function draftPage() {
  const opened = await openPage(browser, server, { path: '/live' });
  await composer(opened.page).waitFor({ timeout: 30000 });
  await opened.page
    .waitForFunction(() => {
      const box = document.querySelector('[data-testid="conversation-pane"] textarea');
      return box && !box.disabled;
    }, null, { timeout: ENGINE_READY_MS })
    .catch(() => {
      throw new Error('The composer never became enabled: the engine did not reach "ready".');
    });
  return opened;
}

// The model names listed in the open picker, in order.
const listed = (page) => dialog(page).getByRole('option').evaluateAll((rows) => rows.map((r) => r.querySelector('span')?.textContent ?? ''));

describe('composer', () => {
  test('the model picker searches, filters by provider, and a pick in a draft sets the default model', async () => {
    const { page, context, errors } = await draftPage();
    await until(async () => (await picker(page).innerText()).includes('Fake model'), 'The picker button never named the default model "Fake model".', 30000);
    await picker(page).click();
    await dialog(page).waitFor({ timeout: 5000 });
    await until(async () => (await listed(page)).length === 3, 'The picker never listed the three configured models.', 15000);

    await dialog(page).getByRole('searchbox', { name: 'Search models…' }).fill('PRO');
    assert.deepEqual(await listed(page), ['Fake pro']);
    await dialog(page).getByRole('searchbox', { name: 'Search models…' }).fill('');
    await dialog(page).getByRole('button', { name: 'Spare', exact: true }).click();
    assert.deepEqual(await listed(page), ['Spare model']);
    await dialog(page).getByRole('button', { name: 'All', exact: true }).click();
    await dialog(page).getByRole('searchbox', { name: 'Search models…' }).fill('zzz');
    await dialog(page).getByText('No matching models').waitFor({ timeout: 5000 });
    await dialog(page).getByRole('searchbox', { name: 'Search models…' }).fill('pro');

    await dialog(page).getByRole('option').first().click();
    await until(async () => (await picker(page).innerText()).includes('Fake pro'), 'The picker button never showed the picked model "Fake pro".', TURN_MS);
    const config = await app.invoke('read_opencode_config');
    assert.equal(config.model, 'fake/fake-pro', 'the draft pick became the default model');
    const recent = await page.evaluate(() => localStorage.getItem('vexa.models.recent.v1'));
    assert.deepEqual(JSON.parse(recent), ['fake/fake-pro']);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('"@" lists the files of the conversation folder and inserts the chosen path', async () => {
    const { page, context, errors } = await draftPage();
    await composer(page).fill('Please WRITE:mention-target.txt');
    await composer(page).press('Enter');
    await page.waitForFunction(() => /^\/live\/[^/]+$/.test(location.pathname), null, { timeout: TURN_MS }).catch(() => {
      throw new Error(`The address never became "/live/<id>"; it stayed ${page.url()}.`);
    });
    await pane(page).getByText('The work is finished.').waitFor({ timeout: TURN_MS });

    await composer(page).fill('');
    await composer(page).pressSequentially('look at @mention-ta');
    const list = pane(page).getByTestId('mention-list');
    await list.getByRole('option', { name: 'mention-target.txt' }).waitFor({ timeout: 15000 }).catch(async (error) => {
      throw new Error(`${error.message}\nThe mention list read: ${await list.innerText().catch(() => '(none)')}`);
    });
    await composer(page).press('Enter');
    assert.equal(await composer(page).inputValue(), 'look at @mention-target.txt ');
    assert.equal(await list.count(), 0, 'the list closes once the mention is inserted');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
