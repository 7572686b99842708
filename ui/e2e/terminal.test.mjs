// A terminal pane of the Live screen on the real backend's terminals, in Chromium.
// Run: xvfb-run -a npm run e2e (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { builtInterface, launchBrowser, openPage, startApp, startServer } from './harness.mjs';

let app;
let server;
let browser;

before(async () => {
  const dist = builtInterface();
  // Bash enables bracketed paste by default; the paste check below relies on it.
  app = await startApp({ SHELL: '/bin/bash' });
  server = await startServer(dist, app);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
  await app?.stop();
});

// Two screens: the first holds one terminal pane, the second one blank pane.
function layout(cwd) {
  return JSON.stringify({
    groups: [
      {
        id: 'g1',
        name: 'Shell',
        tree: { kind: 'leaf', id: 'p1', sessionId: null, content: { kind: 'terminal', cwd } },
        focusedLeafId: 'p1',
        zoomedLeafId: null,
      },
      { id: 'g2', name: 'Other', tree: { kind: 'leaf', id: 'p2', sessionId: null }, focusedLeafId: 'p2', zoomedLeafId: null },
    ],
    activeGroupId: 'g1',
  });
}

// The text the emulator shows, row by row, as the default renderer draws it. The page is
// denied WebGL (as on machines without it), so the emulator must fall back to that
// renderer silently.
const screen = (page) => page.locator('[data-terminal="p1"] .xterm-rows').innerText();

async function waitForScreen(page, pattern, what) {
  try {
    await page.waitForFunction(
      ([source, flags]) => new RegExp(source, flags).test(document.querySelector('[data-terminal="p1"] .xterm-rows')?.innerText ?? ''),
      [pattern.source, pattern.flags],
      { timeout: 20000 },
    );
  } catch {
    throw new Error(`the terminal never showed ${what}; it shows:\n${await screen(page).catch(() => '(nothing)')}`);
  }
}

