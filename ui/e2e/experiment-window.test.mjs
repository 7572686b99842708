// The experiment window in the real WebKitGTK shell under Xvfb, against the real engine
// (answered by the scripted fake model): "Open experiment assistant" on a record written by
// the experiment-tracking script creates the assistant conversation on the engine and opens
// a second top-level window that shows the experiment panel with the state the main window
// pushes; opening it again brings the same window forward; a panel button reaches the
// assistant's conversation; closing the main window closes it. Needs xdotool, xwd, xwininfo.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, beforeEach, test } from 'node:test';
import { startApp, startModelServer, until, writeEngineConfig } from './harness.mjs';
import { cloudOffLayout, readDebugLog, windowDriver } from './window-helpers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const TRACKING = path.resolve(here, '../../resources/skills/experiment-tracking/experiment_tracking.py');
let app;
let model;
let biome;

// Each test ends by closing the main window, which ends the application: each gets its own.
before(async () => {
  model = await startModelServer();
});
beforeEach(async () => {
  // Under Xvfb, WebKit's accelerated compositing never reaches the X window.
  app = await startApp({ WEBKIT_DISABLE_COMPOSITING_MODE: '1', WEBKIT_DISABLE_DMABUF_RENDERER: '1' });
  writeEngineConfig(app.dataDir, model.port, { fake: { name: 'Fake', models: { 'fake-model': 'Fake model', 'fake-two': 'Fake two' } } });
  biome = await app.answer('create_project', { name: 'Cell culture' });
});
afterEach(async () => {
  await app?.stop();
  app = null;
});
after(() => {
  model?.child.kill('SIGKILL');
});

const { pageShows, clickOn, drawnScreenshot } = windowDriver(() => app);

// The top-level windows of the X server that carry the application's title (the tree of
// the root window, two levels: no window manager reparents them under Xvfb). A window
// destroyed while the tree is read fails the query; that count is unknown (null), and a
// wait asks again.
const windowTree = () => {
  try {
    return execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return null;
  }
};
const quamorWindows = () =>
  windowTree()
    ?.split('\n')
    .filter((line) => /^\s+0x[0-9a-f]+ "(?:[^"]* — )?Quamor":/.test(line))
    .map((line) => line.trim().split(' ')[0])
    .filter((id) => {
      try {
        return execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' }).includes('Map State: IsViewable');
      } catch {
        return false;
      }
    }).length;

// The researcher's conversation, made on the engine the application runs now. Its address
// is asked of the backend on every try (a start while one runs answers that one) rather
// than read from the page's debug log: switching the cloud off restarts the engine, and a
// page that cannot reach it for a while has it restarted on another port.
async function createConversation(directory) {
  const password = await app.answer('runtime_password', {});
  const auth = `Basic ${Buffer.from(`opencode:${password}`).toString('base64')}`;
  let last = null;
  return until(
    async () => {
      const url = await app.answer('start_runtime', {});
      const answer = await fetch(`${url}/session?directory=${encodeURIComponent(directory)}`, {
        method: 'POST',
        headers: { Authorization: auth, 'Content-Type': 'application/json' },
        body: '{}',
        signal: AbortSignal.timeout(15000),
      }).catch((error) => ({ error }));
      if (!answer.ok) {
        last = `${url}: ${answer.error ? String(answer.error.cause ?? answer.error) : `HTTP ${answer.status}`}`;
        return null;
      }
      const body = await answer.json();
      return (body.data ?? body).id ?? null;
    },
    'the engine created no conversation',
    120000,
  ).catch((error) => assert.fail(`${error.message} (${last})\ndebug log:\n${readDebugLog(app).slice(-3000)}`));
}

