// Smoke test of the real WebKitGTK window under Xvfb: the interface loads from the
// embedded files, reaches its main layout, and the rail navigates when clicked. A
// screenshot is kept (WINDOW_SHOT, default a temporary file) for a person to look at.
// Needs xdotool and xwd (scripts/setup installs them).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { startApp } from './harness.mjs';
import { cloudOffLayout, readDebugLog, windowDriver, windowOrigin, xdotool } from './window-helpers.mjs';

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

const debugLog = () => readDebugLog(app);

async function eventually(check, what, ms = 20000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}; debug log:\n${debugLog()}`);
}

test('the window shows the interface and the rail navigates', async () => {
  await cloudOffLayout(app);
  const { x, y } = windowOrigin();
  // The rail: a 48 px strip, then 42 px buttons 6 px apart: galaxy, home, agents, ...
  const entryCentre = (index) => y + 48 + 6 + index * 48 + 21;
  xdotool('mousemove', '--sync', String(x + 36), String(entryCentre(2)));
  xdotool('click', '1');
  await eventually(() => debugLog().includes('route /agents'), 'the agents screen');
  // Screens other than Live are chunks of their own, served from the embedded files: the
  // screen must be drawn, not only routed to.
  await pageShows("return !!document.querySelector('[data-testid=agents-screen]');", 'the agents screen drawn');
  xdotool('mousemove', '--sync', String(x + 36), String(entryCentre(4)));
  xdotool('click', '1');
  await eventually(() => debugLog().includes('route /files'), 'the library screen');
  await pageShows("return !!document.querySelector('[data-screen=files]');", 'the library screen drawn');
  // In the sidebar's narrow column the names keep their room; the dates and sizes step aside.
  const names = await pageShows(
    `const names = [...document.querySelectorAll('.sidebar:not(.collapsed) .fb-name')];
     return names.length ? names.map((n) => Math.round(n.getBoundingClientRect().width)) : null;`,
    "the sidebar's files",
  );
  assert.ok(
    names.every((w) => w >= 30),
    `the sidebar's file names are drawn ${names.join(', ')} px wide`,
  );
  assert.equal(await app.evaluate("return document.querySelectorAll('.screen-load-failed').length;"), 0);

  const shot = process.env.WINDOW_SHOT ?? path.join(tmpdir(), 'quamor-window.png');
  const dump = path.join(tmpdir(), `quamor-window-${process.pid}.xwd`);
  execFileSync('xwd', ['-root', '-silent', '-out', dump]);
  execFileSync('python3', [path.join(here, 'xwd_to_png.py'), dump, shot]);
  rmSync(dump, { force: true });
  console.log(`screenshot: ${shot}`);
});

// Clicks as a person would, once the element is drawn and at rest (the window driver's).
const { clickOn } = windowDriver(() => app);

async function pageShows(script, what, ms = 20000) {
  const end = Date.now() + ms;
  let last = null;
  while (Date.now() < end) {
    last = await app.evaluate(script);
    if (last) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}; debug log:\n${debugLog()}`);
}

test('the help drawer and the home sidebar open from the rail of the real window', async () => {
  await eventually(() => debugLog().includes('interface interactive'), 'the main layout');
  // Home is the Live screen, where the welcome tour opens by itself over the page at a first
  // start; it would take the clicks below. This case is not about the tour.
  await app.evaluate(`localStorage.setItem('vexa.onboarding.tour.v1', '1'); return true;`);
  await clickOn('[data-testid="rail-help"]');
  // No agent engine runs here, so the drawer explains why it cannot answer and offers the tour.
  const drawer = await pageShows(
    `const d = document.querySelector('[data-help-panel]');
     if (!d || d.getBoundingClientRect().width === 0) return null;
     return { heading: d.querySelector('h2')?.textContent, text: d.textContent };`,
    'the help drawer',
  );
  assert.equal(drawer.heading, 'Help');
  assert.match(drawer.text, /Help is not available right now: no model is ready\./);
  assert.match(drawer.text, /Take the guided tour/);
  await clickOn('[data-help-panel] button[aria-label="Close Help"]');
  await pageShows(`return document.querySelector('[data-help-panel]') === null;`, 'the drawer to close');

  await clickOn('[data-testid="rail-home"]');
  const sidebar = await pageShows(
    `const s = document.querySelector('[data-testid="home-sidebar"]');
     if (!s) return null;
     return {
       headings: [...s.querySelectorAll('.home-heading a')].map((a) => a.textContent),
       search: !!s.querySelector('button[aria-label="Search"]'),
     };`,
    'the home sidebar',
  );
  assert.deepEqual(sidebar.headings, ['Biomes', 'Conversations']);
  assert.ok(sidebar.search);

  // Collapsed, the sidebar's toggle floats over the screen's corner, clear of the Live
  // screen's first tab; the toggle brings the sidebar back.
  await clickOn('#sidebar-toggle');
  const corner = await pageShows(
    `const t = document.querySelector('#sidebar-toggle.floating');
     const tab = document.querySelector('.screen-tabs [role="tab"], .screen-tabs button');
     if (!t || !tab) return null;
     const a = t.getBoundingClientRect(), b = tab.getBoundingClientRect();
     return { toggle: [a.left, a.right], tab: [b.left, b.right], text: tab.textContent };`,
    'the collapsed sidebar and the first tab',
  );
  assert.ok(corner.toggle[1] <= corner.tab[0], `the toggle ${corner.toggle} is drawn over the tab "${corner.text}" at ${corner.tab}`);
  await clickOn('#sidebar-toggle');
  await pageShows(`return !!document.querySelector('#sidebar-toggle:not(.floating)');`, 'the sidebar to come back');
});
