// The composer in Chromium against the real backend and the real engine it supervises,
// with two scripted fake providers: the desktop's compact model list, a pick and a star,
// the context gauge and its compaction, and an "@" mention of a file the agent wrote into
// the conversation's folder.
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
    {
      fake: { name: 'Fake', models: { 'fake-model': 'Fake model', 'fake-pro': 'Fake pro' } },
      spare: { name: 'Spare', models: { 'spare-model': 'Spare model' } },
    },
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
const listed = (page) =>
  dialog(page)
    .getByRole('option')
    .evaluateAll((rows) => rows.map((r) => r.querySelector('span')?.textContent ?? ''));

describe('composer', () => {
  test('the desktop picker lists the engine models by name, and both a pick in a draft and a star set the default model', async () => {
    const { page, context, errors } = await draftPage();
    await until(async () => (await picker(page).innerText()).includes('Fake model'), 'The picker button never named the default model "Fake model".', 30000);
    assert.equal(await picker(page).getAttribute('data-picker'), 'compact');
    await picker(page).click();
    await dialog(page).waitFor({ timeout: 5000 });
    let seen = [];
    // The engine may add its own providers; the three configured models must be among the
    // rows, in name order across both providers.
    const configured = ['Fake model', 'Fake pro', 'Spare model'];
    const listsAll = async () => {
      seen = await listed(page);
      return configured.every((m) => seen.includes(m));
    };
    await until(listsAll, 'The picker never listed the three configured models.', 15000).catch((error) => {
      throw new Error(`${error.message} It listed: ${JSON.stringify(seen)}`);
    });
    assert.deepEqual(
      seen.filter((m) => configured.includes(m)),
      configured,
    );
    assert.equal(await dialog(page).getByRole('searchbox').count(), 0, 'the compact list has no search');

    await dialog(page).getByRole('option').filter({ hasText: 'Fake pro' }).click();
    await until(async () => (await picker(page).innerText()).includes('Fake pro'), 'The picker button never showed the picked model "Fake pro".', TURN_MS);
    assert.equal((await app.answer('read_opencode_config')).model, 'fake/fake-pro', 'the draft pick became the default model');
    const recent = await page.evaluate(() => localStorage.getItem('vexa.models.recent.v1'));
    assert.deepEqual(JSON.parse(recent), ['fake/fake-pro']);

    if (!(await dialog(page).isVisible())) await picker(page).click();
    const star = dialog(page).getByRole('button', { name: 'Set Spare model as the default model' });
    await star.click();
    await until(
      async () => (await app.answer('read_opencode_config')).model === 'spare/spare-model',
      'The star never made "Spare model" the default model.',
      TURN_MS,
    );
    await until(async () => (await star.getAttribute('aria-pressed')) === 'true', 'The star of the new default model never showed as pressed.', TURN_MS);
    await until(async () => (await picker(page).innerText()).includes('Spare model'), 'The draft never showed the new default model.', TURN_MS);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the context gauge measures the latest answer, and "Compress context" asks before it sends the compaction', async () => {
    const { page, context, errors } = await draftPage();
    const gauge = pane(page).getByTestId('context-gauge');
    const figures = pane(page).getByTestId('context-figures');
    await gauge.click();
    assert.equal(await figures.innerText(), 'Measured at the next answer.');
    assert.equal(await pane(page).getByRole('button', { name: 'Compress context' }).count(), 0, 'a draft has nothing to compact');
    await page.keyboard.press('Escape');

    await composer(page).fill('Please say hello');
    await composer(page).press('Enter');
    await pane(page).getByText('The work is finished.').waitFor({ timeout: TURN_MS });
    // The configured models declare no context window, so the reading has no limit.
    await until(
      async () => {
        if (!(await figures.isVisible())) await gauge.click();
        return /^\d+ tokens$/.test(await figures.innerText());
      },
      "The gauge never showed the answer's token count.",
      TURN_MS,
    );
    await pane(page).getByRole('button', { name: 'Compress context' }).click();
    const confirm = page.getByRole('alertdialog', { name: 'Compact the context?' });
    await confirm.waitFor({ timeout: 5000 });
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    // Engine requests that change something travel through the backend's runtime request.
    const compactCalls = () =>
      page.evaluate(() => window.__vexaCalls.filter((c) => c.cmd === 'library_runtime_request' && String(c.args?.url).endsWith('/compact')).length);
    assert.equal(await compactCalls(), 0, 'cancelling the question compacts nothing');

    if (!(await figures.isVisible())) await gauge.click();
    await pane(page).getByRole('button', { name: 'Compress context' }).click();
    await confirm.getByRole('button', { name: 'Compact', exact: true }).click();
    // Whether and when the engine writes its summary is the engine's affair; what is checked
    // here is that the confirmed question sends the one request, for this conversation.
    const conversation = new URL(page.url()).pathname.split('/').pop();
    await until(async () => (await compactCalls()) === 1, 'The confirmed question never sent the compaction request.', TURN_MS);
    const [call] = await page.evaluate(() => window.__vexaCalls.filter((c) => String(c.args?.url).endsWith('/compact')));
    assert.ok(call.args.url.endsWith(`/api/session/${conversation}/compact`), `the request names this conversation: ${call.args.url}`);
    assert.equal(call.args.method, 'POST');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('"@" lists the files of the conversation folder and inserts the chosen path', async () => {
    const { page, context, errors } = await draftPage();
    await composer(page).fill('Please WRITE:mention-target.txt');
    await composer(page).press('Enter');
    await page
      .waitForFunction(() => /^\/live\/[^/]+$/.test(location.pathname), null, { timeout: TURN_MS })
      .catch(() => {
        throw new Error(`The address never became "/live/<id>"; it stayed ${page.url()}.`);
      });
    await pane(page).getByText('The work is finished.').waitFor({ timeout: TURN_MS });

    await composer(page).fill('');
    await composer(page).pressSequentially('look at @mention-ta');
    const list = pane(page).getByTestId('mention-list');
    await list
      .getByRole('option', { name: 'mention-target.txt' })
      .waitFor({ timeout: 15000 })
      .catch(async (error) => {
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
    await until(
      async () => !(await connectors.getByRole('searchbox').isDisabled()) && (await connectors.innerText()).length > 0,
      'The connectors list never settled.',
    );
    await page.keyboard.press('Escape');
    assert.equal(await connectors.count(), 0, 'Escape closes the connectors list');
    assert.equal(await composer(page).inputValue(), 'look at @mention-target.txt ');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
