// The composer in Chromium against the real backend and the real engine it supervises,
// with two scripted fake providers: the model picker's search, provider chips and a pick,
// and an "@" mention of a file the agent wrote into the conversation's folder.
// Run: xvfb-run -a npm run e2e (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { builtInterface, launchBrowser, startApp, startModelServer, startServer, until, writeEngineConfig } from './harness.mjs';
import { draftPage as openDraft } from './pane.mjs';

const TURN_MS = 60000;

let app;
let server;
let browser;
let modelServer;

before(async () => {
  const dist = builtInterface();
  const model = await startModelServer();
  modelServer = model.child;
  app = await startApp();
  // Two providers served by the same fake model, so the picker has something to search
  // and group.
  writeEngineConfig(
    app.dataDir,
    model.port,
    { fake: { name: 'Fake', models: { 'fake-model': 'Fake model', 'fake-pro': 'Fake pro' } }, spare: { name: 'Spare', models: { 'spare-model': 'Spare model' } } },
    { bash: 'allow', edit: 'allow' },
  );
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

const draftPage = () => openDraft(browser, server);

// The model names listed in the open picker, in order.
const listed = (page) => dialog(page).getByRole('option').evaluateAll((rows) => rows.map((r) => r.querySelector('span')?.textContent ?? ''));

describe('composer', () => {
  test('the model picker searches, filters by provider, and a pick in a draft sets the default model', async () => {
    const { page, context, errors } = await draftPage();
    await until(async () => (await picker(page).innerText()).includes('Fake model'), 'The picker button never named the default model "Fake model".', 30000);
    await picker(page).click();
    await dialog(page).waitFor({ timeout: 5000 });
    let seen = [];
    // The engine may add its own providers; the three configured models must be among the rows.
    const configured = ['Fake model', 'Fake pro', 'Spare model'];
    const listsAll = async () => {
      seen = await listed(page);
      return configured.every((m) => seen.includes(m));
    };
    await until(listsAll, 'The picker never listed the three configured models.', 15000).catch((error) => {
      throw new Error(`${error.message} It listed: ${JSON.stringify(seen)}`);
    });

    await dialog(page).getByRole('searchbox', { name: 'Search models…' }).fill('FAKE PRO');
    assert.deepEqual(await listed(page), ['Fake pro']);
    await dialog(page).getByRole('searchbox', { name: 'Search models…' }).fill('');
    await dialog(page).getByRole('button', { name: 'Spare', exact: true }).click();
    assert.deepEqual(await listed(page), ['Spare model']);
    await dialog(page).getByRole('button', { name: 'All', exact: true }).click();
    await dialog(page).getByRole('searchbox', { name: 'Search models…' }).fill('zzz');
    await dialog(page).getByText('No matching models').waitFor({ timeout: 5000 });
    await dialog(page).getByRole('searchbox', { name: 'Search models…' }).fill('fake pro');

    await dialog(page).getByRole('option').first().click();
    await until(async () => (await picker(page).innerText()).includes('Fake pro'), 'The picker button never showed the picked model "Fake pro".', TURN_MS);
    const config = await app.answer('read_opencode_config');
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
      const folder = await pane(page).getByTestId('composer').getAttribute('data-folder');
      const entries = folder ? await app.invoke('list_dir', { rel: '', dir: folder }) : null;
      const calls = await page.evaluate(() => window.__vexaCalls.filter((c) => c.cmd === 'list_dir'));
      throw new Error(
        `${error.message}\nThe mention list read: ${await list.innerText().catch(() => '(none)')}\nThe composer's folder: ${folder}, listing ${JSON.stringify(entries)}\nlist_dir calls: ${JSON.stringify(calls)}`,
      );
    });
    await composer(page).press('Enter');
    assert.equal(await composer(page).inputValue(), 'look at @mention-target.txt ');
    assert.equal(await list.count(), 0, 'the list closes once the mention is inserted');

    // The connectors list opens whatever the connected-services status answers; the
    // composer keeps its text.
    await pane(page).getByRole('button', { name: 'Ask the agent to use a connector' }).click();
    const connectors = pane(page).getByRole('dialog', { name: 'Ask the agent to use a connector' });
    await connectors.getByText('Pick the connectors the agent should use for this message.').waitFor({ timeout: 5000 });
    await until(async () => !(await connectors.getByRole('searchbox').isDisabled()) && (await connectors.innerText()).length > 0, 'The connectors list never settled.');
    await page.keyboard.press('Escape');
    assert.equal(await connectors.count(), 0, 'Escape closes the connectors list');
    assert.equal(await composer(page).inputValue(), 'look at @mention-target.txt ');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
