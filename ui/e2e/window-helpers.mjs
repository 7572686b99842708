// What the real-window tests share: the X tools, where the window sits on the screen,
// and the processes the application started, read from /proc.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { until } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

export const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

// Gives each character of `text` that no key of the X keyboard makes a key of its own,
// for as long as the X server runs. xdotool types such a character by binding a spare key
// to it for the one press and taking the binding back at once; a client that reads the
// keyboard's map only after that (GTK under load) sees a key that makes nothing, and the
// character is lost from what was typed.
export function keysFor(text) {
  const wanted = [...new Set([...text].filter((c) => c.codePointAt(0) > 0x7e))];
  if (!wanted.length) return;
  const script = `
import ctypes, sys
x = ctypes.cdll.LoadLibrary('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
d = x.XOpenDisplay(None)
if not d: sys.exit('The X display could not be opened.')
lo, hi = ctypes.c_int(), ctypes.c_int()
x.XDisplayKeycodes(ctypes.c_void_p(d), ctypes.byref(lo), ctypes.byref(hi))
per = ctypes.c_int()
count = hi.value - lo.value + 1
syms = x.XGetKeyboardMapping(ctypes.c_void_p(d), ctypes.c_ubyte(lo.value), count, ctypes.byref(per))
table = {k: [syms[(k - lo.value) * per.value + i] for i in range(per.value)] for k in range(lo.value, hi.value + 1)}
for ch in sys.argv[1:]:
    code = ord(ch)
    sym = code if code <= 0xff else 0x01000000 | code
    if any(sym in s for s in table.values()): continue
    free = next((k for k in range(hi.value, lo.value - 1, -1) if not any(table[k])), None)
    if free is None: sys.exit('No key of the X keyboard is free for ' + ch + '.')
    one = (ctypes.c_ulong * 1)(sym)
    x.XChangeKeyboardMapping(ctypes.c_void_p(d), free, 1, one, 1)
    table[free] = [sym]
x.XSync(ctypes.c_void_p(d), 0)
x.XCloseDisplay(ctypes.c_void_p(d))
`;
  execFileSync('python3', ['-c', script, ...wanted], { encoding: 'utf8' });
}

// The origin on the X screen of the first visible window with this title, where page
// coordinates start (no window manager runs under Xvfb, so the page fills the window
// from its corner).
export function windowOrigin(title = '^Quamor$') {
  const id = xdotool('search', '--sync', '--onlyvisible', '--name', title).split('\n')[0];
  const geometry = Object.fromEntries(
    xdotool('getwindowgeometry', '--shell', id)
      .split('\n')
      .map((line) => line.split('=')),
  );
  return { x: Number(geometry.X), y: Number(geometry.Y) };
}

// A page script answering the centre of the element `selector` names once it is drawn and
// has stopped moving (the same box over two frames), else null: a click aimed while the
// element is still sliding into place (the sidebar's width is a transition) lands beside it.
export function restingCentre(selector, { scroll = false } = {}) {
  return `const el = document.querySelector(${JSON.stringify(selector)});
    if (!el) return null;
    ${scroll ? "el.scrollIntoView({ block: 'nearest' });" : ''}
    const box = () => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; };
    const before = box();
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    const now = box();
    if (!el.isConnected || now[2] === 0 || now.some((v, i) => v !== before[i])) return null;
    return { x: now[0] + now[2] / 2, y: now[1] + now[3] / 2 };`;
}

// Moves the pointer over the element `selector` names in the application's page and clicks
// until the keyboard focus is inside it: a click that lands while the element is still being
// set up (a terminal's emulator) focuses nothing, so the click is repeated.
export async function focusByClick(app, selector) {
  const at = await until(() => app.evaluate(restingCentre(selector)).catch(() => null), `${selector} never came to rest on the page.`, 30000);
  const origin = windowOrigin();
  xdotool('mousemove', '--sync', String(Math.round(origin.x + at.x)), String(Math.round(origin.y + at.y)));
  const focused = `return !!document.activeElement?.closest(${JSON.stringify(selector)});`;
  await until(
    async () => {
      if (await app.evaluate(focused).catch(() => false)) return true;
      xdotool('click', '1');
      return app.evaluate(focused).catch(() => false);
    },
    `A click on ${selector} never gave it the keyboard focus.`,
    30000,
  );
}

