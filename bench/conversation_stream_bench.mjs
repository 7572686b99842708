// A long reply streamed into a conversation pane: the real application, the engine it
// starts and the scripted model server stream a 200 KB reply as 5,000 deltas of 40
// characters into the pane in Chromium. Prints the main thread's long tasks (goal: none over
// 50 ms), the 99th percentile of frame intervals while it streams (goal: at most 33 ms) and
// whether the final text equals the reply.
// Run: xvfb-run -a node bench/conversation_stream_bench.mjs (VEXA_BIN, UI_DIST as for ui/e2e).
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { builtInterface, launchBrowser, openPage, startApp, startServer } from '../ui/e2e/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const model = spawn('python3', [path.join(here, '../tests/acp/fake_model_server.py')], { stdio: ['ignore', 'pipe', 'ignore'] });
const port = await new Promise((resolve, reject) => {
  const timer = setTimeout(() => reject(new Error('The fake model server did not print its port within 20 s.')), 20000);
  model.stdout.once('data', (d) => {
    clearTimeout(timer);
    resolve(Number(String(d).trim()));
  });
});
const dist = builtInterface();
const app = await startApp();
const folder = path.join(app.dataDir, 'runtime', 'xdg-config', 'opencode');
mkdirSync(folder, { recursive: true, mode: 0o700 });
writeFileSync(
  path.join(folder, 'opencode.json'),
  JSON.stringify({
    provider: { fake: { npm: '@ai-sdk/openai-compatible', name: 'Fake', options: { baseURL: `http://127.0.0.1:${port}/v1`, apiKey: 'loopback' }, models: { 'fake-model': { name: 'Fake model', tool_call: true } } } },
    model: 'fake/fake-model',
    small_model: 'fake/fake-model',
  }),
);
const server = await startServer(dist, app);
const browser = await launchBrowser();
try {
  const { page } = await openPage(browser, server, { path: '/live' });
  await page.waitForFunction(() => {
    const box = document.querySelector('[data-testid="conversation-pane"] textarea');
    return box && !box.disabled;
  }, null, { timeout: 120000 });
  // 5,000 words of 39 characters, each streamed as one delta with its space: 200 KB.
  const words = Array.from({ length: 5000 }, (_, i) => `w${String(i).padStart(5, '0')}`.padEnd(39, 'x'));
  const reply = words.join(' ');
  await page.evaluate(() => {
    const w = window;
    w.__long = [];
    w.__frames = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) w.__long.push(e.duration);
    }).observe({ entryTypes: ['longtask'] });
    let last = performance.now();
    const tick = (now) => {
      w.__frames.push(now - last);
      last = now;
      if (!w.__stop) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  const box = page.getByRole('textbox', { name: 'Message' });
  await box.fill(`SAY:${reply}`);
  const started = Date.now();
  await box.press('Enter');
  const last = words[words.length - 1];
  await page.waitForFunction((word) => [...document.querySelectorAll('[data-agent-message]')].some((e) => e.textContent.includes(word)), last, { timeout: 300000, polling: 200 });
  await page.waitForFunction(() => !document.querySelector('[data-testid="status-line"]'), null, { timeout: 300000 });
  const elapsed = Date.now() - started;
  const result = await page.evaluate(() => {
    window.__stop = true;
    const frames = window.__frames.slice(1).sort((a, b) => a - b);
    const texts = [...document.querySelectorAll('[data-agent-message]')].map((e) => e.textContent.trim());
    return { long: window.__long, p99: frames[Math.floor(frames.length * 0.99)] ?? 0, frames: frames.length, text: texts[texts.length - 1] };
  });
  const over = result.long.filter((d) => d > 50);
  console.log(`reply: 200 KB in 5,000 deltas, streamed and drawn in ${elapsed} ms`);
  console.log(`long tasks over 50 ms: ${over.length} (longest ${Math.round(Math.max(0, ...result.long))} ms; goal: none)`);
  console.log(`frame interval p99: ${result.p99.toFixed(1)} ms over ${result.frames} frames (goal: at most 33 ms)`);
  console.log(`final text equals the reply: ${result.text === reply}`);
} finally {
  await browser.close();
  await server.close();
  await app.stop();
  model.kill('SIGKILL');
}
