// The conversation view in Chromium against the real backend, the real engine it supervises
// and the scripted fake model server: the side panel beside a lone pane and in place of the
// body of a split one, and Chat mode with its "Continue here", the runtime picker's lock
// and the "Leave Chat?" question of a job agent that Chat would limit.
// Run: xvfb-run -a npm run e2e (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startConversationRig, until } from './harness.mjs';
import { boundSession, draftPage, explained, pane, send, TURN_MS } from './pane.mjs';

let rig;

before(async () => {
  rig = await startConversationRig();
});

after(async () => {
  await rig?.stop();
});

const TRAJECTORY = 'Trajectory — every step of this conversation';

// Where the pane's side panel sits: "column" beside the chat, "body" in its place, or none.
async function sidePlace(page, nth = 0) {
  return pane(page)
    .nth(nth)
    .evaluate((el) => {
      const side = el.querySelector('[data-testid="pane-side"]');
      if (!side) return null;
      return { kind: side.getAttribute('data-side'), place: side.parentElement === el ? 'column' : 'body', header: !!el.querySelector('.lc-header') };
    });
}

async function waitPlace(page, want, nth = 0) {
  return until(
    async () => {
      const got = await sidePlace(page, nth);
      return JSON.stringify(got) === JSON.stringify(want) ? got : null;
    },
    `The side panel never became ${JSON.stringify(want)}; it was ${JSON.stringify(await sidePlace(page, nth))}.`,
  );
}

// Stands in for React's developer tools, which the renderer tells of every commit: while
// `__watching` is set, each component drawn in a commit is noted with the part of the pane
// its output lies in, and whether the commit showed a new name for the conversation. A
// component whose children were not touched in a commit is not entered.
function watchCommits() {
  window.__drawn = [];
  window.__watching = false;
  let title = null;
  const FUNCTION_TAGS = new Set([0, 11, 15]);
  const PERFORMED_WORK = 1;
  const firstHost = (fiber) => {
    for (let f = fiber; f; f = f.child) if (f.tag === 5 || f.tag === 6) return f.stateNode;
    for (let f = fiber.return; f; f = f.return) if (f.tag === 5) return f.stateNode;
    return null;
  };
  const region = (node) => {
    const el = node?.nodeType === 3 ? node.parentElement : node;
    if (!el?.closest) return 'elsewhere';
    if (el.closest('.lc-dock')) return 'dock';
    if (el.closest('.lc-header')) return 'header';
    if (el.matches('[data-testid="conversation-pane"]')) return 'pane';
    if (el.closest('[role="log"]')) return 'thread';
    return 'elsewhere';
  };
  let renamed = false;
  const visit = (fiber) => {
    for (let c = fiber.child; c; c = c.sibling) {
      if (FUNCTION_TAGS.has(c.tag) && c.flags & PERFORMED_WORK) {
        const node = firstHost(c);
        const el = node?.nodeType === 3 ? node.parentElement : node;
        window.__drawn.push({
          region: region(node),
          what: el ? `${el.tagName.toLowerCase()}.${el.className}` : '?',
          name: c.type?.displayName ?? c.type?.name ?? '?',
          renamed,
        });
      }
      if (!c.alternate || c.alternate.child !== c.child) visit(c);
    }
  };
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    isDisabled: false,
    renderers: new Map(),
    inject: () => 1,
    onCommitFiberRoot: (_id, root) => {
      const now = document.querySelector('[data-testid="conversation-pane"] .lc-title-text')?.textContent ?? null;
      renamed = title !== null && now !== title;
      title = now;
      if (window.__watching) visit(root.current);
    },
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
    checkDCE() {},
  };
}

