// The conversation pane on a real outside agent, in Chromium against the real backend: the
// Codex protocol adapter from npm, run offline against the loopback Responses endpoint. The
// agent is registered as the interface keeps outside agents (its local storage registry)
// and chosen in the pane's runtime picker; then a reply streams, a permission card is
// answered both ways, a turn is stopped, a message queued behind a running turn is
// delivered, a pause inside the next delivery's window keeps it from being sent, and a
// stopped agent is started again for the next message.
// Heavy: the adapter is a large native program; the suite runs its files one at a time.
// Run: xvfb-run -a node --test --test-concurrency=1 e2e/codex-live.test.mjs (VEXA_BIN, UI_DIST as for ui/e2e).
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { CODEX_ACP, startResponsesServer, writeCodexHome } from './codex-peer.mjs';
import { builtInterface, launchBrowser, startApp, startModelServer, startServer, until, writeEngineConfig } from './harness.mjs';
import { boundSession, composer, draftPage, explained, pane, send, TURN_MS } from './pane.mjs';

const AGENT = { id: 'codex-live-e2e', name: 'Codex (loopback)', command: CODEX_ACP, args: [] };
const started = {};
let logDir;
let page;

// Every request the agent sent to its model, as bodies.
function modelRequests() {
  const file = path.join(logDir, 'requests.jsonl');
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8')
    .trim()
    .split('\n')
    .filter(Boolean)
    .map((l) => JSON.parse(l).body);
}
const sentToModel = (text) => modelRequests().some((b) => JSON.stringify(b.input ?? []).includes(text));
// Sends a slow prompt and waits until a new reply of it shows `word`.
async function sendSlow(prompt, word) {
  const replies = pane(page).locator('.lc-agent', { hasText: word });
  const before = await replies.count();
  await send(page, prompt);
  await until(async () => (await replies.count()) > before, `no new reply showed "${word}" after "${prompt}"`, TURN_MS).catch(async (error) => {
    const body = (await page.locator('body').innerText()).replace(/(word\d+ ?)+/g, '<words> ').slice(-1500);
    throw new Error(`${error.message}\nThe page read:\n${body}`);
  });
}
const statusGone = () => pane(page).getByTestId('status-line').waitFor({ state: 'detached', timeout: TURN_MS });

before(async () => {
  if (!existsSync(CODEX_ACP)) throw new Error(`The Codex protocol adapter is not installed at ${CODEX_ACP}; run scripts/setup.`);
  logDir = mkdtempSync(path.join(tmpdir(), 'codex-live-'));
  try {
    const dist = builtInterface();
    started.responses = await startResponsesServer(path.join(logDir, 'requests.jsonl'));
    started.codexHome = writeCodexHome(started.responses.port);
    // The engine still runs beside the outside agent: the interface connects to it first.
    started.model = await startModelServer();
    started.app = await startApp({ CODEX_HOME: started.codexHome });
    writeEngineConfig(started.app.dataDir, started.model.port);
    started.server = await startServer(dist, started.app);
    started.browser = await launchBrowser();
  } catch (error) {
    await stopAll();
    throw error;
  }
  ({ page } = await draftPage(started.browser, started.server, { storage: { 'vexa.acp.agents.v1': JSON.stringify([AGENT]) } }));
});

async function stopAll() {
  await started.browser?.close();
  await started.server?.close();
  await started.app?.stop();
  started.model?.child.kill('SIGKILL');
  started.responses?.child.kill('SIGKILL');
  for (const folder of [started.codexHome, logDir]) if (folder) rmSync(folder, { recursive: true, force: true });
}

after(stopAll);

