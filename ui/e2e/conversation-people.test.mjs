// The conversation loop as a person meets it, in Chromium against the real backend, the
// engine it supervises and the scripted fake model: a run's "Open conversation", the
// thread following a long reply and marking a stopped one, and "New session" from the
// command palette inside a biome.
// Run: xvfb-run -a node --test e2e/conversation-people.test.mjs (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openPage, startConversationRig, until } from './harness.mjs';
import { boundSession, composer, draftPage, ENGINE_READY_MS, explained, pane, send, TURN_MS } from './pane.mjs';

let rig;

before(async () => {
  rig = await startConversationRig();
});

after(async () => {
  await rig?.stop();
});

// The pane the layout has focused, whichever screens are drawn beside it.
async function focusedPane(page) {
  const leaf = await page.evaluate(() => {
    const layout = JSON.parse(localStorage.getItem('vexa.layout.v2') ?? 'null');
    return layout?.groups.find((g) => g.id === layout.activeGroupId)?.focusedLeafId ?? null;
  });
  assert.ok(leaf, 'the layout has a focused pane');
  return page.locator(`[data-testid="conversation-pane"][data-leaf="${leaf}"]`);
}

// One finished conversation; its id.
async function finishedConversation(text) {
  const { page, context } = await draftPage(rig.browser, rig.server);
  await send(page, text);
  const id = await boundSession(page);
  await pane(page).getByText('The work is finished.').waitFor({ timeout: TURN_MS });
  await context.close();
  return { id };
}

