// A page whose engine is gone for longer than its client's own reconnects last, in Chromium
// against the real application, the engine it supervises and the scripted fake model: the
// page finds the engine again through the backend and takes a prompt, with no Retry pressed.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, test } from 'node:test';
import { startConversationRig, until } from './harness.mjs';
import { ENGINE_READY_MS, TURN_MS, boundSession, composerEnabled, draftPage, explained, pane, send } from './pane.mjs';

let rig;

before(async () => {
  rig = await startConversationRig();
});

after(async () => {
  await rig?.stop();
});

// The engine the application started: its child serving on a port.
function enginePid(app) {
  const rows = execFileSync('ps', ['-o', 'pid=,args=', '--ppid', String(app.pid)], { encoding: 'utf8' }).split('\n');
  const row = rows.find((r) => /\sserve\s.*--port\s/.test(r));
  assert.ok(row, `the application runs no engine; its children are:\n${rows.join('\n')}`);
  return Number(row.trim().split(/\s+/)[0]);
}

test('a page whose engine was gone longer than its reconnects last connects again by itself and takes a prompt', { timeout: 300000 }, async () => {
  const { page, context, errors } = await draftPage(rig.browser, rig.server);
  const gone = enginePid(rig.app);
  // Nothing starts the engine again by itself: the page's client tries its eight reconnects
  // (about twenty seconds) against a closed port and gives up.
  process.kill(gone, 'SIGKILL');
  await until(async () => !(await composerEnabled(page)), 'the page never noticed that its engine had ended', 30000);
  await until(() => composerEnabled(page), `the page did not connect to an engine again within ${ENGINE_READY_MS / 1000} s`, ENGINE_READY_MS).catch(
    async (error) => {
      throw new Error(`${error.message}; the page read:\n${(await page.locator('body').innerText()).slice(-1500)}`);
    },
  );
  assert.notEqual(enginePid(rig.app), gone, 'a new engine serves');
  await send(page, 'Are you back?');
  await boundSession(page);
  await explained(page, pane(page).getByText('The work is finished.'), TURN_MS);
  assert.deepEqual(errors, []);
  await context.close();
});
