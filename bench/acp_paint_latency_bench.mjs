// From an outside agent's line to the painted text: the real application, the Codex
// protocol adapter from npm and the loopback Responses endpoint, which stamps each text delta
// with the time it wrote it. Two pages in the same Chromium and the same run read the same
// lines: the conversation pane (the interface's whole path: the relay, the protocol client,
// the store and the thread), which notes each stamp once the first frame that shows it is
// drawn, and a bare page that only reads the relayed "acp:line" events, appends their text
// and notes the stamp the same way. Both figures run from the endpoint's write, so the
// agent's own time is in both; their difference is what the interface adds. Prints p50 and
// p99 of each and their ratio (goal: the pane at most 1.5x the bare page). A stamp is noted
// in the task after the frame (posted from its frame callback), when the frame's style,
// layout and paint are done: noted in the frame callback itself, a page's layout counted
// only when something forced it before the callbacks, as Chromium does at every frame while
// a text field holds the caret (the pane's composer does, the bare page had none), so the
// two figures measured different spans.
// Run: xvfb-run -a node bench/acp_paint_latency_bench.mjs [deltas] [pace ms] (default 300
// deltas 20 ms apart; VEXA_BIN, UI_DIST as for ui/e2e). With BENCH_PROFILE=<file.cpuprofile>
// the pane page's main thread is profiled while the measured reply streams; with
// BENCH_TRACE=<file.json> a timeline trace of the pane page is written instead.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { CODEX_ACP, startResponsesServer, writeCodexHome } from '../ui/e2e/codex-peer.mjs';
import { builtInterface, launchBrowser, openPage, startApp, startModelServer, startServer, writeEngineConfig } from '../ui/e2e/harness.mjs';

const deltas = Number(process.argv[2] ?? 300);
const pace = Number(process.argv[3] ?? 20);
const AGENT = { id: 'codex-bench', name: 'Codex (loopback)', command: CODEX_ACP, args: [] };
const logDir = mkdtempSync(path.join(tmpdir(), 'acp-latency-'));
const responses = await startResponsesServer(path.join(logDir, 'requests.jsonl'));
const codexHome = writeCodexHome(responses.port);
const model = await startModelServer();
const dist = builtInterface();
const app = await startApp({ CODEX_HOME: codexHome });
writeEngineConfig(app.dataDir, model.port);
const server = await startServer(dist, app);
const browser = await launchBrowser();

// Notes each stamp ("s<epoch ms>") found in newly shown text at the next frame. Only the
// changed nodes are read, and without asking for layout, so that the watch costs both pages
// the same whatever else each one shows (reading the whole pane's innerText at every change
// laid out the pane each time, a quarter of the pane page's busy time).
const WATCH = `
  window.__seen = new Map();
  window.__watch = (root) => {
    const pending = [];
    new MutationObserver((records) => {
      let text = '';
      for (const r of records) {
        if (r.type === 'characterData') text += r.target.data + ' ';
        else for (const n of r.addedNodes) text += n.textContent + ' ';
      }
      for (const m of text.matchAll(/s(\\d{13}\\.\\d{3})/g)) if (!window.__seen.has(m[1]) && !pending.includes(m[1])) pending.push(m[1]);
      if (pending.length) requestAnimationFrame(() => {
        const drawn = new MessageChannel();
        drawn.port1.onmessage = () => {
          const now = performance.timeOrigin + performance.now();
          for (const s of pending.splice(0)) if (!window.__seen.has(s)) window.__seen.set(s, now - Number(s));
        };
        drawn.port2.postMessage(0);
      });
    }).observe(root, { subtree: true, childList: true, characterData: true });
  };`;

