// The web client's conversation through the real local gateway to the real engine the
// application supervises, with the scripted fake model: Chromium loads the client from the
// gateway, sends a prompt, answers the agent's permission request and its question from
// their cards, and deletes the conversation from the sidebar. Every engine call the page
// makes goes through the gateway's filtered proxy with the gateway token.
// Run: xvfb-run -a npm run e2e (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, startApp, startModelServer, until, writeEngineConfig } from './harness.mjs';
import { ENGINE_READY_MS, TURN_MS, boundSession, composer, explained, pane, send } from './pane.mjs';

let app;
let model;
let browser;
let gateway;

before(async () => {
  model = await startModelServer();
  app = await startApp();
  writeEngineConfig(app.dataDir, model.port);
  const answer = await app.invoke('set_gateway_config', { enabled: true, lan: false, mode: 'full', port: 0 });
  assert.ok('ok' in answer, `set_gateway_config failed: ${JSON.stringify(answer)}`);
  gateway = answer.ok;
  assert.equal(gateway.running, true);
  const started = await app.invoke('start_runtime', {});
  assert.ok('ok' in started, `start_runtime failed: ${JSON.stringify(started)}`);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await app?.stop();
  model?.child.kill('SIGKILL');
});

// The gateway's own list of conversations, asked with the token and bounded at 5 s.
async function listed(id) {
  const answer = await fetch(`${gateway.loopbackUrl}/v1/sessions`, {
    headers: { Authorization: `Bearer ${gateway.token}` },
    signal: AbortSignal.timeout(5000),
  }).catch(() => null);
  if (!answer || answer.status !== 200 || !/json/.test(answer.headers.get('content-type') ?? '')) return null;
  const rows = await answer.json();
  return Array.isArray(rows) ? rows.some((row) => row.id === id) : null;
}

describe('a conversation of the web client through the gateway', () => {
  test('prompt, permission reply, question and delete reach the real engine', async () => {
    const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
    await context.addInitScript(() => localStorage.setItem('vexa.onboarding.tour.v1', '1'));
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    // What the gateway refused, for the failure sentences.
    const refused = [];
    page.on('response', (r) => {
      if (r.status() >= 400) refused.push(`${r.status()} ${r.request().method()} ${new URL(r.url()).pathname}`);
    });
    await page.goto(`${gateway.loopbackUrl}/#token=${gateway.token}`);
    await page.waitForFunction(() => window.__TW_WEB__ === true, null, { timeout: 20000 });
    // The start page takes the token, folds the sidebar away and moves on to the first
    // draft; only once it has moved on can the sidebar be opened again for good.
    await page.waitForFunction(() => !location.hash.includes('token') && location.pathname === '/live', null, { timeout: 20000 });
    await page.evaluate(() => localStorage.setItem('vexa.sidebar.collapsed', '0'));
    await page.goto(`${gateway.loopbackUrl}/live`);
    await composer(page).waitFor({ timeout: 30000 });
    await page
      .waitForFunction(
        () => {
          const box = document.querySelector('[data-testid="conversation-pane"] textarea');
          return box && !box.disabled;
        },
        null,
        { timeout: ENGINE_READY_MS },
      )
      .catch(async () => {
        throw new Error(
          `The web client's composer never became enabled.\nRefused: ${refused.slice(0, 20).join('\n')}\nThe page read:\n${(await page.locator('body').innerText()).slice(-1500)}`,
        );
      });

    // The prompt: the agent's shell command asks first; "Allow once" runs it.
    const name = `made-through-the-gateway-${Date.now()}.txt`;
    await send(page, `RUN:dd if=/dev/null of=${name}`);
    const id = await boundSession(page);
    const card = pane(page).getByRole('region', { name: 'The agent asks permission:' });
    await explained(page, card, TURN_MS);
    assert.ok((await card.textContent()).includes(`of=${name}`), 'the card shows the command');
    await card.getByRole('button', { name: 'Allow once' }).click();
    await card.waitFor({ state: 'detached', timeout: TURN_MS });
    await explained(page, pane(page).getByText('The work is finished.'), TURN_MS);
    await pane(page)
      .getByRole('button', { name: /^(Took |Worked$)/ })
      .click();
    await explained(page, pane(page).locator('[data-tool="bash"][data-status="success"]'), 10000);

    // The question: its card shows the agent's words and options; the answer goes back.
    await send(page, 'ASK:Shall the gateway go on?');
    const question = pane(page).getByRole('region', { name: 'The agent needs your input' });
    await explained(page, question, TURN_MS);
    assert.ok((await question.textContent()).includes('Shall the gateway go on?'), 'the card shows the question');
    await question.getByRole('button', { name: /^Yes/ }).click();
    const submit = question.getByRole('button', { name: 'Submit' });
    if (await submit.count()) await submit.click();
    await question.waitFor({ state: 'detached', timeout: TURN_MS });
    await until(async () => (await pane(page).getByText('The work is finished.').count()) >= 2, 'The turn after the answered question never ended.', TURN_MS);
    assert.equal(await listed(id), true, 'the gateway lists the conversation');

    // Delete from the sidebar: the engine no longer has it.
    const row = page.locator(`a[href="/live/${id}"]`).first();
    // The engine answers its first conversation list after a start only once it has
    // prepared its own folder, which can take tens of seconds.
    await row.waitFor({ timeout: TURN_MS }).catch(async (error) => {
      throw new Error(
        `${error.message}\nRefused: ${refused.slice(-20).join('\n')}\nThe page read:\n${(await page.locator('body').innerText()).slice(0, 1500)}`,
      );
    });
    // The delete button sits inside the row's link, where it has no role of its own.
    await row.hover();
    await row.locator('button[aria-label^="Delete "]').click();
    const confirm = page.getByRole('alertdialog', { name: 'Delete session?' });
    await explained(page, confirm, 10000);
    await confirm.getByRole('button', { name: 'Delete' }).click();
    await until(async () => (await listed(id)) === false, 'The deleted conversation was still listed by the gateway after 20 s.', 20000);
    await until(async () => (await page.locator(`a[href="/live/${id}"]`).count()) === 0, 'The sidebar still showed the deleted conversation.', 10000);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
