// A terminal pane of the interface against the real backend, measured two ways, each
// against a reference taken in the same run:
//   - throughput: `head -c 75000000 /dev/zero | base64` (about 100 MB of output) into
//     the pane's emulator, in bytes per second from the first byte to the last parsed,
//     against writing the same amount of the same text from memory into the same
//     emulator in the same page. Goal: at least 0.8x.
//   - keystroke to painted echo: a key pressed in the page until the page has painted the
//     frame that shows its echo, against a raw PTY echo (bash in a PTY, one byte written and
//     read back) measured by a small Python program. Goal: p99 within 8 ms of it. "Painted"
//     is the first task after the animation frame that follows the echo's parsing: the page
//     lays out and paints a frame in the task that runs its frame callbacks, so a task
//     queued from a callback runs once the frame is drawn. The frame callback itself runs
//     before that layout and paint; its time is printed beside, as "frame callback".
//   The same command read from a bare PTY by a small Python program is printed first: the
//   terminal's line processing (each newline becomes CR LF) caps base64's 76-column lines
//   at about 19 MB/s on the 15-core build machine (the same bytes in 1000-column lines pass
//   at 75-120 MB/s), so the stream goes no faster than that whatever the window does.
// Two roads, each printed on its own lines:
//   - "window": the executable's own WebKitGTK window under Xvfb, keys typed through the X
//     server and output delivered by the window shell's bridge. This is the figure the
//     goals are stated for.
//   - "chromium": the same interface in Chromium through the end-to-end harness, which
//     carries commands over HTTP and events over an event stream instead of the window
//     shell's bridge; it is the slower road of the two, kept as a second figure.
// Usage: xvfb-run -a -s "-screen 0 1920x1200x24" node bench/ui_terminal_bench.mjs
//          [--keys 200] [--mb 100] [--road window|chromium|both]   (VEXA_BIN, UI_DIST as for npm run e2e)
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { builtInterface, launchBrowser, openPage, startApp, startServer, until } from '../ui/e2e/harness.mjs';
import { cloudOffLayout, focusByClick, xdotool } from '../ui/e2e/window-helpers.mjs';

const arg = (name, fallback) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : fallback);
const keys = Number(arg('--keys', 200));
// Megabytes of base64 output (the goal is stated for 100).
const megabytes = Number(arg('--mb', 100));
const road = arg('--road', 'both');
if (!['window', 'chromium', 'both'].includes(road)) throw new Error(`--road is window, chromium or both, not ${road}.`);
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

// The flood's command through a bare PTY, read as fast as it comes: bytes per second.
const RAW_FLOOD = `
import os, pty, sys, time
pid, fd = pty.fork()
if pid == 0:
    os.execv('/bin/sh', ['sh', '-c', sys.argv[1]])
t0 = time.perf_counter()
total = 0
while True:
    try:
        data = os.read(fd, 65536)
    except OSError:
        break
    if not data:
        break
    total += len(data)
elapsed = time.perf_counter() - t0
os.waitpid(pid, 0)
print(total, elapsed)
`;

const layoutIn = (work) =>
  JSON.stringify({
    groups: [
      {
        id: 'g1',
        name: '',
        tree: {
          kind: 'leaf',
          id: 'p1',
          sessionId: null,
          content: { kind: 'terminal', cwd: work },
        },
        focusedLeafId: 'p1',
        zoomedLeafId: null,
      },
    ],
    activeGroupId: 'g1',
  });