describe('conversation view', () => {
  test('a streamed reply draws its thread again, but neither the pane, its header nor its dock with the composer, and changes only the end of its text', async () => {
    const { page, context, errors } = await draftPage(rig.browser, rig.server, { initScript: watchCommits });
    // A first turn, so that nothing but the reply changes while the second one streams. The
    // engine's title generator answers beside the first turn, at times only during the
    // second: the commit that shows its name draws the pane's header, and only that one.
    await send(page, 'SAY:first words');
    await boundSession(page);
    await explained(page, pane(page).locator('.lc-agent', { hasText: 'first words' }), TURN_MS);
    await pane(page).getByTestId('status-line').waitFor({ state: 'detached', timeout: TURN_MS });
    await send(page, 'STREAM:60:12000:100');
    const reply = pane(page).locator('[data-agent-message]').nth(1);
    // Past the first 2,000 characters (a shorter reply is read whole, as one piece).
    await explained(page, reply.filter({ hasText: 'Reading 12 of the culture' }), TURN_MS);
    // The text nodes the reply's drawings change, by their length: a growing paragraph keeps
    // the words it showed in nodes of their own, and only its last run of text changes.
    await page.evaluate(() => {
      const shown = document.querySelectorAll('[data-testid="conversation-pane"] [data-agent-message]')[1];
      window.__changed = [];
      new MutationObserver((records) => {
        for (const r of records) if (r.type === 'characterData') window.__changed.push(r.target.data.length);
      }).observe(shown, { subtree: true, characterData: true });
      window.__watching = true;
    });
    await explained(page, reply.filter({ hasText: 'Reading 40 of the culture' }), TURN_MS);
    const drawn = await page.evaluate(() => ((window.__watching = false), window.__drawn));
    const changed = await page.evaluate(() => window.__changed);
    assert.ok(changed.length > 10, `the reply's text changed as it streamed: ${JSON.stringify(changed)}`);
    assert.ok(Math.max(...changed) < 1100, `only the last run of a growing paragraph changes, never the whole paragraph: ${JSON.stringify(changed)}`);
    assert.ok(drawn.filter((d) => d.region === 'thread').length > 10, `the thread was drawn as the reply streamed: ${JSON.stringify(drawn.slice(0, 20))}`);
    const outside = drawn.filter((d) => ['dock', 'header', 'pane'].includes(d.region) && !(d.renamed && d.region !== 'dock'));
    assert.deepEqual(outside, [], 'no part of the pane outside its thread is drawn again while the reply streams');
    await explained(page, reply.filter({ hasText: 'End of the long reply.' }), TURN_MS);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('words selected in a reply far down a scrolled thread get their toolbar just above them', async () => {
    const { page, context, errors } = await draftPage(rig.browser, rig.server);
    // A reply many screens tall, so that the thread is scrolled far down to follow it.
    const words = Array.from({ length: 1500 }, (_, i) => `word${i}`).join(' ');
    await send(page, `SAY:${words} closing words`);
    await boundSession(page);
    await explained(page, pane(page).locator('.lc-agent', { hasText: 'closing words' }), TURN_MS);
    await pane(page).getByTestId('status-line').waitFor({ state: 'detached', timeout: TURN_MS });
    const scrolled = await pane(page)
      .getByTestId('thread-body')
      .evaluate((body) => body.scrollTop);
    assert.ok(scrolled > 1000, `the thread follows its end, far down: scrolled by ${scrolled} px`);
    const selected = await page.evaluate(() => {
      const reply = [...document.querySelectorAll('[data-testid="conversation-pane"] [data-agent-message]')].pop();
      const walker = document.createTreeWalker(reply, NodeFilter.SHOW_TEXT);
      let node = null;
      while (walker.nextNode()) if (walker.currentNode.data.includes('closing words')) node = walker.currentNode;
      const at = node.data.indexOf('closing words');
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + 'closing words'.length);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      return range.getBoundingClientRect().top;
    });
    const toolbar = pane(page).getByRole('toolbar');
    await explained(page, toolbar.getByRole('button', { name: 'Quote' }), 10000);
    const top = (await toolbar.boundingBox()).y;
    assert.ok(
      Math.abs(top - (selected - 36)) < 80,
      `the toolbar (at ${top} px) sits just above the selected words (at ${selected} px), wherever the thread is scrolled`,
    );
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the side panel sits beside a lone pane and, once the screen is split, takes the body and the header', async () => {
    const { page, context, errors } = await draftPage(rig.browser, rig.server);
    await send(page, 'Please WRITE:view-notes.md');
    await boundSession(page);
    const first = pane(page).first();
    await explained(page, first.getByText('The work is finished.'), TURN_MS);

    await first.getByRole('button', { name: TRAJECTORY }).click();
    await waitPlace(page, { kind: 'trajectory', place: 'column', header: true });
    assert.equal(await first.getByRole('button', { name: TRAJECTORY }).getAttribute('aria-pressed'), 'true');

    // Split the screen: the same panel now takes the conversation's body and its header.
    await first.locator('.lc-header').click({ button: 'right' });
    await page.getByRole('group', { name: 'Split right' }).getByRole('menuitem', { name: 'Session' }).click();
    await until(async () => (await pane(page).count()) === 2, 'Split right did not add a second conversation pane.');
    await waitPlace(page, { kind: 'trajectory', place: 'body', header: false });
    await first.getByRole('button', { name: 'Close trajectory' }).click();
    await until(async () => (await sidePlace(page)) === null, 'Closing the trajectory left a side panel.');
    await first.locator('.lc-header').waitFor({ timeout: 5000 });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the header opens the branches and files panel beside the thread, and a second turn brings the turn navigator', async () => {
    const { page, context, errors } = await draftPage(rig.browser, rig.server);
    await send(page, 'Please WRITE:branch-notes.md');
    await boundSession(page);
    const first = pane(page).first();
    await explained(page, first.getByText('The work is finished.'), TURN_MS);
    assert.equal(await first.locator('.turn-nav').count(), 0, 'one turn shows no turn navigator');

    await first.getByRole('button', { name: 'Branches and files', exact: true }).click();
    const panel = first.locator('.side-panel[data-panel="branches"]');
    await panel.waitFor({ timeout: 5000 });
    // A wide lone pane keeps the panel as a column beside the thread, not above it.
    const box = await panel.evaluate((el) => ({
      placement: el.parentElement.dataset.placement,
      width: el.getBoundingClientRect().width,
      rem: parseFloat(getComputedStyle(document.documentElement).fontSize),
    }));
    assert.equal(box.placement, 'column');
    assert.ok(box.width <= 18 * box.rem + 1, `the column is at most 18 rem wide, it was ${box.width}px`);
    await panel.getByRole('tab', { name: 'Files' }).click();
    await explained(page, panel.getByRole('button', { name: 'branch-notes.md' }), 5000);
    await panel.getByRole('button', { name: 'Close branches and files' }).click();
    await until(async () => (await panel.count()) === 0, 'Closing left the branches and files panel open.');

    await send(page, 'SAY:second answer');
    await explained(page, first.getByText('second answer', { exact: true }), TURN_MS);
    await until(
      async () => (await first.locator('.turn-nav button').count()) === 2,
      'The turn navigator did not show two marks after the second turn.',
      TURN_MS,
    );
    assert.ok(await first.getByRole('button', { name: 'Jump to turn 1' }).isVisible());
    // A mark's preview is the turn's question and reply as plain text.
    await first.getByRole('button', { name: 'Jump to turn 2' }).hover();
    const preview = first.locator('.turn-nav').getByRole('tooltip');
    await explained(page, preview, 5000);
    assert.equal(await preview.locator('strong').innerText(), 'SAY:second answer');
    assert.equal(await preview.locator('p').innerText(), 'second answer');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a file the agent wrote and then named opens from its chip in an artifact pane beside the conversation', async () => {
    const { page, context, errors } = await draftPage(rig.browser, rig.server);
    await send(page, 'Please WRITE:artifact-open.md');
    await boundSession(page);
    await explained(page, pane(page).getByText('The work is finished.'), TURN_MS);
    await send(page, 'SAY:The notes are in artifact-open.md now.');
    const chip = pane(page).getByRole('button', { name: 'Preview artifact-open.md' });
    await explained(page, chip, TURN_MS);
    await chip.click();
    const doc = page.locator('.artifact-pane[data-artifact-path="artifact-open.md"]');
    await explained(page, doc.getByText('written by the agent'), TURN_MS);
    assert.equal(await page.getByTestId('pane').count(), 2, 'the document opened in a pane of its own beside the conversation');
    assert.equal(await pane(page).count(), 1, 'the conversation pane stayed as it was');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a draft started in Chat works in the Chat folder; "Continue here" moves it to a Work folder and goes on there', async () => {
    const { page, context } = await draftPage(rig.browser, rig.server);
    const picker = pane(page).getByRole('combobox', { name: 'Runtime' });
    assert.equal(await picker.isDisabled(), false, 'a draft may pick its runtime');
    assert.deepEqual((await picker.locator('option').allTextContents()).slice(0, 1), ['Quamor']);

    await pane(page).getByRole('radio', { name: 'Chat' }).click();
    await until(
      async () => (await pane(page).getByRole('radio', { name: 'Chat' }).getAttribute('aria-checked')) === 'true',
      'The draft did not switch to Chat.',
    );

    // The agent's reply ends with the marker that asks for Work.
    await send(page, 'SAY:<!-- quamor:continue-in-work -->');
    await boundSession(page);
    const folder = await until(() => pane(page).getAttribute('data-listed'), 'The conversation never appeared in the list with its folder.', TURN_MS);
    assert.match(folder, /\/\.quamor-chats$/, 'the conversation works in the Chat folder');
    assert.equal(await picker.isDisabled(), true, 'a started conversation keeps its runtime');

    const cont = pane(page).getByRole('button', { name: 'Continue here' });
    await explained(page, cont, TURN_MS);
    await until(() => cont.isEnabled(), '"Continue here" stayed disabled after the turn ended.', TURN_MS);
    await cont.click();
    // The engine moves the conversation with its history into a new Work folder, and the
    // follow-up prompt is answered there.
    await until(
      async () => (await pane(page).getByRole('radio', { name: 'Chat' }).getAttribute('aria-checked')) === 'false',
      'The conversation stayed in Chat after "Continue here".',
      TURN_MS,
    );
    const moved = await until(
      async () => {
        const at = await pane(page).getAttribute('data-listed');
        return at && !/\/\.quamor-chats$/.test(at) ? at : null;
      },
      'The conversation was never listed in a Work folder.',
      TURN_MS,
    );
    assert.notEqual(moved, folder);
    await until(async () => (await pane(page).locator('.lc-user-bubble').count()) === 2, 'The follow-up prompt was not sent after the move.', TURN_MS);
    await explained(page, pane(page).getByText('The work is finished.').last(), TURN_MS);
    await context.close();
  });

  test('picking in Chat a job agent that Chat would limit asks "Leave Chat?" and leaves Chat only once the person agrees', async () => {
    const { page, context } = await draftPage(rig.browser, rig.server);
    const chat = pane(page).getByRole('radio', { name: 'Chat' });
    await chat.click();
    await until(async () => (await chat.getAttribute('aria-checked')) === 'true', 'The draft did not switch to Chat.');
    const box = pane(page).getByRole('textbox', { name: 'Message' });
    const list = pane(page).getByTestId('mention-list');
    // The engine's "explore" agent may not edit: it does not allow everything, so Chat's
    // rules would narrow it.
    const pick = async () => {
      await box.fill('');
      await box.pressSequentially('@expl');
      const option = list.getByRole('option', { name: /^explore/ }).first();
      await option.waitFor({ timeout: 15000 }).catch(async (error) => {
        throw new Error(`${error.message}\nThe mention list read: ${await list.innerText().catch(() => '(none)')}`);
      });
      await option.click();
    };
    const question = page.getByRole('alertdialog', { name: 'Leave Chat?' });

    await pick();
    await question.waitFor({ timeout: 10000 });
    assert.match(await question.innerText(), /needs more permissions than Chat/);
    await question.getByRole('button', { name: 'Cancel' }).click();
    await question.waitFor({ state: 'detached', timeout: 10000 });
    assert.equal(await chat.getAttribute('aria-checked'), 'true', 'a declined question leaves the draft in Chat');

    await pick();
    await question.getByRole('button', { name: 'Leave Chat' }).click();
    await until(async () => (await chat.getAttribute('aria-checked')) === 'false', 'The draft stayed in Chat after "Leave Chat".');
    await context.close();
  });

  test('"Leave Chat" for a conversation already in Chat moves it with its history to a Work folder, where it goes on', async () => {
    const { page, context } = await draftPage(rig.browser, rig.server);
    const chat = pane(page).getByRole('radio', { name: 'Chat' });
    await chat.click();
    await until(async () => (await chat.getAttribute('aria-checked')) === 'true', 'The draft did not switch to Chat.');
    await send(page, 'SAY:said in Chat before leaving');
    await boundSession(page);
    const folder = await until(() => pane(page).getAttribute('data-listed'), 'The conversation never appeared in the list with its folder.', TURN_MS);
    assert.match(folder, /\/\.quamor-chats$/, 'the conversation works in the Chat folder');
    await explained(page, pane(page).getByText('said in Chat before leaving', { exact: true }), TURN_MS);
    await pane(page).getByTestId('status-line').waitFor({ state: 'detached', timeout: TURN_MS });

    const box = pane(page).getByRole('textbox', { name: 'Message' });
    const list = pane(page).getByTestId('mention-list');
    await box.fill('');
    await box.pressSequentially('@expl');
    await explained(page, list.getByRole('option', { name: /^explore/ }).first(), 15000);
    await list
      .getByRole('option', { name: /^explore/ })
      .first()
      .click();
    const question = page.getByRole('alertdialog', { name: 'Leave Chat?' });
    await explained(page, question, 10000);
    await question.getByRole('button', { name: 'Leave Chat' }).click();
    // The engine moves the conversation into a new Work folder with what it held.
    await until(async () => (await chat.getAttribute('aria-checked')) === 'false', 'The conversation stayed in Chat after "Leave Chat".', TURN_MS);
    const moved = await until(
      async () => {
        const at = await pane(page).getAttribute('data-listed');
        return at && !/\/\.quamor-chats$/.test(at) ? at : null;
      },
      'The conversation was never listed in a Work folder after "Leave Chat".',
      TURN_MS,
    );
    assert.notEqual(moved, folder);
    await explained(page, pane(page).getByText('said in Chat before leaving', { exact: true }), TURN_MS);
    // Its next prompt is answered in the new folder.
    await send(page, 'SAY:answered after leaving Chat');
    await explained(page, pane(page).getByText('answered after leaving Chat', { exact: true }), TURN_MS);
    assert.equal(await pane(page).locator('.lc-user-bubble').count(), 2, 'both prompts show in the moved conversation');
    await context.close();
  });
});
