// A terminal pane of the interface in Chromium against the real backend (through the
// end-to-end harness's test bridge), measured two ways, each against a reference taken
// in the same run:
//   - throughput: `head -c 75000000 /dev/zero | base64` (about 100 MB of output) into
//     the pane's emulator, in bytes per second from the first byte to the last parsed,
//     against writing the same amount of the same text from memory into the same
//     emulator in the same page. Goal: at least 0.5x.
//   - keystroke to painted echo: a key pressed in the page until the frame after its
//     echo reached the emulator, against a raw PTY echo (bash in a PTY, one byte written
//     and read back) measured by a small Python program. Goal: p99 within 8 ms of it.
// The harness carries commands over HTTP and events over an event stream instead of the
// window shell's bridge; it is the slower road of the two.
// Usage: xvfb-run -a node bench/ui_terminal_bench.mjs [--keys 200] [--mb 100]   (VEXA_BIN, UI_DIST as for npm run e2e)
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { builtInterface, launchBrowser, openPage, startApp, startServer } from '../ui/e2e/harness.mjs';

const arg = (name, fallback) => (process.argv.includes(name) ? Number(process.argv[process.argv.indexOf(name) + 1]) : fallback);
const keys = arg('--keys', 200);
// Megabytes of base64 output (the goal is stated for 100).
const megabytes = arg('--mb', 100);
const p = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))];

const RAW_ECHO = `
import os, pty, select, sys, time
n = int(sys.argv[1])
pid, fd = pty.fork()
if pid == 0:
    os.environ['PS1'] = '$ '
    os.execv('/bin/bash', ['bash', '--norc', '--noprofile', '-i'])
def drain(t):
    end = time.time() + t
    while time.time() < end:
        r, _, _ = select.select([fd], [], [], 0.02)
        if r: os.read(fd, 65536)
drain(0.5)
out = []
for i in range(n):
    t0 = time.perf_counter()
    os.write(fd, b'a')
    got = b''
    while b'a' not in got:
        select.select([fd], [], [], 1)
        got += os.read(fd, 4096)
    out.append((time.perf_counter() - t0) * 1000)
    if i % 50 == 49:
        os.write(fd, b'\\x15'); drain(0.05)
print(' '.join('%.3f' % x for x in out))
`;

