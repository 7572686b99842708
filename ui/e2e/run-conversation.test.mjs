// "Open conversation" on a recorded run, in Chromium against the real backend, the real
// engine and the scripted fake model: the run's own conversation opens, with its messages,
// not an empty new tab.
// Run: xvfb-run -a npm run e2e (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startConversationRig } from './harness.mjs';
import { boundSession, draftPage, explained, pane, send, TURN_MS } from './pane.mjs';

let rig;

before(async () => {
  rig = await startConversationRig();
});

after(async () => {
  await rig?.stop();
});

describe('a run and its conversation', () => {
  test('"Open conversation" on the Runs screen opens the conversation the run came from', async () => {
    const { page, context, errors } = await draftPage(rig.browser, rig.server);
    await send(page, 'Tell me about the fit');
    const id = await boundSession(page);
    await pane(page).getByText('The work is finished.').waitFor({ timeout: TURN_MS });
    const now = Date.now();
    await rig.app.answer('record_run', {
      command: 'python fit.py',
      log: 'fitted\n',
      startedAt: now - 2000,
      endedAt: now - 1000,
      status: 'ok',
      surface: 'local',
      sessionId: id,
      model: null,
      directory: null,
    });
    // In-page navigation, as the window's own links do: the pane's state stays as it was.
    await page.evaluate(() => {
      history.pushState(null, '', '/runs');
      dispatchEvent(new PopStateEvent('popstate'));
    });
    await page.locator('[data-screen="runs"] .run-row').first().waitFor({ timeout: 15000 });
    // The newest run is expanded on arrival.
    await page.locator('.run-row.expanded', { hasText: 'python fit.py' }).waitFor({ timeout: 15000 });
    await page
      .getByRole('button', { name: 'Open conversation' })
      .waitFor({ timeout: 15000 })
      .catch(async () => {
        throw new Error(
          `The run shows no "Open conversation"; the Runs screen read:\n${(await page.locator('[data-screen="runs"]').innerText()).slice(0, 2000)}`,
        );
      });
    await page.getByRole('button', { name: 'Open conversation' }).click();
    await page
      .waitForFunction((want) => location.pathname === `/live/${want}`, id, { timeout: 10000 })
      .catch(() => {
        throw new Error(`The address never became /live/${id}; it is ${page.url()}.`);
      });
    const shown = page.locator(`[data-testid="conversation-pane"][data-session="${id}"]`);
    await explained(page, shown, 10000);
    await explained(page, shown.locator('.lc-user-bubble', { hasText: 'Tell me about the fit' }), 15000);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
