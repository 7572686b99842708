// The conversation pane in Chromium against the real backend, the real engine it
// supervises and the scripted fake model server: sending from a draft, a permission
// request, the instruction queue with interruption, and reverting a sent message.
// Run: xvfb-run -a npm run e2e (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { existsSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startConversationRig } from './harness.mjs';
import { boundSession, composer, draftPage, explained, pane, send, TURN_MS } from './pane.mjs';

let rig;

before(async () => {
  rig = await startConversationRig();
});

after(async () => {
  await rig?.stop();
});

function findFile(root, name, depth = 8) {
  if (depth < 0 || !existsSync(root)) return null;
  for (const entry of readdirSync(root)) {
    const full = path.join(root, entry);
    let info;
    try {
      info = statSync(full);
    } catch {
      continue;
    }
    if (info.isFile() && entry === name) return full;
    if (info.isDirectory()) {
      const found = findFile(full, name, depth - 1);
      if (found) return found;
    }
  }
  return null;
}

describe('conversation pane', () => {
  test('a prompt typed into a draft binds the pane, streams the reply and folds the tool calls', async () => {
    const { page, context, errors } = await draftPage(rig.browser, rig.server);
    await send(page, 'Please WRITE:notes-one.txt');
    const id = await boundSession(page);
    assert.match(id, /^ses/);
    await pane(page).getByText('The work is finished.').waitFor({ timeout: TURN_MS });
    // Once the answer is there, the work before it folds behind "Took …".
    const fold = pane(page).getByRole('button', { name: /^(Took |Worked$)/ });
    await fold.waitFor({ timeout: TURN_MS });
    assert.equal(await pane(page).locator('[data-tool="write"]').count(), 0, 'the write call is folded away');
    await fold.click();
    await pane(page).locator('[data-tool="write"][data-status="success"]').waitFor({ timeout: 5000 });
    assert.equal(await pane(page).locator('.lc-user-bubble').first().textContent(), 'Please WRITE:notes-one.txt');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a shell command asks first: the card shows it, "Allow once" runs it and the row turns to success', async () => {
    const { page, context } = await draftPage(rig.browser, rig.server);
    const name = `made-by-agent-${Date.now()}.txt`;
    // The application's rules let ordinary commands run and ask before disk tools like dd.
    await send(page, `RUN:dd if=/dev/null of=${name}`);
    const card = pane(page).getByRole('region', { name: 'The agent asks permission:' });
    await card.waitFor({ timeout: TURN_MS });
    assert.ok((await card.textContent()).includes(`dd if=/dev/null of=${name}`), 'the card shows the command');
    // The engine does not offer "always" for shell commands.
    const buttons = await card.getByRole('button').allTextContents();
    assert.deepEqual(buttons, ['Reject', 'Allow once']);
    await pane(page).getByTestId('status-line').getByText('Paused — the agent needs your answer below').waitFor({ timeout: 10000 });
    await card.getByRole('button', { name: 'Allow once' }).click();
    await card.waitFor({ state: 'detached', timeout: TURN_MS });
    await pane(page).getByText('The work is finished.').waitFor({ timeout: TURN_MS });
    assert.ok(findFile(rig.app.root, name), `the agent's command created ${name}`);
    await pane(page)
      .getByRole('button', { name: /^(Took |Worked$)/ })
      .click();
    await pane(page).locator('[data-tool="bash"][data-status="success"]').waitFor({ timeout: 5000 });
    await context.close();
  });

  test('"Reject" on the card ends the waiting turn without Stop, and the command never runs', async () => {
    const { page, context } = await draftPage(rig.browser, rig.server);
    const name = `rejected-by-person-${Date.now()}.txt`;
    await send(page, `RUN:dd if=/dev/null of=${name}`);
    const card = pane(page).getByRole('region', { name: 'The agent asks permission:' });
    await explained(page, card, TURN_MS);
    await card.getByRole('button', { name: 'Reject' }).click();
    await card.waitFor({ state: 'detached', timeout: TURN_MS });
    // The turn ends by itself: "Working…" goes and the composer offers Send again, not Stop.
    await explained(page, pane(page).getByTestId('status-line'), TURN_MS, 'detached');
    await explained(page, pane(page).getByRole('button', { name: 'Send' }), TURN_MS);
    assert.equal(await pane(page).getByRole('button', { name: 'Stop' }).count(), 0, 'no Stop is left to press');
    assert.equal(findFile(rig.app.root, name), null, 'the rejected command did not run');
    await context.close();
  });

  test('a message sent during a turn waits in the queue and goes out when the turn ends; Escape interrupts and pauses', async () => {
    const { page, context } = await draftPage(rig.browser, rig.server);
    await send(page, 'SLOW:40');
    await boundSession(page);
    await pane(page).getByTestId('status-line').waitFor({ timeout: TURN_MS });
    await pane(page).getByText('word1').waitFor({ timeout: TURN_MS });
    await send(page, 'SAY:second message arrives');
    const queue = pane(page).getByRole('region', { name: 'Instruction queue' });
    await explained(page, queue.getByText('Runs after the current turn'));
    await queue.getByText('SAY:second message arrives').waitFor();
    assert.equal(await composer(page).inputValue(), '', 'the queued message left the composer');
    // Delivered when the slow turn ends: a second user block, and the card empties.
    await pane(page).locator('.lc-user-bubble', { hasText: 'SAY:second message arrives' }).waitFor({ timeout: TURN_MS });
    await queue.waitFor({ state: 'detached', timeout: TURN_MS });
    await pane(page).getByText('second message arrives', { exact: true }).waitFor({ timeout: TURN_MS });
    await pane(page).getByTestId('status-line').waitFor({ state: 'detached', timeout: TURN_MS });

    // Escape stops a running turn and pauses what waits behind it.
    await send(page, 'SLOW:200');
    await pane(page).getByTestId('status-line').waitFor({ timeout: TURN_MS });
    await pane(page).getByText('word2').waitFor({ timeout: TURN_MS });
    await send(page, 'SAY:after the interruption');
    await explained(page, queue.getByText('Runs after the current turn'));
    await page.keyboard.press('Escape');
    await queue.getByText('Paused · resume when ready').waitFor({ timeout: 10000 });
    await pane(page).getByTestId('status-line').waitFor({ state: 'detached', timeout: TURN_MS });
    assert.equal(await queue.getByText('SAY:after the interruption').count(), 1, 'the item stays in the paused queue');
    assert.equal(await queue.getByRole('button', { name: 'Resume queue' }).count(), 1);
    await context.close();
  });

  test('"Revert" asks first, then drops the message and its reply for good and returns the prompt to the composer', async () => {
    const { page, context, errors } = await draftPage(rig.browser, rig.server);
    await send(page, 'SAY:first answer');
    await boundSession(page);
    await pane(page).locator('.lc-agent', { hasText: 'first answer' }).waitFor({ timeout: TURN_MS });
    await pane(page).getByTestId('status-line').waitFor({ state: 'detached', timeout: TURN_MS });
    await send(page, 'SAY:second answer');
    await pane(page).locator('.lc-agent', { hasText: 'second answer' }).waitFor({ timeout: TURN_MS });
    await pane(page).getByTestId('status-line').waitFor({ state: 'detached', timeout: TURN_MS });

    const second = pane(page).locator('.lc-user', { hasText: 'SAY:second answer' });
    await second.hover();
    await second.getByRole('button', { name: 'Revert' }).click();
    const dialog = pane(page).getByRole('alertdialog', { name: 'Discard everything after this?' });
    await dialog.getByRole('button', { name: 'Revert here' }).click();
    await second.waitFor({ state: 'detached', timeout: TURN_MS });
    assert.equal(await pane(page).locator('.lc-agent', { hasText: 'second answer' }).count(), 0);
    assert.equal(await composer(page).inputValue(), 'SAY:second answer', 'the reverted prompt is back in the composer');

    // Read back from the engine: the reverted turn is gone there too.
    await page.reload();
    await pane(page).locator('.lc-user-bubble', { hasText: 'SAY:first answer' }).waitFor({ timeout: TURN_MS });
    await pane(page).locator('.lc-agent', { hasText: 'first answer' }).waitFor({ timeout: TURN_MS });
    assert.equal(await pane(page).locator('.lc-user-bubble', { hasText: 'SAY:second answer' }).count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