const dist = builtInterface();
const app = await startApp({ SHELL: '/bin/bash' });
const server = await startServer(dist, app);
const browser = await launchBrowser();
try {
  const work = path.join(app.root, 'home');
  mkdirSync(work, { recursive: true });
  const layout = JSON.stringify({
    groups: [{ id: 'g1', name: '', tree: { kind: 'leaf', id: 'p1', sessionId: null, content: { kind: 'terminal', cwd: work } }, focusedLeafId: 'p1', zoomedLeafId: null }],
    activeGroupId: 'g1',
  });
  const { page, context } = await openPage(browser, server, { path: '/settings', storage: { 'vexa.layout.v2': layout } });
  await context.addInitScript(() => {
    window.__vexaBenchHooks = {};
  });
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(server.url + '/live');
  await page.locator('[data-terminal="p1"] .xterm').waitFor({ timeout: 30000 });
  await page.waitForFunction(() => !!window.__vexaBenchHooks.getTerminal?.('p1'), null, { timeout: 30000 });
  await page.locator('[data-terminal="p1"] .xterm-screen').click();
  await page.keyboard.type("PS1='$ '");
  await page.keyboard.press('Enter');

  // Count what reaches the emulator's write from the backend. The end marker may arrive
  // split over two writes, so the last few characters of the previous write are kept.
  await page.evaluate(() => {
    const { term } = window.__vexaBenchHooks.getTerminal('p1');
    const state = (window.__bench = { bytes: 0, first: 0, done: null, tail: '', keyAt: 0, samples: [], watch: null });
    const write = term.write.bind(term);
    term.write = (data, cb) => {
      if (typeof data === 'string') {
        if (!state.first && data.length > 1000) state.first = performance.now();
        state.bytes += data.length;
        const seen = state.tail + data;
        state.tail = data.slice(-16);
        if (state.done === null && state.first && seen.includes('BENCH-END')) {
          write(data, () => {
            state.done = performance.now();
          });
          return;
        }
        if (state.watch && data.includes(state.watch)) {
          const at = state.keyAt;
          state.watch = null;
          write(data, () => requestAnimationFrame(() => state.samples.push(performance.now() - at)));
          return;
        }
      }
      write(data, cb);
    };
    window.addEventListener('keydown', () => {
      state.keyAt = performance.now();
    }, true);
  });

  // The harness's event stream has no way to tell the backend the page is behind (the
  // window's bridge has), and the test bridge drops a stream more than 32 MiB behind. The
  // output therefore comes in bursts of at most 16 MB, each waited for to its end, and the
  // throughput is the bytes over the time from each burst's first byte to its last parsed.
  const BURST_MB = 16;
  const live = { bytes: 0, ms: 0 };
  for (let left = megabytes; left > 0; left -= BURST_MB) {
    const mb = Math.min(BURST_MB, left);
    await page.evaluate(() => Object.assign(window.__bench, { bytes: 0, first: 0, done: null, tail: '' }));
    await page.keyboard.type(`head -c ${Math.round(mb * 750000)} /dev/zero | base64; echo BENCH-$((0))END | tr -d 0`);
    await page.evaluate(() => {
      window.__bench.bytes = 0;
      window.__bench.first = 0;
    });
    await page.keyboard.press('Enter');
    await page
      .waitForFunction(() => window.__bench.done !== null, null, { timeout: 300000, polling: 250 })
      .catch(() => {
        throw new Error(`The terminal never showed the end of a ${mb} MB burst within 5 minutes (the event stream may have been dropped).`);
      });
    const burst = await page.evaluate(() => ({ bytes: window.__bench.bytes, ms: window.__bench.done - window.__bench.first }));
    live.bytes += burst.bytes;
    live.ms += burst.ms;
  }

  // The same text, written from memory into the same emulator.
  const memory = await page.evaluate(async (total) => {
    const { term } = window.__vexaBenchHooks.getTerminal('p1');
    const line = 'A'.repeat(76) + '\r\n';
    const chunk = line.repeat(Math.floor(65536 / line.length));
    const t0 = performance.now();
    let written = 0;
    while (written < total) {
      term.write(chunk);
      written += chunk.length;
      if (written % (chunk.length * 64) < chunk.length) await new Promise((r) => term.write('', r));
    }
    await new Promise((r) => term.write('', r));
    return { bytes: written, ms: performance.now() - t0 };
  }, live.bytes);
  await page.keyboard.press('Control+l');

  // Keystrokes: one at a time, each waiting for its painted echo.
  for (let i = 0; i < keys; i++) {
    await page.evaluate(() => {
      window.__bench.watch = 'a';
    });
    const before = await page.evaluate(() => window.__bench.samples.length);
    await page.keyboard.press('a');
    await page.waitForFunction((n) => window.__bench.samples.length > n, before, { timeout: 10000 });
    if (i % 50 === 49) await page.keyboard.press('Control+u');
  }
  const ui = await page.evaluate(() => window.__bench.samples);
  const raw = execFileSync('python3', ['-c', RAW_ECHO, String(keys)], { encoding: 'utf8' }).trim().split(' ').map(Number);

  const mbps = (r) => (r.bytes / 1e6 / (r.ms / 1000)).toFixed(1);
  const ratio = live.bytes / live.ms / (memory.bytes / memory.ms);
  console.log(`throughput: backend ${mbps(live)} MB/s (${(live.bytes / 1e6).toFixed(1)} MB), from memory ${mbps(memory)} MB/s, ratio ${ratio.toFixed(2)} (goal >= 0.5)`);
  const d = p(ui, 0.99) - p(raw, 0.99);
  console.log(
    `keystroke to painted echo (${keys} keys): interface p50 ${p(ui, 0.5).toFixed(2)} ms p99 ${p(ui, 0.99).toFixed(2)} ms; raw pty p50 ${p(raw, 0.5).toFixed(2)} ms p99 ${p(raw, 0.99).toFixed(2)} ms; p99 difference ${d.toFixed(2)} ms (goal <= 8)`,
  );
  await context.close();
} finally {
  await browser.close();
  await server.close();
  await app.stop();
}