describe('a conversation on the Codex adapter', () => {
  test('chosen in the runtime picker, it binds the pane and streams the reply', async () => {
    const picker = pane(page).getByRole('combobox', { name: 'Runtime' });
    await until(
      async () => (await picker.locator(`option[value="${AGENT.id}"]`).count()) === 1,
      'the runtime picker never offered the registered agent',
      10000,
    );
    await picker.selectOption(AGENT.id);
    await send(page, 'SAY:hello from the codex peer');
    await boundSession(page);
    await explained(page, pane(page).locator('.lc-agent', { hasText: 'hello from the codex peer' }), TURN_MS);
    await statusGone();
    assert.equal(await picker.inputValue(), AGENT.id, 'the bound conversation shows its agent');
    assert.ok(sentToModel('SAY:hello from the codex peer'), 'the prompt never reached the model endpoint');
  });

  test('a permission card runs the command when allowed and not when rejected, and the turn ends either way', async () => {
    const cases = [
      { file: `codex-allowed-${Date.now()}.txt`, button: 'Allow once', exists: true },
      { file: `codex-rejected-${Date.now()}.txt`, button: 'Reject', exists: false },
    ];
    for (const { file, button, exists } of cases) {
      // An allowed command's output goes back to the model, which answers; a rejected one
      // aborts the agent's turn, and the pane stops waiting.
      const answered = pane(page).locator('.lc-agent', { hasText: 'Tool answered:' });
      const before = await answered.count();
      await send(page, `RUN:touch ${file}`);
      const card = pane(page).getByRole('region', { name: 'The agent asks permission:' });
      await explained(page, card, TURN_MS);
      assert.ok((await card.textContent()).includes(file), `the card does not show the command for ${file}`);
      await card.getByRole('button', { name: button }).click();
      await card.waitFor({ state: 'detached', timeout: TURN_MS });
      if (exists) await until(async () => (await answered.count()) > before, `the agent never answered after "${button}" for ${file}`, TURN_MS);
      await statusGone();
      const folder = await page.evaluate(() =>
        window.__vexaCalls
          .filter((c) => c.cmd === 'acp_send' && c.args.line.includes('"session/new"'))
          .map((c) => JSON.parse(c.args.line).params.cwd)
          .pop(),
      );
      assert.equal(typeof folder, 'string', 'no session/new line named the conversation folder');
      assert.equal(existsSync(path.join(folder, file)), exists, `${file} ${exists ? 'was not' : 'was'} created in ${folder} after "${button}"`);
    }
  });

  test('the Stop button ends a streaming reply', async () => {
    await sendSlow('SLOW:300', 'word2');
    await pane(page).getByRole('button', { name: 'Stop', exact: true }).click();
    await statusGone();
    const shown = await pane(page).locator('.lc-agent').last().textContent();
    assert.ok(!shown.includes('word299'), 'the whole slow reply streamed although the turn was stopped');
    // The host records the stopped turn's end once the agent answers the cancelled prompt;
    // the next test sends only after that.
    await until(
      async () => !(await started.app.answer('acp_turns')).some((t) => t.agentId === AGENT.id && t.state === 'running'),
      'the host still recorded a running turn 20 s after the stop',
      20000,
    );
  });

  test('a message sent while a turn runs waits in the queue and is delivered when it ends', async () => {
    await sendSlow('SLOW:20', 'word1');
    await send(page, 'SAY:queued behind the codex turn');
    const queue = pane(page).getByRole('region', { name: 'Instruction queue' });
    await explained(page, queue.getByText('SAY:queued behind the codex turn'));
    assert.equal(await composer(page).inputValue(), '', 'the queued message left the composer');
    await explained(page, pane(page).locator('.lc-agent', { hasText: 'queued behind the codex turn' }), TURN_MS);
    await queue.waitFor({ state: 'detached', timeout: TURN_MS });
    await statusGone();
  });

  test("a stopped agent is started again for the conversation's next message", async () => {
    // The window's own attachment, as its last line to the host names it.
    const { generation, clientId } = await page.evaluate(
      (id) => window.__vexaCalls.filter((c) => c.cmd === 'acp_send' && c.args.agentId === id).pop().args,
      AGENT.id,
    );
    assert.equal(typeof generation, 'string');
    await started.app.answer('acp_stop', { agentId: AGENT.id, generation, clientId });
    await until(async () => !(await started.app.answer('acp_running')).includes(AGENT.id), 'the agent was still running 20 s after acp_stop', 20000);
    await send(page, 'SAY:answered after the restart');
    await explained(page, pane(page).locator('.lc-agent', { hasText: 'answered after the restart' }), TURN_MS);
    await statusGone();
    assert.ok((await started.app.answer('acp_running')).includes(AGENT.id), 'the agent was not started again');
  });

  test('pausing the queue while its delivery is on the way sends nothing and says so', async () => {
    // The delivery reads the engine's tool servers before it writes the prompt, one of the
    // waits between claiming an item and sending it; that read is held until the queue is
    // paused, so the pause lands inside the window every time.
    await page.evaluate(() => {
      const w = window;
      w.__held = false;
      const real = { ...w.__vexaOverrides };
      Object.defineProperty(w.__vexaOverrides, 'read_opencode_config', {
        configurable: true,
        get() {
          if (!w.__armed) return real.read_opencode_config;
          w.__armed = false;
          w.__held = true;
          const answer = new Promise((resolve) => {
            w.__release = () =>
              fetch('/__test/invoke', { method: 'POST', body: JSON.stringify({ cmd: 'read_opencode_config', args: {} }) })
                .then((r) => r.json())
                .then((a) => resolve(a.ok ?? {}));
          });
          return { ok: answer };
        },
      });
    });
    await sendSlow('SLOW:20', 'word1');
    await send(page, 'SAY:this must not be sent');
    const queue = pane(page).getByRole('region', { name: 'Instruction queue' });
    await explained(page, queue.getByText('SAY:this must not be sent'));
    await page.evaluate(() => (window.__armed = true));
    await until(() => page.evaluate(() => window.__held), 'the queue delivery never started after the turn ended', TURN_MS);
    await queue.getByRole('button', { name: 'Pause queue' }).click();
    await page.evaluate(() => window.__release());
    const sentence = 'Queued instruction ownership changed or its queue was paused. No message was sent.';
    await explained(page, pane(page).getByRole('alert').filter({ hasText: sentence }), TURN_MS);
    await statusGone();
    assert.equal(sentToModel('SAY:this must not be sent'), false, 'the paused instruction reached the agent');
  });
});