// The processes below `root`, each with its pid and name.
export function descendants(root) {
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

// Resident memory of one process, in MiB, or null once it is gone.
export function residentMiB(pid) {
  try {
    const rss = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return rss ? Number(rss[1]) / 1024 : null;
  } catch {
    return null;
  }
}

// What the application has written to its debug log so far (empty before it exists).
export function readDebugLog(app) {
  try {
    return readFileSync(path.join(app.dataDir, 'debug.log'), 'utf8');
  } catch {
    return '';
  }
}

// Waits until the window has loaded the interface, switches the cloud off (so no sign-in
// screen covers the layout, whatever the switch reads in this home) and waits for the main
// layout's first frame. A refused switch fails with its reason, a layout that never shows
// with what the page shows instead and the end of the debug log.
export async function cloudOffLayout(app, ms = 90000) {
  await until(() => readDebugLog(app).includes('interface loaded'), 'the window never loaded the interface', ms);
  const reply = await app.invoke('quamor_set_cloud_enabled', { enabled: false });
  if (!('ok' in reply)) throw new Error(`switching the cloud off was refused: ${JSON.stringify(reply.error)}`);
  try {
    await until(() => readDebugLog(app).includes('interface interactive'), 'the main layout never showed', ms);
  } catch (error) {
    const shown = await app
      .evaluate(`return document.body.innerText.replace(/\\s+/g, ' ').slice(0, 400);`)
      .catch((e) => `(the page did not answer: ${e.message})`);
    throw new Error(`${error.message}; the page shows: ${JSON.stringify(shown)}; debug log:\n${readDebugLog(app).slice(-4000)}`);
  }
}

// Makes the Live screen one terminal pane (leaf "p1") started in `cwd`: the layout is read
// when the interface starts, so it goes in and the page loads again. Tests then wait for the
// pane themselves.
export async function oneTerminalLayout(app, cwd, name = '') {
  const layout = {
    groups: [
      {
        id: 'g1',
        name,
        tree: { kind: 'leaf', id: 'p1', sessionId: null, content: { kind: 'terminal', cwd } },
        focusedLeafId: 'p1',
        zoomedLeafId: null,
      },
    ],
    activeGroupId: 'g1',
  };
  await app.evaluate(
    `localStorage.setItem('vexa.layout.v2', ${JSON.stringify(JSON.stringify(layout))}); setTimeout(() => location.assign('/live'), 50); return true;`,
  );
}

// The page-driving steps of a window test over its running application (`appOf` answers
// it, since tests start it in their `before`): wait until a
// script of the page answers, click an element through the X server, and keep a
// screenshot of the whole screen (WINDOW_SHOT_DIR, default a temporary folder), answering
// how many colours it holds (sampled) so that a flat screen fails, or retried until it
// is drawn.
export function windowDriver(appOf) {
  async function pageShows(script, what, ms = 30000) {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      const last = await appOf().evaluate(script);
      if (last) return last;
      await new Promise((r) => setTimeout(r, 100));
    }
    const shown = await appOf().evaluate(`return document.querySelector('main, #root')?.innerText.slice(0, 2000) ?? ''`);
    assert.fail(`timed out waiting for ${what}; the window showed:\n${shown}\ndebug log:\n${readDebugLog(appOf()).slice(-3000)}`);
  }

  async function clickOn(selector) {
    const at = await pageShows(restingCentre(selector, { scroll: true }), `a visible ${selector} at rest`);
    const origin = windowOrigin();
    xdotool('mousemove', '--sync', String(Math.round(origin.x + at.x)), String(Math.round(origin.y + at.y)));
    xdotool('click', '1');
  }

  // The whole screen as a PNG, and how many colours it holds (sampled).
  function screenshot(name) {
    const shot = path.join(process.env.WINDOW_SHOT_DIR ?? tmpdir(), `${name}.png`);
    const dump = path.join(tmpdir(), `${name}-${process.pid}.xwd`);
    execFileSync('xwd', ['-root', '-silent', '-out', dump]);
    execFileSync('python3', [path.join(here, 'xwd_to_png.py'), dump, shot]);
    const colours = Number(
      execFileSync('python3', [
        '-c',
        `import struct,sys
d=open(sys.argv[1],'rb').read()
f=struct.unpack('>25I',d[:100])
p=d[f[0]+f[19]*12:]
print(len(set(p[i:i+4] for i in range(0,len(p),4*7))))`,
        dump,
      ]).toString(),
    );
    rmSync(dump, { force: true });
    console.log(`screenshot: ${shot} (${colours} colours)`);
    return colours;
  }

  // The window may paint a moment after the page has its elements: the screenshot is
  // taken again until the screen holds more than a handful of colours, at most 20 s.
  function drawnScreenshot(name, what) {
    return until(() => screenshot(name) > 20, `${what} drew nothing within 20 seconds`, 20000);
  }
  return { pageShows, clickOn, screenshot, drawnScreenshot };
}
