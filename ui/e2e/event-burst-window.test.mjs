// A burst of backend events into the real WebKitGTK window under Xvfb: an agent writes
// 20,000 lines at once and the window's bridge hands them to the page in batches. Every line
// must reach the page's listeners once and in order, and what one event's listeners queue as
// microtasks must still run before the next event is handed out, as when each came alone.
// Run: xvfb-run -a node --test e2e/event-burst-window.test.mjs (VEXA_BIN).
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { startApp, until } from './harness.mjs';

const SCRIPTED = path.resolve(fileURLToPath(new URL('.', import.meta.url)), '../../tests/acp/scripted_agent.mjs');
const LINES = 20000;
const started = {};

before(async () => {
  started.app = await startApp({ WEBKIT_DISABLE_COMPOSITING_MODE: '1', WEBKIT_DISABLE_DMABUF_RENDERER: '1' });
});

after(async () => {
  await started.app?.stop();
});

test('a burst of agent lines reaches the page of the window whole, in order, each after the microtasks of the one before', async () => {
  const run = (script) => started.app.evaluate(script);
  await until(() => run(`return !!window.__vexa && document.readyState === 'complete'`).catch(() => false), 'the window never loaded the interface', 60000);
  const attached = await run(`
    const seen = (window.__burst = { lines: [], order: [] });
    window.__vexa.listen('acp:line', (e) => {
      if (e.payload.agentId !== 'burst') return;
      seen.lines.push(e.payload);
      const i = seen.lines.length;
      seen.order.push(i);
      Promise.resolve().then(() => seen.order.push(-i));
    });
    return await window.__vexa.invoke('acp_start', { agentId: 'burst', command: 'node', args: [${JSON.stringify(SCRIPTED)}, 'notifications', '${LINES}'] });`);
  let count = 0;
  await until(
    async () => (count = await run('return window.__burst.lines.length;')) >= LINES,
    () => `only ${count} of ${LINES} lines reached the page`,
    120000,
  );
  // A line the page was handed twice would show here too, after a short wait.
  await new Promise((r) => setTimeout(r, 500));
  const report = await run(`
    const { lines, order } = window.__burst;
    const bad = lines.findIndex((l, k) => l.sequence !== ${attached.sequence} + k + 1 || JSON.parse(l.line).params.i !== k);
    const interleaved = order.every((v, k) => v === (k % 2 === 0 ? k / 2 + 1 : -(k + 1) / 2));
    return { count: lines.length, bad, bad_line: bad < 0 ? null : lines[bad], interleaved, generation: lines.every((l) => l.generation === ${JSON.stringify(attached.generation)}) };`);
  assert.deepEqual(report, { count: LINES, bad: -1, bad_line: null, interleaved: true, generation: true });
  await run(
    `await window.__vexa.invoke('acp_stop', { agentId: 'burst', generation: ${JSON.stringify(attached.generation)}, clientId: ${JSON.stringify(attached.clientId)} }); return true;`,
  );
});
