// A fresh start against the real backend and the engine it supervises, with the scripted
// fake model: whatever the first requests met while the engine came up, the window reads
// true once it is up — no sentence saying the engine did not answer stays beside the
// greeting, and Help finds the model the conversation pane uses.
// Run: xvfb-run -a npm run e2e (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startConversationRig, until } from './harness.mjs';
import { draftPage, pane, send, TURN_MS } from './pane.mjs';
import { readDebugLog } from './window-helpers.mjs';

let rig;

before(async () => {
  rig = await startConversationRig();
  // The engine offers the help agent, as the installed application's engine does; the
  // engine starts with the first page, after this.
  const file = path.join(rig.app.dataDir, 'runtime', 'xdg-config', 'opencode', 'opencode.json');
  const config = JSON.parse(readFileSync(file, 'utf8'));
  config.agent = { ...config.agent, help: { description: 'Answers questions about Quamor', mode: 'primary', prompt: 'You answer questions about Quamor.' } };
  writeFileSync(file, JSON.stringify(config), { mode: 0o600 });
});

after(async () => {
  await rig?.stop();
});

describe('a fresh start', () => {
  test('no start-up error outlives the engine coming up, and Help sees the model the pane answers with', async () => {
    const { page, context, errors } = await draftPage(rig.browser, rig.server);
    await pane(page).getByTestId('greeting').waitFor({ timeout: 10000 });
    // Every sentence the pane showed in red on the way, for the failure message.
    const shown = [];
    const alerts = async () => {
      const texts = await pane(page).locator('.lc-error').allInnerTexts();
      for (const t of texts) if (!shown.includes(t)) shown.push(t);
      return texts;
    };
    await until(async () => (await alerts()).length === 0, `The pane still shows an error once the engine is ready: ${JSON.stringify(shown)}`, 30000);
    await page.keyboard.press('Control+/');
    const drawer = page.getByRole('complementary', { name: 'Help' });
    await drawer.waitFor({ timeout: 5000 });
    await until(async () => (await drawer.getByText('Help is not available right now: no model is ready.').count()) === 0, 'no help', 30000).catch(() => {
      const catalog = readDebugLog(rig.app)
        .split('\n')
        .filter((l) => /catalog|connect|bootstrap/.test(l))
        .slice(-20);
      throw new Error(`Help still says no model is ready while the engine is up with a model. The debug log read:\n${catalog.join('\n')}`);
    });
    await page.keyboard.press('Escape');
    // The same window answers with that model.
    await send(page, 'Hello there');
    await pane(page).getByText('The work is finished.').waitFor({ timeout: TURN_MS });
    assert.deepEqual(await alerts(), []);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
