// The Codex protocol adapter in the real WebKitGTK window under Xvfb: the agent registered
// in the window's own storage, chosen in the pane's runtime picker, prompted from the
// composer; its reply streams into the window's thread. Driven through the test bridge's
// page scripts. Heavy: the adapter is a large native program.
// Run: xvfb-run -a node --test --test-concurrency=1 e2e/codex-window.test.mjs (VEXA_BIN).
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { CODEX_ACP, startResponsesServer, writeCodexHome } from './codex-peer.mjs';
import { startApp, startModelServer, until, writeEngineConfig } from './harness.mjs';

const AGENT = { id: 'codex-window-e2e', name: 'Codex (loopback)', command: CODEX_ACP, args: [] };
const started = {};

before(async () => {
  if (!existsSync(CODEX_ACP)) throw new Error(`The Codex protocol adapter is not installed at ${CODEX_ACP}; run scripts/setup.`);
  started.logDir = mkdtempSync(path.join(tmpdir(), 'codex-window-'));
  started.responses = await startResponsesServer(path.join(started.logDir, 'requests.jsonl'));
  started.codexHome = writeCodexHome(started.responses.port);
  started.model = await startModelServer();
  started.app = await startApp({ CODEX_HOME: started.codexHome, WEBKIT_DISABLE_COMPOSITING_MODE: '1', WEBKIT_DISABLE_DMABUF_RENDERER: '1' });
  writeEngineConfig(started.app.dataDir, started.model.port);
});

after(async () => {
  await started.app?.stop();
  started.model?.child.kill('SIGKILL');
  started.responses?.child.kill('SIGKILL');
  for (const folder of [started.codexHome, started.logDir]) if (folder) rmSync(folder, { recursive: true, force: true });
});

test('in the real window, a prompt to the agent chosen in the runtime picker streams its reply', async () => {
  const { app } = started;
  const run = (script) => app.evaluate(script);
  // The window starts on a blank page, whose storage is refused: wait for the application's own.
  await until(() => run(`return !!window.__vexa && document.readyState === 'complete'`).catch(() => false), 'the window never loaded the interface', 60000);
  await run(
    `localStorage.setItem('vexa.acp.agents.v1', ${JSON.stringify(JSON.stringify([AGENT]))}); localStorage.setItem('vexa.onboarding.tour.v1', '1'); history.pushState(null, '', '/live'); dispatchEvent(new PopStateEvent('popstate')); return true;`,
  );
  await until(
    () => run(`const box = document.querySelector('[data-testid="conversation-pane"] textarea'); return !!box && !box.disabled;`).catch(() => false),
    'the window never showed an enabled composer on the Live screen',
    120000,
  );
  // React reads a select's and a text area's value from their change and input events.
  const picked = await run(`
    const select = document.querySelector('[data-testid="conversation-pane"] select[aria-label="Runtime"]');
    if (!select || !select.querySelector('option[value="${AGENT.id}"]')) return false;
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, '${AGENT.id}');
    select.dispatchEvent(new Event('change', { bubbles: true }));
    return true;`);
  assert.equal(picked, true, 'the runtime picker of the window does not offer the registered agent');
  await run(`
    const box = document.querySelector('[data-testid="conversation-pane"] textarea');
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, 'SAY:streamed into the real window');
    box.dispatchEvent(new Event('input', { bubbles: true }));
    return true;`);
  await until(
    () => run(`return !!document.querySelector('[data-testid="conversation-pane"] button.lc-send:not([disabled])');`),
    'the send button of the window never became enabled',
    20000,
  );
  await run(`document.querySelector('[data-testid="conversation-pane"] button.lc-send').click(); return true;`);
  await until(
    () =>
      run(
        `return [...document.querySelectorAll('[data-testid="conversation-pane"] .lc-agent')].some((e) => e.textContent.includes('streamed into the real window'));`,
      ),
    'the agent reply never appeared in the window thread',
    120000,
  );
  assert.ok((await app.answer('acp_running')).includes(AGENT.id), 'the reply came without the agent running');
});