// Page scripts, each the body of an async function, shared by both roads.
// Counts what reaches the emulator's write from the backend. The end marker may arrive
// split over two writes, so the last few characters of the previous write are kept.
const INSTRUMENT = `
  const { term } = window.__vexaBenchHooks.getTerminal('p1');
  const state = (window.__bench = { bytes: 0, writes: 0, first: 0, done: null, tail: '', keyAt: 0, samples: [], frames: [], arrivals: [], watch: null });
  const write = term.write.bind(term);
  term.write = (data, cb) => {
    if (typeof data === 'string') {
      if (!state.first && data.length > 1000) state.first = performance.now();
      state.bytes += data.length;
      state.writes += 1;
      const seen = state.tail + data;
      state.tail = data.slice(-16);
      if (state.done === null && state.first && seen.includes('BENCH-END')) {
        write(data, () => {
          state.done = performance.now();
          if (cb) cb();
        });
        return;
      }
      if (state.watch && data.includes(state.watch)) {
        const at = state.keyAt;
        state.watch = null;
        state.arrivals.push(performance.now() - at);
        write(data, () => {
          requestAnimationFrame(() => {
            state.frames.push(performance.now() - at);
            setTimeout(() => state.samples.push(performance.now() - at), 0);
          });
          if (cb) cb();
        });
        return;
      }
    }
    write(data, cb);
  };
  window.addEventListener('keydown', () => { state.keyAt = performance.now(); }, true);
  return true;`;
const RESET = `Object.assign(window.__bench, { bytes: 0, writes: 0, first: 0, done: null, tail: '' }); return true;`;
const BURST = `return window.__bench.done === null ? null : { bytes: window.__bench.bytes, writes: window.__bench.writes, ms: window.__bench.done - window.__bench.first };`;
// The same text, written from memory into the same emulator.
const FROM_MEMORY = (total) => `
  const { term } = window.__vexaBenchHooks.getTerminal('p1');
  const line = 'A'.repeat(76) + '\\r\\n';
  const chunk = line.repeat(Math.floor(65536 / line.length));
  const t0 = performance.now();
  let written = 0;
  while (written < ${total}) {
    term.write(chunk);
    written += chunk.length;
    if (written % (chunk.length * 64) < chunk.length) await new Promise((r) => term.write('', r));
  }
  await new Promise((r) => term.write('', r));
  return { bytes: written, ms: performance.now() - t0 };`;
const command = (mb) => `head -c ${Math.round(mb * 750000)} /dev/zero | base64; echo BENCH-$((0))END | tr -d 0`;

// One road's figures. `drive` holds what differs: running a page script, typing a line,
// pressing one key, and the most a burst may carry before it is waited for.
async function measure(drive) {
  await drive.run(INSTRUMENT);
  const live = { bytes: 0, writes: 0, ms: 0 };
  for (let left = megabytes; left > 0; left -= drive.burstMB) {
    const mb = Math.min(drive.burstMB, left);
    await drive.run(RESET);
    await drive.type(command(mb));
    await drive.run(RESET);
    await drive.enter();
    const burst = await until(() => drive.run(BURST), `The terminal never showed the end of a ${mb} MB burst within 5 minutes.`, 300000);
    live.bytes += burst.bytes;
    live.ms += burst.ms;
    live.writes += burst.writes;
  }
  const memory = await drive.run(FROM_MEMORY(live.bytes));
  await drive.key('ctrl+l');
  // Keystrokes: one at a time, each waiting for its painted echo.
  for (let i = 0; i < keys; i++) {
    const before = await drive.run(`window.__bench.watch = 'a'; return window.__bench.samples.length;`);
    await drive.key('a');
    await until(() => drive.run(`return window.__bench.samples.length > ${before};`), `Key ${i + 1} never showed its echo within 10 s.`, 10000);
    if (i % 50 === 49) await drive.key('ctrl+u');
  }
  const { samples: ui, frames, arrivals } = await drive.run(
    `return { samples: window.__bench.samples, frames: window.__bench.frames, arrivals: window.__bench.arrivals };`,
  );
  return { live, memory, ui, frames, arrivals };
}