test('an experiment opens in one window of its own that follows the main window', async () => {
  await cloudOffLayout(app);

  // The researcher's conversation in the biome, on the real engine, and the experiment it made.
  const created = await createConversation(biome.path);
  const protocol = path.join(biome.path, 'passage.json');
  writeFileSync(
    protocol,
    JSON.stringify({
      protocol_id: 'passage',
      title: 'Passage',
      steps: [
        { step_id: 'wash', order: 1, title: 'Wash with PBS' },
        { step_id: 'detach', order: 2, title: 'Detach with trypsin' },
      ],
    }),
  );
  const track = (...args) => JSON.parse(execFileSync('python3', [TRACKING, args[0], '--biome', biome.path, ...args.slice(1)], { encoding: 'utf8' }));
  const experiment = track('create', '--title', 'Passage of HeLa cells', '--protocol', protocol, '--conversation', created);
  track('status', '--folder', experiment.folder, '--status', 'active');
  track('step', '--folder', experiment.folder, '--step', 'wash');

  const record = `/experiments?directory=${encodeURIComponent(biome.path)}&folder=${encodeURIComponent(experiment.folder)}`;
  await app.evaluate(
    `localStorage.setItem('vexa.onboarding.tour.v1', '1'); localStorage.setItem('vexa.beta.experiments', '1'); setTimeout(() => location.assign(${JSON.stringify(record)}), 50); return true;`,
  );
  await pageShows(
    `const b = document.querySelector('[data-testid="bench-open-assistant"]');
     return b && !b.disabled && document.querySelector('[data-screen="experiment-record"] h1')?.textContent === 'Passage of HeLa cells';`,
    'the record with its assistant button',
    60000,
  );
  assert.equal(quamorWindows(), 1);
  await clickOn('[data-testid="bench-open-assistant"]');
  await until(() => quamorWindows() === 2, 'no second top-level window appeared', 60000);

  // The window's page draws the panel from the state the main window pushed.
  const label = await until(
    async () => {
      const labels = (await app.invoke('plugin:window|get_all_windows', {})).ok ?? [];
      return labels.find((l) => l.startsWith('experiment-')) ?? null;
    },
    'the shell knows no experiment window',
    30000,
  );
  const shown = await until(
    async () =>
      app.evaluate(
        `const panel = document.querySelector('[data-testid="experiment-panel"]');
         return panel && panel.textContent.includes('Wash with PBS') ? panel.textContent : null;`,
        label,
      ),
    'the experiment window never showed the panel',
    60000,
  );
  assert.match(shown, /Running/);
  assert.match(shown, /Step 1 of 2/);
  assert.match(shown, /Cell culture/);
  await drawnScreenshot('quamor-experiment-window', 'the experiment window');

  // Opening the same experiment again brings the window forward: still two windows.
  await clickOn('[data-testid="bench-open-assistant"]');
  await pageShows(`return !document.querySelector('[data-testid="bench-open-assistant"]').disabled;`, 'the button after the second open');
  assert.equal(quamorWindows(), 2);
  assert.equal(((await app.invoke('plugin:window|get_all_windows', {})).ok ?? []).filter((l) => l.startsWith('experiment-')).length, 1);

  // "Step done" goes through the main window into the assistant's conversation.
  await app.evaluate(
    `const b = [...document.querySelectorAll('[data-testid="experiment-panel"] button')].find((x) => x.textContent === 'Step done'); b.click(); return true;`,
    label,
  );
  await until(
    async () => app.evaluate(`return document.querySelector('.exp-window-thread')?.textContent.includes('Step 1 (Wash with PBS) is done.') ?? false;`, label),
    'the sentence never reached the conversation shown in the window',
    60000,
  );
  // The assistant's prompt carries its experiment for the experiment agent.
  await until(
    () =>
      model
        .requests()
        .some((r) => r.lastUser.includes('Step 1 (Wash with PBS) is done.') && `${r.system}\n${r.lastUser}`.includes('Work only on experiment "')),
    'the assistant prompt reached the model without its experiment',
    60000,
  );

  // The window's model picker lists the main window's catalogue; a choice there becomes
  // the conversation's model in the main window, which pushes it back.
  const models = await app.evaluate(
    `return [...document.querySelectorAll('.exp-window-models select[aria-label="Model"] option')].map((o) => o.value);`,
    label,
  );
  assert.ok(models.includes('fake/fake-model') && models.includes('fake/fake-two'), `the window offered ${JSON.stringify(models)}`);
  await app.evaluate(
    `const s = document.querySelector('.exp-window-models select[aria-label="Model"]'); s.value = 'fake/fake-two'; s.dispatchEvent(new Event('change', { bubbles: true })); return true;`,
    label,
  );
  await until(
    async () => (await app.evaluate(`return document.querySelector('.exp-window-models select[aria-label="Model"]').value;`, label)) === 'fake/fake-two',
    'the chosen model never came back from the main window',
    30000,
  );

  // The connector list is computed in the main window when the window asks for it: a
  // switched-on tool server of the engine's configuration is offered, and a message naming
  // it carries the connectors line to the chosen model.
  await app.answer('patch_opencode_config', { patch: { mcp: { 'lab-notes': { type: 'remote', url: 'http://127.0.0.1:9/mcp', enabled: true } } } });
  await app.evaluate(`document.querySelector('.exp-window-composer button[aria-label="Ask the agent to use a connector"]').click(); return true;`, label);
  await until(
    async () => app.evaluate(`return [...document.querySelectorAll('[role="option"]')].some((o) => o.textContent === 'lab-notes');`, label),
    'the window never listed the engine tool server as a connector',
    30000,
  );
  await app.evaluate(`[...document.querySelectorAll('[role="option"]')].find((o) => o.textContent === 'lab-notes').click(); return true;`, label);
  await until(
    async () => app.evaluate(`const b = document.querySelector('.exp-window-composer button[type="submit"]'); return !!b && !b.disabled;`, label),
    'the composer never took the connector',
    30000,
  );
  await app.evaluate(`document.querySelector('.exp-window-composer button[type="submit"]').click(); return true;`, label);
  const line = 'Use these connectors for this request: lab-notes (MCP server "lab-notes").';
  await until(
    () => model.requests().some((r) => r.tools && r.lastUser.includes(line) && r.model === 'fake-two'),
    'the connectors line never reached the chosen model',
    120000,
  ).catch((error) => assert.fail(`${error.message}: ${JSON.stringify(model.requests().map((r) => [r.model, r.lastUser.slice(-120)]))}`));

  // Closing the main window closes the experiment window with it.
  await app.invoke('plugin:window|close', { label: 'main' });
  await until(() => quamorWindows() === 0, 'the experiment window outlived the main window', 30000);
});

