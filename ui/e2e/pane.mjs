// What the conversation-pane tests share: a draft page with the engine ready, sending from
// the composer, and waits that say what the page showed when they fail.
import assert from 'node:assert/strict';
import { failureReport, openPage, pageCalls } from './harness.mjs';

export const ENGINE_READY_MS = 120000;
// A turn's reply under a fully loaded machine: the engine can take well over a minute for a
// turn right after another conversation's long one, so the bound is generous.
export const TURN_MS = 120000;

export const pane = (page) => page.getByTestId('conversation-pane');
export const composer = (page) => pane(page).getByRole('textbox', { name: 'Message' });

// Run in the page: whether the pane's composer takes a message (it is disabled while the
// engine is not ready).
function composerEnabledInPage() {
  const box = document.querySelector('[data-testid="conversation-pane"] textarea');
  return !!box && !box.disabled;
}
export const composerEnabled = (page) => page.evaluate(composerEnabledInPage);

// A fresh page on "/live" whose pane is a draft with the engine ready to take a message;
// `options` are those of `openPage` (overrides, storage).
export async function draftPage(browser, server, options = {}) {
  const opened = await openPage(browser, server, { ...options, path: '/live' });
  await composer(opened.page).waitFor({ timeout: 30000 });
  await opened.page.waitForFunction(composerEnabledInPage, null, { timeout: ENGINE_READY_MS }).catch(() => {
    throw new Error('The composer never became enabled: the engine did not reach "ready".');
  });
  return opened;
}

// Waits for the locator; a timeout says what the pane showed instead.
export async function explained(page, locator, timeout = 10000, state = 'visible') {
  await locator.waitFor({ timeout, state }).catch(async (error) => {
    const body = (await page.locator('body').innerText()).slice(-2000);
    // A page with a draft beside another pane has more than one composer.
    const draft = await composer(page)
      .first()
      .inputValue()
      .catch(() => '');
    const calls = await pageCalls(page);
    const notes = await failureReport();
    throw new Error(`${error.message}\nThe page read:\n${body}\nThe composer held: ${JSON.stringify(draft)}\n${calls}${notes ? `\n${notes}` : ''}`);
  });
}

// Types a message and sends it once the composer takes it: while the previous send is still
// on its way the send button stays disabled.
export async function send(page, text) {
  await composer(page).fill(text);
  await explained(page, pane(page).locator('button.lc-send:not([disabled])'), TURN_MS);
  await composer(page).press('Enter');
}

export async function boundSession(page) {
  await page
    .waitForFunction(() => /^\/live\/[^/]+$/.test(location.pathname), null, { timeout: TURN_MS })
    .catch(() => {
      throw new Error(`The address never became "/live/<id>"; it stayed ${page.url()}.`);
    });
  const id = new URL(page.url()).pathname.split('/')[2];
  assert.equal(await pane(page).getAttribute('data-session'), id, 'the pane is bound to the conversation in the address');
  return id;
}