describe('the conversation loop in the window', () => {
  test('"Open conversation" on a run shows that conversation, not an empty new pane', async () => {
    const { id } = await finishedConversation('Please WRITE:run-source.txt');
    const now = Date.now();
    await rig.app.answer('record_run', {
      command: 'python analysis.py',
      log: 'done\n',
      startedAt: now - 2000,
      endedAt: now - 1000,
      status: 'ok',
      surface: 'local',
      sessionId: id,
      model: null,
      directory: null,
    });
    const { page, context } = await openPage(rig.browser, rig.server, { path: '/runs' });
    await page.locator('.run-row').first().waitFor({ timeout: 15000 });
    await page.locator('.run-row', { hasText: 'python analysis.py' }).first().click();
    await page.getByRole('button', { name: 'Open conversation' }).first().click();
    await page.waitForFunction((want) => location.pathname === `/live/${want}`, id, { timeout: 10000 });
    const shown = await focusedPane(page);
    await explained(page, shown.locator('.lc-user-bubble', { hasText: 'Please WRITE:run-source.txt' }), ENGINE_READY_MS);
    assert.equal(await shown.getAttribute('data-session'), id);
    await context.close();
  });

  test('a reply longer than the pane is followed to its end while it streams, and a stopped reply is marked at once', async () => {
    const opened = await openPage(rig.browser, rig.server, { path: '/live' });
    const { page, context } = opened;
    await page.setViewportSize({ width: 1100, height: 640 });
    await composer(page).waitFor({ timeout: 30000 });
    await page.waitForFunction(() => !document.querySelector('[data-testid="conversation-pane"] textarea')?.disabled, null, { timeout: ENGINE_READY_MS });
    // A long question makes the thread taller than the pane before the reply starts.
    const question = Array.from({ length: 60 }, (_, i) => `Line ${i + 1} of the question.`).join('\n');
    await send(page, `${question}\nSLOW:80`);
    await boundSession(page);
    const body = pane(page).getByTestId('thread-body');
    await pane(page).getByText('word10', { exact: false }).waitFor({ timeout: TURN_MS });
    const atEnd = () => body.evaluate((b) => b.scrollHeight - b.scrollTop - b.clientHeight <= 48);
    const tall = await body.evaluate((b) => b.scrollHeight > b.clientHeight * 1.5);
    assert.ok(tall, 'the thread is longer than the pane');
    await until(atEnd, 'The thread did not follow the streaming reply to its end.', 5000);
    await pane(page).getByText('word20', { exact: false }).waitFor({ timeout: TURN_MS });
    assert.ok(await atEnd(), 'the thread still shows the end after more words arrived');
    // Scrolled away, it stays where the person left it and offers the way back.
    await body.evaluate((b) => b.scrollTo({ top: 0 }));
    await pane(page).getByRole('button', { name: 'Latest' }).waitFor({ timeout: 5000 });
    await pane(page).getByText('word30', { exact: false }).waitFor({ timeout: TURN_MS });
    assert.ok((await body.evaluate((b) => b.scrollTop)) < 50, 'a scrolled-away thread is left where it was');
    await pane(page).getByRole('button', { name: 'Latest' }).click();
    await until(atEnd, '"Latest" did not bring the thread to its end.', 5000);
    // Stopping the reply while it is watched marks it.
    await pane(page).getByRole('button', { name: 'Stop' }).click();
    await explained(page, pane(page).getByText('Interrupted', { exact: true }), TURN_MS);
    await context.close();
  });

  test('a conversation of another folder is listed again when the interface starts afresh', async () => {
    // A Chat draft works in the Chat folder, not in the folder the interface's client serves.
    const { page, context } = await draftPage(rig.browser, rig.server);
    await pane(page).getByRole('radio', { name: 'Chat' }).click();
    await until(
      async () => (await pane(page).getByRole('radio', { name: 'Chat' }).getAttribute('aria-checked')) === 'true',
      'The draft did not switch to Chat.',
    );
    await send(page, 'SAY:kept across a restart');
    const id = await boundSession(page);
    const folder = await until(() => pane(page).getAttribute('data-listed'), 'The conversation never appeared in the list with its folder.', TURN_MS).catch(
      async (error) => {
        throw new Error(`${error.message}\nThe page read:\n${(await page.locator('body').innerText()).slice(-1500)}`);
      },
    );
    assert.notEqual(folder, await rig.app.baseWorkspace(), 'the conversation lives outside the base folder');
    await explained(page, pane(page).getByText('kept across a restart', { exact: true }), TURN_MS);
    await context.close();

    // A new browser context holds none of the first one's storage: the interface starts as
    // after a restart, with only what the engine holds.
    const fresh = await openPage(rig.browser, rig.server, { path: '/live' });
    const row = fresh.page.locator(`[data-testid="home-sidebar"] a.home-row.session[href="/live/${encodeURIComponent(id)}"]`);
    await explained(fresh.page, row, ENGINE_READY_MS);
    assert.equal(await fresh.page.getByText('No conversations yet.').count(), 0);
    await row.click();
    await explained(fresh.page, pane(fresh.page).locator('.lc-user-bubble', { hasText: 'SAY:kept across a restart' }), ENGINE_READY_MS);
    await fresh.context.close();
  });

  test('Ctrl+K › "New session" files the draft in the active biome, keeps the previous tab and takes the keyboard', async () => {
    const project = await rig.app.answer('create_project', { name: `Loop biome ${Date.now()}` });
    assert.ok(project?.id && project?.path, `the biome was created: ${JSON.stringify(project)}`);
    // A screen of the biome with one conversation in it is the active screen.
    const { id } = await finishedConversation('Please WRITE:biome-notes.txt');
    const layout = {
      groups: [{ id: 'g1', name: '', projectId: project.id, tree: { kind: 'leaf', id: 'p1', sessionId: id }, focusedLeafId: 'p1', zoomedLeafId: null }],
      activeGroupId: 'g1',
    };
    const { page, context } = await openPage(rig.browser, rig.server, { path: `/live/${id}`, storage: { 'vexa.layout.v2': JSON.stringify(layout) } });
    const first = page.locator('[data-testid="conversation-pane"][data-leaf="p1"]');
    await explained(page, first.locator('.lc-user-bubble', { hasText: 'Please WRITE:biome-notes.txt' }), ENGINE_READY_MS);
    const tabsBefore = await page.locator('[data-screen-tab]').count();
    await page.locator('body').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+k');
    const palette = page.getByRole('dialog');
    await palette.waitFor({ timeout: 5000 });
    await palette.getByRole('textbox').fill('New session');
    await palette.getByRole('textbox').press('Enter');
    await palette.waitFor({ state: 'detached', timeout: 5000 });

    const fresh = await until(async () => {
      const p = await focusedPane(page);
      return (await p.getAttribute('data-leaf')) !== 'p1' && (await p.count()) === 1 ? p : null;
    }, 'No new pane took the focus after "New session".');
    await until(
      async () => (await fresh.getAttribute('data-folder')) === project.path,
      `The new draft is not aimed at the biome ${project.path}.`,
      10000,
    ).catch(async (error) => {
      throw new Error(`${error.message} It is aimed at ${await fresh.getAttribute('data-folder')}.`);
    });
    const active = await page.evaluate(() => {
      const l = JSON.parse(localStorage.getItem('vexa.layout.v2'));
      return l.groups.find((g) => g.id === l.activeGroupId).projectId;
    });
    assert.equal(active, project.id, 'the new screen belongs to the biome');
    assert.equal(await page.locator('[data-screen-tab="g1"]').count(), 1, "the previous conversation's tab is still there");
    assert.equal(await page.locator('[data-screen-tab]').count(), tabsBefore + 1);
    // The keyboard is in the new draft's composer: typing lands there.
    await until(
      () => fresh.locator('textarea').evaluate((el) => el === document.activeElement),
      "The new draft's composer never took the keyboard focus.",
      5000,
    );
    await page.keyboard.type('typed at once');
    assert.equal(await fresh.locator('textarea').inputValue(), 'typed at once');
    await context.close();
  });
});