// The window page on its own: made by the shell as the main window makes it, it waits for the
// main window's state with its composer disabled, and it closes itself when the main window
// goes away.
test('an experiment window waits for the main window and closes with it', async () => {
  await until(() => readDebugLog(app).includes('interface loaded'), 'the page never loaded', 90000);
  await until(() => readDebugLog(app).includes('interface interactive'), 'the main layout never showed', 90000);
  await until(() => quamorWindows() === 1, 'the main window never showed', 30000);
  const label = 'experiment-ses_waiting';
  const made = await app.invoke('plugin:webview|create_webview_window', {
    options: { label, url: '/experiment-window?session=ses_waiting', title: 'Quamor', width: 1280, height: 820, minWidth: 420, minHeight: 520, center: true },
  });
  assert.ok('ok' in made, `the shell made no window: ${JSON.stringify(made)}`);
  await until(() => quamorWindows() === 2, 'no second top-level window appeared', 60000);
  const waiting = await until(
    async () =>
      app.evaluate(
        `const box = document.querySelector('[data-testid="experiment-window"] textarea');
         return box && box.disabled ? box.getAttribute('placeholder') : null;`,
        label,
      ),
    'the experiment window never drew its page',
    60000,
  );
  assert.equal(waiting, 'Connect to chat');
  await drawnScreenshot('quamor-experiment-window-waiting', 'the experiment window');
  await app.invoke('plugin:window|close', { label: 'main' });
  await until(() => quamorWindows() === 0, 'the experiment window outlived the main window', 30000);
});
