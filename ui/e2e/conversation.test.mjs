// The conversation pane in Chromium against the real backend, the real engine it
// supervises and the scripted fake model server: sending from a draft, a permission
// request, and the instruction queue with interruption.
// Run: xvfb-run -a npm run e2e (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { builtInterface, launchBrowser, openPage, startApp, startServer } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const MODEL_SERVER = path.resolve(here, '../../tests/acp/fake_model_server.py');
const ENGINE_READY_MS = 120000;
const TURN_MS = 60000;

let app;
let server;
let browser;
let modelServer;

// The fake model server prints its port on its first line.
function startModelServer() {
  return new Promise((resolve, reject) => {
    const child = spawn('python3', [MODEL_SERVER], { stdio: ['ignore', 'pipe', 'ignore'] });
    let text = '';
    const timer = setTimeout(() => reject(new Error('The fake model server did not print its port within 20 s.')), 20000);
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) {
        clearTimeout(timer);
        resolve({ child, port: Number(text.slice(0, end).trim()) });
      }
    });
    child.once('exit', () => reject(new Error('The fake model server ended before printing its port.')));
  });
}

// The engine the application starts reads this configuration: its only model is the fake
// one. The application adds its own permission rules on top when it starts the engine.
function writeEngineConfig(dataDir, port) {
  const folder = path.join(dataDir, 'runtime', 'xdg-config', 'opencode');
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  const config = {
    provider: {
      fake: {
        npm: '@ai-sdk/openai-compatible',
        name: 'Fake',
        options: { baseURL: `http://127.0.0.1:${port}/v1`, apiKey: 'loopback' },
        models: { 'fake-model': { name: 'Fake model', tool_call: true } },
      },
    },
    model: 'fake/fake-model',
    small_model: 'fake/fake-model',
    autoupdate: false,
    share: 'disabled',
    permission: { bash: 'ask', edit: 'allow' },
  };
  writeFileSync(path.join(folder, 'opencode.json'), JSON.stringify(config), { mode: 0o600 });
}

before(async () => {
  const dist = builtInterface();
  const model = await startModelServer();
  modelServer = model.child;
  app = await startApp();
  writeEngineConfig(app.dataDir, model.port);
  server = await startServer(dist, app);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
  await app?.stop();
  modelServer?.kill('SIGKILL');
});

const pane = (page) => page.getByTestId('conversation-pane');
const composer = (page) => pane(page).getByRole('textbox', { name: 'Message' });

// A fresh page on "/live" whose pane is a draft with the engine ready to take a message.
async function draftPage() {
  const opened = await openPage(browser, server, { path: '/live' });
  await composer(opened.page).waitFor({ timeout: 30000 });
  await opened.page
    .waitForFunction(() => {
      const box = document.querySelector('[data-testid="conversation-pane"] textarea');
      return box && !box.disabled;
    }, null, { timeout: ENGINE_READY_MS })
    .catch(() => {
      throw new Error('The composer never became enabled: the engine did not reach "ready".');
    });
  return opened;
}

// Waits for the locator; a timeout says what the pane showed instead.
async function explained(page, locator, timeout = 10000) {
  await locator.waitFor({ timeout }).catch(async (error) => {
    const body = (await page.locator('body').innerText()).slice(-2000);
    const draft = await composer(page).inputValue();
    throw new Error(`${error.message}\nThe page read:\n${body}\nThe composer held: ${JSON.stringify(draft)}`);
  });
}

// Types a message and sends it once the composer takes it: while the previous send is still
// on its way the send button stays disabled.
async function send(page, text) {
  await composer(page).fill(text);
  await explained(page, pane(page).locator('button.lc-send:not([disabled])'), TURN_MS);
  await composer(page).press('Enter');
}

async function boundSession(page) {
  await page.waitForFunction(() => /^\/live\/[^/]+$/.test(location.pathname), null, { timeout: TURN_MS }).catch(() => {
    throw new Error(`The address never became "/live/<id>"; it stayed ${page.url()}.`);
  });
  const id = new URL(page.url()).pathname.split('/')[2];
  assert.equal(await pane(page).getAttribute('data-session'), id, 'the pane is bound to the conversation in the address');
  return id;
}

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
    const { page, context, errors } = await draftPage();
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
    const { page, context } = await draftPage();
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
    assert.ok(findFile(app.root, name), `the agent's command created ${name}`);
    await pane(page).getByRole('button', { name: /^(Took |Worked$)/ }).click();
    await pane(page).locator('[data-tool="bash"][data-status="success"]').waitFor({ timeout: 5000 });
    await context.close();
  });

  test('a message sent during a turn waits in the queue and goes out when the turn ends; Escape interrupts and pauses', async () => {
    const { page, context } = await draftPage();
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
});