function report(name, { live, memory, ui, frames, arrivals }, raw) {
  const mbps = (r) => (r.bytes / 1e6 / (r.ms / 1000)).toFixed(1);
  const ratio = live.bytes / live.ms / (memory.bytes / memory.ms);
  console.log(
    `${name} throughput: backend ${mbps(live)} MB/s (${(live.bytes / 1e6).toFixed(1)} MB in ${live.writes} events), from memory ${mbps(memory)} MB/s, ratio ${ratio.toFixed(2)} (goal >= 0.8)`,
  );
  const d = p(ui, 0.99) - p(raw, 0.99);
  console.log(
    `${name} keystroke to painted echo (${keys} keys): interface p50 ${p(ui, 0.5).toFixed(2)} ms p99 ${p(ui, 0.99).toFixed(2)} ms; raw pty p50 ${p(raw, 0.5).toFixed(2)} ms p99 ${p(raw, 0.99).toFixed(2)} ms; p99 difference ${d.toFixed(2)} ms (goal <= 8)`,
  );
  // Where the echo's time goes: up to its arrival at the emulator's write (the key's trip
  // to the shell and the echo's back through the bridge), from there to the frame's
  // callbacks, and to the frame's paint.
  console.log(`${name} echo at the emulator's write: p50 ${p(arrivals, 0.5).toFixed(2)} ms p99 ${p(arrivals, 0.99).toFixed(2)} ms`);
  console.log(`${name} echo's frame callback: p50 ${p(frames, 0.5).toFixed(2)} ms p99 ${p(frames, 0.99).toFixed(2)} ms`);
}

// The real window: the page is driven through the test bridge's page scripts and the
// keys through the X server, as the window tests do.
async function windowRoad() {
  const app = await startApp({
    SHELL: '/bin/bash',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
  });
  try {
    await cloudOffLayout(app);
    const work = path.join(app.root, 'home', 'work');
    mkdirSync(work, { recursive: true });
    await app.evaluate(
      `localStorage.setItem('vexa.layout.v2', ${JSON.stringify(layoutIn(work))}); localStorage.setItem('vexa.benchHooks', '1');
       setTimeout(() => location.assign('/live'), 50); return true;`,
    );
    await until(
      () =>
        app.evaluate(`return !!window.__vexaBenchHooks?.getTerminal?.('p1') && !!document.querySelector('[data-terminal="p1"] .xterm');`).catch(() => false),
      'The terminal pane did not show in the window.',
      60000,
    );
    await focusByClick(app, '[data-terminal="p1"]');
    xdotool('type', '--delay', '10', "PS1='$ '\n");
    return await measure({
      run: (script) => app.evaluate(script),
      type: async (text) => xdotool('type', '--delay', '5', text),
      enter: async () => xdotool('key', 'Return'),
      key: async (name) => xdotool('key', name),
      // The window's bridge tells the terminal when the page has taken its output, so
      // the whole run goes in one burst.
      burstMB: Infinity,
    });
  } finally {
    await app.stop();
  }
}

async function chromiumRoad() {
  const dist = builtInterface();
  const app = await startApp({ SHELL: '/bin/bash' });
  const server = await startServer(dist, app);
  const browser = await launchBrowser();
  try {
    const work = path.join(app.root, 'home');
    mkdirSync(work, { recursive: true });
    const { page, context } = await openPage(browser, server, {
      path: '/settings',
      storage: { 'vexa.layout.v2': layoutIn(work) },
    });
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
    const keyName = (name) => name.replace('ctrl+', 'Control+').replace(/^a$/, 'a');
    const figures = await measure({
      run: (script) => page.evaluate(`(async () => { ${script} })()`),
      type: (text) => page.keyboard.type(text),
      enter: () => page.keyboard.press('Enter'),
      key: (name) => page.keyboard.press(keyName(name)),
      // The harness's event stream has no way to tell the backend the page is behind, and
      // the test bridge drops a stream more than 32 MiB behind: the output comes in
      // bursts of at most 16 MB, each waited for to its end.
      burstMB: 16,
    });
    await context.close();
    return figures;
  } finally {
    await browser.close();
    await server.close();
    await app.stop();
  }
}

const raw = execFileSync('python3', ['-c', RAW_ECHO, String(keys)], {
  encoding: 'utf8',
})
  .trim()
  .split(' ')
  .map(Number);
const [floodBytes, floodSeconds] = execFileSync('python3', ['-c', RAW_FLOOD, command(megabytes)], {
  encoding: 'utf8',
})
  .trim()
  .split(' ')
  .map(Number);
console.log(
  `bare pty: the flood's command at ${(floodBytes / 1e6 / floodSeconds).toFixed(1)} MB/s (${(floodBytes / 1e6).toFixed(1)} MB), the most the stream can reach`,
);
if (road !== 'chromium') report('window', await windowRoad(), raw);
if (road !== 'window') report('chromium', await chromiumRoad(), raw);
