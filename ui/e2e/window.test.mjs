// Smoke test of the real WebKitGTK window under Xvfb: the interface loads from the
// embedded files, reaches its main layout, and the rail navigates when clicked. A
// screenshot is kept (WINDOW_SHOT, default a temporary file) for a person to look at.
// Needs xdotool and xwd (scripts/setup installs them).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { startApp } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
let app;

before(async () => {
  // Under Xvfb, WebKit's accelerated compositing never reaches the X window, so a
  // screenshot would keep showing the first frame; the test draws without it.
  app = await startApp({ WEBKIT_DISABLE_COMPOSITING_MODE: '1', WEBKIT_DISABLE_DMABUF_RENDERER: '1' });
});
after(async () => {
  await app?.stop();
});

function debugLog() {
  try {
    return readFileSync(path.join(app.dataDir, 'debug.log'), 'utf8');
  } catch {
    return '';
  }
}

async function eventually(check, what, ms = 20000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}; debug log:\n${debugLog()}`);
}

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

test('the window shows the interface and the rail navigates', async () => {
  // A fresh home with the cloud account service present would show the sign-in screen:
  // switch the cloud off (a build without that service refuses, which is fine too).
  await eventually(() => debugLog().includes('interface loaded'), 'the page');
  await app.invoke('quamor_set_cloud_enabled', { enabled: false });
  await eventually(() => debugLog().includes('interface interactive'), 'the main layout');
  const id = xdotool('search', '--sync', '--onlyvisible', '--name', '^Quamor$').split('\n')[0];
  const geometry = Object.fromEntries(
    xdotool('getwindowgeometry', '--shell', id)
      .split('\n')
      .map((line) => line.split('=')),
  );
  const x = Number(geometry.X);
  const y = Number(geometry.Y);
  // The rail: a 48 px strip, then 42 px buttons 6 px apart: galaxy, home, agents, ...
  const entryCentre = (index) => y + 48 + 6 + index * 48 + 21;
  xdotool('mousemove', '--sync', String(x + 36), String(entryCentre(2)));
  xdotool('click', '1');
  await eventually(() => debugLog().includes('route /agents'), 'the agents screen');
  xdotool('mousemove', '--sync', String(x + 36), String(entryCentre(4)));
  xdotool('click', '1');
  await eventually(() => debugLog().includes('route /files'), 'the library screen');

  const shot = process.env.WINDOW_SHOT ?? path.join(tmpdir(), 'quamor-window.png');
  const dump = path.join(tmpdir(), `quamor-window-${process.pid}.xwd`);
  execFileSync('xwd', ['-root', '-silent', '-out', dump]);
  execFileSync('python3', [path.join(here, 'xwd_to_png.py'), dump, shot]);
  console.log(`screenshot: ${shot}`);
});
