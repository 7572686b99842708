// Memory while a terminal floods in the real WebKitGTK window under Xvfb: the shell writes
// as fast as it can while the pane draws what reaches it. Prints the resident memory of the
// application and of each process it started (web processes included) before and at most
// during 20 s of the flood; checks that commands are answered and Ctrl+C reaches the shell.
// Run (Release build): VEXA_BIN=build/ci/bin/vexa-workbench xvfb-run -a node bench/window_terminal_flood.mjs
// The application runs with its test bridge, whose event queue holds what no client reads.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startApp } from '../ui/e2e/harness.mjs';

let app;

before(async () => {
  app = await startApp({ SHELL: '/bin/bash', WEBKIT_DISABLE_COMPOSITING_MODE: '1', WEBKIT_DISABLE_DMABUF_RENDERER: '1' });
});
after(async () => {
  await app?.stop();
});

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

function debugLog() {
  try {
    return readFileSync(path.join(app.dataDir, 'debug.log'), 'utf8');
  } catch {
    return '';
  }
}

async function until(check, what, ms = 30000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 200));
  }
  assert.fail(`timed out waiting for ${what}; debug log:\n${debugLog().slice(-4000)}`);
}

// The processes below `root`, each with its pid and name, read from /proc.
function descendants(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  const found = [];
  const walk = (pid) => {
    for (const child of children.get(pid) ?? []) {
      try {
        found.push({ pid: child, name: readFileSync(`/proc/${child}/comm`, 'utf8').trim() });
      } catch {
        continue;
      }
      walk(child);
    }
  };
  walk(root);
  return found;
}

const names = (root) => descendants(root).map((p) => p.name);

// Resident memory, in MiB, of the application and every process it started (the window's
// web and network processes among them), the largest of each name kept in `peaks`. The
// shell and what it runs are the flood's own processes, not the application's.
function residentMiB(root, peaks = null) {
  let total = 0;
  for (const { pid, name } of [{ pid: root, name: 'vexa-workbench' }, ...descendants(root)]) {
    if (['bash', 'base64', 'head'].includes(name)) continue;
    try {
      const rss = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (!rss) continue;
      const mib = Number(rss[1]) / 1024;
      total += mib;
      peaks?.set(name, Math.max(peaks.get(name) ?? 0, mib));
    } catch {
      // Gone meanwhile.
    }
  }
  return total;
}

function windowOrigin() {
  const id = xdotool('search', '--sync', '--onlyvisible', '--name', '^Quamor$').split('\n')[0];
  const geometry = Object.fromEntries(
    xdotool('getwindowgeometry', '--shell', id)
      .split('\n')
      .map((line) => line.split('=')),
  );
  return { x: Number(geometry.X), y: Number(geometry.Y) };
}

test('memory while a terminal floods the real window; commands and keys still answer', async () => {
  await until(() => debugLog().includes('interface loaded'), 'the page');
  await app.invoke('quamor_set_cloud_enabled', { enabled: false });
  await until(() => debugLog().includes('interface interactive'), 'the main layout');
  const work = path.join(app.root, 'home', 'work');
  mkdirSync(work, { recursive: true });
  const layout = {
    groups: [{ id: 'g1', name: 'Shell', tree: { kind: 'leaf', id: 'p1', sessionId: null, content: { kind: 'terminal', cwd: work } }, focusedLeafId: 'p1', zoomedLeafId: null }],
    activeGroupId: 'g1',
  };
  // The window's own renderer of the emulator may draw on a canvas, so the shell's state is
  // read from its processes rather than from the screen.
  await app.evaluate(`localStorage.setItem('vexa.layout.v2', ${JSON.stringify(JSON.stringify(layout))}); setTimeout(() => location.assign('/live'), 50); return true;`);
  await until(async () => (await app.evaluate(`return !!document.querySelector('[data-terminal="p1"]');`).catch(() => false)), 'the terminal pane');
  await until(() => names(app.pid).includes('bash'), 'the shell of the terminal pane');

  const at = await app.evaluate(`const r = document.querySelector('[data-terminal="p1"]').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`);
  const origin = windowOrigin();
  xdotool('mousemove', '--sync', String(Math.round(origin.x + at.x)), String(Math.round(origin.y + at.y)));
  xdotool('click', '1');
  const before = residentMiB(app.pid);
  // About 1.3 GiB of text: far more than any buffer on the way may hold.
  xdotool('type', '--delay', '20', 'head -c 1G /dev/zero | base64\n');
  await until(() => names(app.pid).includes('base64'), 'the flood to start');

  let peak = before;
  const peaks = new Map();
  const end = Date.now() + 20000;
  while (Date.now() < end) {
    peak = Math.max(peak, residentMiB(app.pid, peaks));
    // Commands are answered while the flood runs.
    const answered = await Promise.race([app.invoke('log_debug', { message: 'still answering' }), new Promise((r) => setTimeout(() => r(null), 10000))]);
    assert.ok(answered && 'ok' in answered, 'a command was not answered within 10 s during the flood');
    await new Promise((r) => setTimeout(r, 500));
  }
  xdotool('key', 'ctrl+c');
  await until(() => !names(app.pid).includes('base64'), 'Ctrl+C to end the flood', 30000);
  assert.ok(names(app.pid).includes('bash'), 'the shell itself ended with the flood');
  console.log(`resident memory of the application and its processes: ${before.toFixed(0)} MiB before, ${peak.toFixed(0)} MiB at most during the flood`);
  for (const [name, mib] of peaks) console.log(`  ${name}: at most ${mib.toFixed(0)} MiB`);
});
