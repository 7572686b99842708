// The 3-D viewers in the real WebKitGTK window under Xvfb, where the only OpenGL is Mesa's
// software rasterizer: the window chooses by itself to draw without compositing (no
// WEBKIT_DISABLE_COMPOSITING_MODE here) and says so, and WebGL still draws in that mode: a
// molecule and a mesh each leave their drawing on the X screen, and a style switch redraws
// the molecule. Needs xdotool and xwd (scripts/setup installs them).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startApp, until } from './harness.mjs';
import { cloudOffLayout, oneTerminalLayout, windowDriver, windowOrigin } from './window-helpers.mjs';

let app;
let base;

before(async () => {
  app = await startApp({ VEXA_WEBVIEW_COMPOSITING: '', WEBKIT_DISABLE_COMPOSITING_MODE: '0' });
  base = await app.baseWorkspace();
});

after(async () => {
  await app?.stop();
});

const { pageShows, drawnScreenshot } = windowDriver(() => app);

// The pixels of one page rectangle on the X screen that are not the viewer's white or
// near-white background, and how many distinct colours they hold.
function inkOnScreen(rect, name) {
  const origin = windowOrigin();
  const dump = path.join(tmpdir(), `${name}-${process.pid}.xwd`);
  execFileSync('xwd', ['-root', '-silent', '-out', dump]);
  const [inked, colours] = execFileSync('python3', [
    '-c',
    `import struct,sys
d=open(sys.argv[1],'rb').read()
f=struct.unpack('>25I',d[:100])
base=f[0]+f[19]*12; line=f[12]
x0,y0,w,h=(int(v) for v in sys.argv[2:6])
n=0; seen=set()
for y in range(y0,y0+h,2):
  row=base+y*line
  for x in range(x0,x0+w,2):
    b,g,r=d[row+x*4],d[row+x*4+1],d[row+x*4+2]
    seen.add((r,g,b))
    if min(r,g,b)<190: n+=1
print(n,len(seen))`,
    dump,
    String(Math.round(origin.x + rect.x)),
    String(Math.round(origin.y + rect.y)),
    String(Math.floor(rect.width)),
    String(Math.floor(rect.height)),
  ])
    .toString()
    .trim()
    .split(' ')
    .map(Number);
  rmSync(dump, { force: true });
  return { inked, colours };
}

const openInFiles = async (name) => {
  await app.evaluate(`history.pushState(null, '', '/files'); dispatchEvent(new PopStateEvent('popstate')); return true;`);
  await pageShows(`return !!document.querySelector('[data-screen="files"]');`, 'the Files screen');
  await pageShows(
    `const b = [...document.querySelector('main').querySelectorAll('button')].find((b) => b.textContent.includes(${JSON.stringify(name)}));
     if (!b) return false; b.click(); return true;`,
    `the file ${name} in the Files screen`,
  );
};

// The rectangle of the viewer's drawing once it has drawn something into it.
const drawing = async (selector, name, what) => {
  const rect = await pageShows(
    `const el = document.querySelector(${JSON.stringify(selector)});
     if (!el) return null;
     const r = el.getBoundingClientRect();
     return r.width > 50 && r.height > 50 ? { x: r.left, y: r.top, width: r.width, height: r.height } : null;`,
    `the ${what}'s drawing area`,
  );
  let ink = { inked: 0, colours: 0 };
  await until(
    () => {
      ink = inkOnScreen(rect, name);
      return ink.inked > 200 && ink.colours > 8;
    },
    `the ${what} left nothing on the screen within 20 s (${JSON.stringify(ink)} in ${JSON.stringify(rect)})`,
    20000,
  );
  return { rect, ink };
};

