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

// A long reply adds blocks below the view faster than they are laid out; each counts as a
// guess of its height until it comes into view, so the thread's scroll to the end lands
// short of the end that the blocks then make. The thread must go on following all the same.
test('in the real window, a long streamed reply ends with the thread at its end', async () => {
  const { app } = started;
  const run = (script) => app.evaluate(script);
  const pane = `document.querySelector('[data-testid="conversation-pane"]')`;
  const words = Array.from({ length: 5000 }, (_, i) => `w${String(i).padStart(5, '0')}`.padEnd(39, 'x'));
  await until(
    () => run(`return !!${pane}.querySelector('button.lc-send') && !document.querySelector('[data-testid="status-line"]');`),
    'the first turn never finished',
    120000,
  );
  await run(`
    const box = ${pane}.querySelector('textarea');
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, ${JSON.stringify(`SAY:${words.join(' ')}`)});
    box.dispatchEvent(new Event('input', { bubbles: true }));
    return true;`);
  await until(
    () => run(`return !!${pane}.querySelector('button.lc-send:not([disabled])');`),
    'the send button never became enabled for the long message',
    20000,
  );
  await run(`${pane}.querySelector('button.lc-send').click(); return true;`);
  const last = words[words.length - 1];
  await until(
    () =>
      run(
        `return [...${pane}.querySelectorAll('[data-agent-message]')].some((e) => e.textContent.includes('${last}')) && !document.querySelector('[data-testid="status-line"]');`,
      ),
    'the long reply never finished in the window',
    180000,
  );
  // Read once the thread has settled: two frames without a change of its scroll.
  const view = await until(
    () =>
      run(`
        const body = ${pane}.querySelector('.lc-body');
        const read = () => [body.scrollTop, body.scrollHeight, body.clientHeight].join();
        const first = read();
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        if (read() !== first) return null;
        return { left: body.scrollHeight - body.scrollTop - body.clientHeight, latest: !!${pane}.querySelector('.lc-latest') };`),
    'the thread never stopped scrolling after the long reply',
    20000,
  );
  assert.ok(view.left <= 48, `the thread stopped ${view.left} px above the end of the reply`);
  assert.equal(view.latest, false, 'the thread offers "Latest" though nobody scrolled it');
});