describe('terminal pane', () => {
  test('runs a shell, keeps its scrollback across screens, pastes through bracketed paste, asks before closing', async () => {
    const work = path.join(app.root, 'home', 'work');
    mkdirSync(work, { recursive: true });
    const { page, context, errors } = await openPage(browser, server, { path: '/settings', storage: { 'vexa.layout.v2': layout(work) } });
    await context.addInitScript(() => {
      const real = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
        return /webgl/i.test(type) ? null : real.call(this, type, ...rest);
      };
    });
    await page.goto(server.url + '/live');
    const pane = page.locator('[data-terminal="p1"]');
    await pane.locator('.xterm-rows').waitFor({ timeout: 20000 });
    await waitForScreen(page, /[$#]\s*$/m, 'a prompt');

    await pane.locator('.xterm-screen').click();
    await page.keyboard.type('echo $((6*7))');
    await page.keyboard.press('Enter');
    await waitForScreen(page, /^42\s*$/m, 'the answer 42');

    // One shell for the pane, opened once at the size the emulator fitted to the pane.
    const opens = await page.evaluate(() => window.__vexaCalls.filter((c) => c.cmd === 'terminal_open'));
    assert.deepEqual(
      opens.map((c) => c.args),
      [{ id: 'p1', cwd: work, cols: opens[0].args.cols, rows: opens[0].args.rows }],
    );
    assert.ok(opens[0].args.cols > 20 && opens[0].args.rows > 5, `the shell opened at ${opens[0].args.cols}x${opens[0].args.rows}`);

    // Control+F opens the pane's find bar instead of reaching the shell.
    await page.keyboard.press('Control+f');
    const find = pane.getByRole('search');
    await find.getByRole('textbox', { name: 'Find' }).fill('42');
    await find.locator('.count', { hasText: /^\d+\/\d+$/ }).waitFor({ timeout: 5000 });
    await find.getByRole('textbox', { name: 'Find' }).fill('no such text anywhere');
    await find.locator('.count', { hasText: 'no results' }).waitFor({ timeout: 5000 });
    await page.keyboard.press('Escape');
    assert.equal(await find.count(), 0);

    // Drag the pane by its title onto the second screen's tab (which opens that screen
    // after a moment) and drop it on that screen's pane.
    const title = pane.locator('.pane-title');
    const from = await title.boundingBox();
    await page.mouse.move(from.x + 10, from.y + 5);
    await page.mouse.down();
    await page.mouse.move(from.x + 30, from.y + 20, { steps: 4 });
    const tab = page.locator('[data-screen-tab="g2"]');
    const tabBox = await tab.boundingBox();
    await page.mouse.move(tabBox.x + tabBox.width / 2, tabBox.y + tabBox.height / 2, { steps: 4 });
    await page.locator('[data-screen-tab="g2"] [role="tab"][aria-selected="true"]').waitFor({ timeout: 5000 });
    const target = page.locator('.live-layer-visible [data-drop-leaf="p2"]');
    const box = await target.boundingBox();
    await page.mouse.move(box.x + box.width - 20, box.y + box.height / 2, { steps: 6 });
    await page.mouse.up();
    await page.locator('.live-layer-visible [data-terminal="p1"]').waitFor({ timeout: 5000 });
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('vexa.layout.v2')));
    assert.deepEqual(
      stored.groups.map((g) => g.id + ':' + JSON.stringify(g.tree?.kind === 'split' ? g.tree.children.map((c) => c.id) : (g.tree?.id ?? null))),
      ['g1:null', 'g2:["p2","p1"]'],
    );
    // The same emulator moved: the scrollback is still there and the shell still runs.
    assert.match(await screen(page), /^42\s*$/m);
    await page.locator('.live-layer-visible [data-terminal="p1"] .xterm-screen').click();
    await page.keyboard.type("PS1='[c\\#]> '");
    await page.keyboard.press('Enter');
    await waitForScreen(page, /\[c\d+\]>\s*$/m, 'the numbered prompt');
    const before = Number(/\[c(\d+)\]>\s*$/m.exec(await screen(page))[1]);

    // Paste a command with a line break from the menu: with bracketed paste the line
    // break does not run it; Enter then runs it together with what was typed after.
    await page.evaluate(() => {
      window.__vexaOverrides['plugin:clipboard-manager|read_text'] = { ok: 'touch pasted-file\n' };
    });
    await page.locator('.live-layer-visible [data-terminal="p1"] .terminal-host').click({ button: 'right' });
    await page.getByRole('menu', { name: 'Terminal menu' }).getByRole('menuitem', { name: 'Paste' }).click();
    await waitForScreen(page, /touch pasted-file/, 'the pasted command');
    assert.equal(existsSync(path.join(work, 'pasted-file')), false, 'the pasted line break ran the command');
    await page.keyboard.type('echo after-$((2*3))');
    await page.keyboard.press('Enter');
    await waitForScreen(page, new RegExp(`\\[c${before + 2}\\]>\\s*$`, 'm'), 'the prompt after both commands');
    const text = await screen(page);
    assert.match(text, /^after-6\s*$/m);
    // A line break taken as Enter would have shown a prompt between the two commands.
    assert.doesNotMatch(text, new RegExp(`\\[c${before + 1}\\]>`));
    assert.ok(existsSync(path.join(work, 'pasted-file')));

    // The terminal was used, so closing asks first; cancelling keeps it.
    const close = page.locator('.live-layer-visible [data-terminal="p1"] .pane-header button[aria-label="Close this pane"]');
    await close.click();
    const dialog = page.getByRole('alertdialog', { name: 'Close this terminal?' });
    await dialog.waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await page.locator('[data-terminal="p1"]').count(), 1);
    await close.click();
    await dialog.getByRole('button', { name: 'Close terminal' }).click();
    await page.waitForFunction(() => window.__vexaCalls.some((c) => c.cmd === 'terminal_close' && c.args.id === 'p1'), null, {
      timeout: 5000,
    });
    assert.equal(await page.locator('[data-terminal="p1"]').count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