test('on a software rasterizer the window draws without compositing, and WebGL still draws molecules and meshes', async () => {
  await until(
    () => /draws without compositing: the only OpenGL here is the software renderer/.test(app.stderrTail()),
    () => `the window never said it draws without compositing; its output:\n${app.stderrTail()}`,
    90000,
  );
  await cloudOffLayout(app);

  writeFileSync(
    path.join(base, 'methanol-window.xyz'),
    '5\nmethanol\nC 0.000 0.000 0.000\nO 1.400 0.000 0.000\nH -0.540 0.940 0.000\nH -0.540 -0.470 0.810\nH 1.720 0.900 0.000\n',
  );
  // A tetrahedron: four facets, enough for the lit scene to shade its faces apart.
  const facets = [
    [
      [0, 0, 0],
      [1, 0, 0],
      [0, 1, 0],
    ],
    [
      [0, 0, 0],
      [0, 0, 1],
      [1, 0, 0],
    ],
    [
      [0, 0, 0],
      [0, 1, 0],
      [0, 0, 1],
    ],
    [
      [1, 0, 0],
      [0, 0, 1],
      [0, 1, 0],
    ],
  ];
  const normal = ([a, b, c]) => {
    const u = b.map((v, i) => v - a[i]);
    const w = c.map((v, i) => v - a[i]);
    return [u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]];
  };
  writeFileSync(
    path.join(base, 'tetra-window.stl'),
    `solid tetra\n${facets.map((f) => `facet normal ${normal(f).join(' ')}\nouter loop\n${f.map((v) => `vertex ${v.join(' ')}`).join('\n')}\nendloop\nendfacet`).join('\n')}\nendsolid tetra\n`,
  );

  await openInFiles('methanol-window.xyz');
  const shown = await pageShows(
    `const v = [...document.querySelectorAll('section.file-viewer')].find((v) => v.querySelector('.molecule-viewer'));
     const text = v?.innerText ?? '';
     return /5 atoms|needs WebGL/.test(text) ? text : null;`,
    'the molecule viewer',
  );
  assert.doesNotMatch(shown, /needs WebGL/, 'the window offers no WebGL without compositing');
  const molecule = await drawing('.molecule-viewer > div:last-child', 'molecule-window', 'molecule viewer');
  await drawnScreenshot('window-webgl-molecule', 'the molecule in the window');
  // The style switch redraws the molecule on the screen.
  await pageShows(
    `const b = [...document.querySelectorAll('.molecule-viewer button')].find((b) => b.textContent.trim() === 'Sphere');
     if (!b) return false; b.click(); return true;`,
    'the Sphere button',
  );
  await until(
    () => {
      const now = inkOnScreen(molecule.rect, 'molecule-window-spheres');
      return now.inked !== molecule.ink.inked ? now : null;
    },
    'switching to spheres changed nothing on the screen',
    20000,
  );

  await openInFiles('tetra-window.stl');
  const mesh = await pageShows(
    `const v = [...document.querySelectorAll('section.file-viewer')].find((v) => v.querySelector('.mesh-viewer'));
     const text = v?.innerText ?? '';
     return /triangles|needs WebGL/i.test(text) ? text : null;`,
    'the mesh viewer',
  );
  assert.doesNotMatch(mesh, /needs WebGL/);
  await drawing('.mesh-viewer canvas', 'mesh-window', 'mesh viewer');
  await drawnScreenshot('window-webgl-mesh', 'the mesh in the window');
});

// A terminal's emulator draws with WebGL only to go faster; on the software rasterizer that
// drew no faster and kept several cores busy during a flood, so there it keeps its own
// renderer (rows of text in the page), while the viewers above still get WebGL.
test('on a software rasterizer a terminal pane draws its text without WebGL', async () => {
  await until(() => /the only OpenGL here is the software renderer/.test(app.stderrTail()), 'the window never named its software renderer', 90000);
  await cloudOffLayout(app);
  const work = path.join(app.root, 'home', 'work-webgl');
  mkdirSync(work, { recursive: true });
  await oneTerminalLayout(app, work);
  await until(
    () => app.evaluate(`return !!document.querySelector('[data-terminal="p1"] .xterm');`).catch(() => false),
    'the terminal pane never showed on the Live screen',
    60000,
  );
  // Written until the shell is there to take it; the line shows in the emulator's rows.
  const shown = `return document.querySelector('[data-terminal="p1"] .xterm-rows')?.textContent ?? '';`;
  let rows = '';
  await until(
    async () => {
      rows = await app.evaluate(shown);
      if (rows.includes('drawn-42')) return true;
      await app.invoke('terminal_write', { id: 'p1', data: 'echo drawn-$((6*7))\n' });
      return false;
    },
    () => `the terminal never showed the echoed line in its rows; they show ${JSON.stringify(rows.slice(0, 300))}`,
    30000,
  );
  assert.match(rows, /drawn-42/);
  // The emulator's WebGL renderer is loaded after it opens; give it the time it would take.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const canvases = await app.evaluate(`return document.querySelectorAll('[data-terminal="p1"] .xterm-screen canvas').length;`);
  assert.equal(canvases, 0, 'the terminal drew with WebGL on a software rasterizer');
  await drawnScreenshot('window-webgl-terminal', 'the terminal drawn without WebGL');
});