try {
  const { page } = await openPage(browser, server, { path: '/live', storage: { 'vexa.acp.agents.v1': JSON.stringify([AGENT]) } });
  await page.waitForFunction(() => {
    const box = document.querySelector('[data-testid="conversation-pane"] textarea');
    return box && !box.disabled;
  }, null, { timeout: 120000 });
  const pane = page.getByTestId('conversation-pane');
  await pane.getByRole('combobox', { name: 'Runtime' }).selectOption(AGENT.id);
  // A first turn starts the agent and its conversation, so the measured turn is a steady one.
  const box = pane.getByRole('textbox', { name: 'Message' });
  await box.fill('SAY:warming up');
  await box.press('Enter');
  await pane.locator('.lc-agent', { hasText: 'warming up' }).waitFor({ timeout: 120000 });
  await pane.getByTestId('status-line').waitFor({ state: 'detached', timeout: 120000 });

  const bare = await (await browser.newContext()).newPage();
  await bare.route('**/bare.html', (route) =>
    route.fulfill({ contentType: 'text/html', body: '<!doctype html><meta charset="utf-8"><div id="out"></div>' }),
  );
  await bare.goto(`${server.url}/bare.html`);
  await bare.evaluate((watch) => {
    eval(watch);
    const out = document.getElementById('out');
    window.__watch(out);
    const source = new EventSource('/__test/events');
    source.onmessage = (m) => {
      const data = JSON.parse(m.data);
      if (data.event !== 'acp:line') return;
      const line = JSON.parse(data.payload.line);
      const text = line.params?.update?.content?.text;
      if (line.method === 'session/update' && typeof text === 'string') out.append(document.createTextNode(text));
    };
    return new Promise((resolve) => (source.onopen = resolve));
  }, WATCH);
  await page.evaluate((watch) => {
    eval(watch);
    window.__watch(document.querySelector('[data-testid="conversation-pane"]'));
  }, WATCH);

  const profiler = process.env.BENCH_PROFILE ? await page.context().newCDPSession(page) : null;
  if (profiler) {
    await profiler.send('Profiler.enable');
    await profiler.send('Profiler.setSamplingInterval', { interval: 200 });
    await profiler.send('Profiler.start');
  }
  const tracing = !profiler && process.env.BENCH_TRACE;
  if (tracing) await browser.startTracing(page, { path: process.env.BENCH_TRACE, categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  await box.fill(`STAMP:${deltas}:${pace}`);
  await box.press('Enter');
  await page.waitForFunction((n) => window.__seen.size >= n, deltas, { timeout: 300000, polling: 200 });
  if (profiler) writeFileSync(process.env.BENCH_PROFILE, JSON.stringify((await profiler.send('Profiler.stop')).profile));
  if (tracing) await browser.stopTracing();
  await bare.waitForFunction((n) => window.__seen.size >= n, deltas, { timeout: 60000, polling: 200 });
  const read = (p) => p.evaluate(() => [...window.__seen.values()].sort((a, b) => a - b));
  const [ui, plain] = [await read(page), await read(bare)];
  const at = (all, q) => all[Math.min(all.length - 1, Math.floor(all.length * q))];
  console.log(`${deltas} deltas ${pace} ms apart, from the endpoint's write to the painted text (Codex adapter in both)`);
  console.log(`conversation pane  p50 ${at(ui, 0.5).toFixed(1)} ms  p99 ${at(ui, 0.99).toFixed(1)} ms`);
  console.log(`bare page          p50 ${at(plain, 0.5).toFixed(1)} ms  p99 ${at(plain, 0.99).toFixed(1)} ms`);
  console.log(`ratio              p50 ${(at(ui, 0.5) / at(plain, 0.5)).toFixed(2)}x  p99 ${(at(ui, 0.99) / at(plain, 0.99)).toFixed(2)}x (goal: at most 1.5x)`);
} finally {
  await browser.close();
  await server.close();
  await app.stop();
  model.child.kill('SIGKILL');
  responses.child.kill('SIGKILL');
  rmSync(codexHome, { recursive: true, force: true });
  rmSync(logDir, { recursive: true, force: true });
}
