// What happens around a turn, in Chromium against the real backend, the real engine it
// supervises and the scripted fake model server: the background review's chip and its stop
// button, the stall guard's silence line answered with "Keep waiting", and picking the
// conversation's agent with the composer's job agent chip.
// Run: xvfb-run -a npm run e2e (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { builtInterface, launchBrowser, noteRig, startApp, startModelServer, startServer, until, writeEngineConfig } from './harness.mjs';
import { boundSession, composer, draftPage, explained, pane, send, TURN_MS } from './pane.mjs';

let rig;

// The usual conversation rig, with a reviewer agent installed in the engine: the background
// review runs on it, and the job agent chip lists it.
before(async () => {
  const started = {};
  rig = {
    ...started,
    stop: async () => {
      started.unnote?.();
      await started.browser?.close();
      await started.server?.close();
      await started.app?.stop();
      started.model?.child.kill('SIGKILL');
    },
  };
  const dist = builtInterface();
  started.model = await startModelServer();
  started.app = await startApp();
  started.unnote = noteRig(started.model, started.app);
  writeEngineConfig(started.app.dataDir, started.model.port);
  const file = path.join(started.app.dataDir, 'runtime', 'xdg-config', 'opencode', 'opencode.json');
  const config = JSON.parse(readFileSync(file, 'utf8'));
  config.agent = { reviewer: { description: 'Reviews finished work', mode: 'primary', prompt: 'You review work.' } };
  writeFileSync(file, JSON.stringify(config), { mode: 0o600 });
  started.server = await startServer(dist, started.app);
  started.browser = await launchBrowser();
  Object.assign(rig, started);
});

after(async () => {
  await rig?.stop();
});

// The switches as the store keeps them for the next window.
const REVIEW_ON = { 'vexa.autoReview.v1': '1' };
const SILENCE_AFTER_A_MINUTE = {
  'vexa.stallGuard.v1': JSON.stringify({ enabled: true, channelAEnabled: true, silenceMinutes: 1, channelBEnabled: false, repeatThreshold: 3 }),
};
// The silence is checked every 30 seconds: a minute of it shows within a minute and a half.
const STALL_MS = 120000;

describe('around a turn', () => {
  test('a turn that wrote a file gets the review chip, and "Stop this review" ends the review without findings', async () => {
    const { page, context, errors } = await draftPage(rig.browser, rig.server, { storage: REVIEW_ON });
    // The file's name makes the scripted reviewer answer slowly (it reads "SLOW:" in the
    // review prompt's file list), so the running review can be watched and stopped.
    await send(page, 'Please WRITE:SLOW:150.txt');
    await boundSession(page);
    await explained(page, pane(page).getByText('The work is finished.'), TURN_MS);
    const chip = pane(page).getByTestId('review-chip');
    await explained(page, chip.getByText('Reviewing this checkpoint in the background…'), TURN_MS);
    assert.equal(await chip.getAttribute('data-state'), 'running');
    await chip.getByRole('button', { name: 'Stop this review' }).click();
    await chip.waitFor({ state: 'detached', timeout: 10000 });
    // A stopped review leaves nothing in the conversation, not even the "no result" note.
    await pane(page).getByTestId('status-line').waitFor({ state: 'detached', timeout: TURN_MS });
    assert.equal(await pane(page).getByText('Background review finished without a structured result.').count(), 0);
    assert.equal(
      await pane(page)
        .getByText(/^Reviewer/)
        .count(),
      0,
    );
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a turn silent for the set minutes shows the stall line; "Keep waiting" removes it and the turn goes on', { timeout: 240000 }, async () => {
    const { page, context, errors } = await draftPage(rig.browser, rig.server, { storage: SILENCE_AFTER_A_MINUTE });
    const name = `stall-${Date.now()}.txt`;
    // The permission question keeps the turn open and silent.
    await send(page, `RUN:dd if=/dev/null of=${name}`);
    await boundSession(page);
    const card = pane(page).getByRole('region', { name: 'The agent asks permission:' });
    await explained(page, card, TURN_MS);
    const line = pane(page).locator('.lc-status-line', { hasText: 'Nothing has happened in this conversation for 1 minutes.' });
    await explained(page, line, STALL_MS);
    await line.getByRole('button', { name: 'Keep waiting' }).click();
    await line.waitFor({ state: 'detached', timeout: 5000 });
    // The turn was left alone: it still waits for the answer, which lets it finish.
    await card.getByRole('button', { name: 'Allow once' }).click();
    await explained(page, pane(page).getByText('The work is finished.'), TURN_MS);
    assert.equal(await line.count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the job agent chip lists the main assistant first, searches, sets the agent, and offers to create one', async () => {
    const { page, context, errors } = await draftPage(rig.browser, rig.server);
    const chip = pane(page).getByRole('button', { name: 'Choose an agent: Quamor' });
    await explained(page, chip, 10000);
    await chip.click();
    const list = pane(page).getByRole('dialog', { name: 'Choose an agent: Quamor' });
    const rows = list.getByRole('option');
    // The engine's agents arrive with its catalog, which may still be loading.
    // The reviewer is the rig's own engine agent; the agent builder ships with the application.
    await until(async () => (await rows.count()) === 3, 'The list never showed the main assistant, the reviewer and the agent builder.', 30000);
    assert.deepEqual(
      (await rows.allTextContents()).map((r) => r.trim()),
      [
        'QuamorYour main assistant: answers questions, plans work and runs analyses using the available tools.',
        'ReviewerReviews finished work',
        'Agent BuilderDesigns Quamor agents and skills with the person: it drafts them for review and never installs anything itself.',
      ],
    );
    const search = list.getByRole('searchbox', { name: 'Search agents' });
    await search.fill('no such agent');
    await list.getByText('No agents match your search.').waitFor({ timeout: 5000 });
    await search.fill('finished work');
    assert.deepEqual(await rows.allTextContents(), ['ReviewerReviews finished work']);
    await rows.first().click();
    await explained(page, pane(page).getByRole('button', { name: 'Choose an agent: Reviewer' }), 5000);
    assert.equal(await list.count(), 0, 'picking closes the list');
    // The draft's agent stays the conversation's once its first turn created it.
    await send(page, 'SAY:reviewed by the reviewer');
    await boundSession(page);
    await explained(page, pane(page).getByText('reviewed by the reviewer', { exact: true }), TURN_MS);
    await explained(page, pane(page).getByRole('button', { name: 'Choose an agent: Reviewer' }), 5000);

    // "Create" hands over to the agents screen, which opens its creator and takes the request
    // out of the address.
    await pane(page).getByRole('button', { name: 'Choose an agent: Reviewer' }).click();
    await pane(page).getByRole('group', { name: 'Create' }).getByRole('button', { name: 'From template' }).click();
    await page
      .waitForFunction(() => location.pathname === '/agents', null, { timeout: 10000 })
      .catch(() => {
        throw new Error(`"From template" did not open the agents screen; the address is ${page.url()}.`);
      });
    await explained(page, page.getByRole('dialog', { name: 'Start from a template' }), 10000);
    assert.deepEqual(errors, []);
    assert.equal(await composer(page).count(), 0, 'the agents screen replaced the conversation');
    await context.close();
  });
});
