// The Workflows screens in the real WebKitGTK window under Xvfb: the gallery and the editor
// with its map and run panel are opened, and each screenshot is checked for drawn content
// (the screen's area far from one flat colour, its heading and a map box on screen); a run
// "with a file" takes the file typed into GTK's own open dialog. The
// screenshots are kept in WINDOW_SHOT_DIR (default a temporary folder) for a person to look at.
// Needs xdotool and xwd (scripts/setup installs them).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { startApp, until } from './harness.mjs';
import { keysFor, windowOrigin, xdotool } from './window-helpers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
let app;

before(async () => {
  // Under Xvfb, WebKit's accelerated compositing never reaches the X window; draw without it.
  // The open dialog is GTK's own chooser on this display, not a desktop portal's.
  app = await startApp({ WEBKIT_DISABLE_COMPOSITING_MODE: '1', WEBKIT_DISABLE_DMABUF_RENDERER: '1', GTK_USE_PORTAL: '0' });
});
after(async () => {
  await app?.stop();
});

const run = (script) => app.evaluate(script);

// A screenshot of the whole screen, and for the rectangle given (screen pixels) how many
// colours it holds and which share of it differs from its most common colour.
function shoot(name, rect) {
  const shot = path.join(process.env.WINDOW_SHOT_DIR ?? tmpdir(), `${name}.png`);
  const dump = path.join(tmpdir(), `${name}-${process.pid}.xwd`);
  execFileSync('xwd', ['-root', '-silent', '-out', dump]);
  execFileSync('python3', [path.join(here, 'xwd_to_png.py'), dump, shot]);
  const measured = execFileSync('python3', [
    '-c',
    `import struct,sys,collections
d=open(sys.argv[1],'rb').read()
f=struct.unpack('>25I',d[:100])
bpl=f[12]; step=f[11]//8
p=d[f[0]+f[19]*12:]
x0,y0,w,h=(int(v) for v in sys.argv[2:6])
c=collections.Counter()
for y in range(y0,y0+h,3):
  for x in range(x0,x0+w,3):
    c[p[y*bpl+x*step:y*bpl+x*step+3]]+=1
n=sum(c.values())
print(len(c), 1-c.most_common(1)[0][1]/n)`,
    dump,
    ...rect.map((v) => String(Math.round(v))),
  ])
    .toString()
    .trim()
    .split(' ');
  rmSync(dump, { force: true });
  console.log(`screenshot: ${shot} (${measured[0]} colours, ${(Number(measured[1]) * 100).toFixed(1)} % off the flat colour)`);
  return { colours: Number(measured[0]), off: Number(measured[1]), shot };
}

// The screen's area in screen pixels.
async function screenRect(selector) {
  const r = await run(
    `const r = document.querySelector(${JSON.stringify(selector)})?.getBoundingClientRect(); return r ? [r.x, r.y, r.width, r.height] : null;`,
  );
  assert.ok(r, `${selector} is not on the page`);
  const { x, y } = windowOrigin();
  return [x + r[0], y + r[1], r[2], r[3]];
}

async function drawn(name, selector, what) {
  const rect = await screenRect(selector);
  // The window paints a moment after the page has its elements: shoot again until drawn.
  return until(
    () => {
      const m = shoot(name, rect);
      return m.colours > 20 && m.off > 0.004 ? m : null;
    },
    `${what} drew nothing within 20 seconds`,
    20000,
  );
}

test('the gallery and the editor with its map and run panel draw in the real window', async () => {
  await until(() => run(`return !!window.__vexa && document.readyState === 'complete'`).catch(() => false), 'the window never loaded the interface', 60000);
  await app.invoke('quamor_set_cloud_enabled', { enabled: false });
  const def = {
    version: 1,
    id: 'window-flow',
    name: 'Morning report',
    kernel: 'python',
    trigger: { type: 'schedule', time: '08:00', days: [1, 2, 3, 4, 5] },
    active: true,
    activeSince: Date.now(),
    nodes: [
      { id: 'load', type: 'code', prompt: 'print("loaded")', note: '# Load the data' },
      { id: 'plot', type: 'code', prompt: 'print("plotted")', note: '# Plot it' },
    ],
    edges: [],
  };
  assert.ok('ok' in (await app.invoke('workflow_save', { id: def.id, json: JSON.stringify(def, null, 2) })));
  await run(
    `localStorage.setItem('vexa.beta.workflows', '1'); localStorage.setItem('vexa.onboarding.tour.v1', '1'); location.href = '/workflows'; return true;`,
  );
  await until(
    () => run(`return !!document.querySelector('.workflow-card[data-workflow="window-flow"]')`).catch(() => false),
    'the gallery never listed the saved workflow',
    30000,
  );
  assert.equal(await run(`return document.querySelector('[data-screen="workflows"] h1').textContent`), 'All workflows');
  await drawn('quamor-workflows-gallery', '[data-screen="workflows"]', 'the gallery');

  await run(`document.querySelector('.workflow-card[data-workflow="window-flow"] .workflow-card-name').click(); return true;`);
  await until(() => run(`return !!document.querySelector('.workflow-box[data-box="plot"]')`).catch(() => false), 'the editor never drew its map', 30000);
  await run(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Run').click(); return true;`);
  await until(() => run(`return !!document.querySelector('.run-panel[data-status="done"]')`).catch(() => false), 'the run never finished in the window', 60000);
  const box = await screenRect('.workflow-box[data-box="plot"]');
  assert.ok(box[2] > 100 && box[3] > 40, `the map box is not drawn at a readable size: ${box}`);
  assert.equal(await run(`return document.querySelector('[data-screen="workflow"] input[aria-label="Workflow name"]').value`), 'Morning report');
  await drawn('quamor-workflow-editor', '[data-screen="workflow"]', 'the editor');
  const mapBox = shoot('quamor-workflow-box', box);
  assert.ok(mapBox.colours > 5, 'the map box drew no text');
  // The trigger's card with its schedule, and the creator panel under the map.
  await run(`document.querySelector('.workflow-box[data-box="trigger"]').click(); return true;`);
  await until(() => run(`return !!document.querySelector('[data-card="trigger"]')`).catch(() => false), 'the trigger card never opened', 10000);
  await drawn('quamor-workflow-trigger-card', '[data-card="trigger"]', 'the trigger card');
  await drawn('quamor-workflow-creator', '.workflow-creator', 'the workflow creator');
  // A cell's card, then the notebook view with the run's outputs.
  await run(`document.querySelector('.workflow-box[data-box="plot"]').click(); return true;`);
  await until(() => run(`return !!document.querySelector('[data-card="plot"]')`).catch(() => false), 'the box card never opened', 10000);
  await drawn('quamor-workflow-box-card', '[data-card="plot"]', 'the box card');
  await run(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Notebook view').click(); return true;`);
  await until(
    () => run(`return !!document.querySelector('[data-view="notebook"] [data-cell="plot"] pre')`).catch(() => false),
    'the notebook view never showed the output',
    10000,
  );
  assert.match(await run(`return document.querySelector('[data-cell="plot"]').innerText`), /Output[\s\S]*plotted/);
  await drawn('quamor-workflow-notebook', '[data-view="notebook"]', 'the notebook view');
});

// The visible windows on the display, by X id.
const visibleWindows = () => {
  try {
    return new Set(xdotool('search', '--onlyvisible', '--name', '').split('\n').filter(Boolean));
  } catch {
    return new Set();
  }
};
// A window's place and size on the screen, null once it is gone.
const placeOf = (id) => {
  try {
    const g = Object.fromEntries(
      xdotool('getwindowgeometry', '--shell', id)
        .split('\n')
        .map((line) => line.split('=')),
    );
    return [Number(g.X), Number(g.Y), Number(g.WIDTH), Number(g.HEIGHT)];
  } catch {
    return null;
  }
};
// GTK maps small helper windows beside a dialog: the dialog is the new one of a real size.
const sized = (id) => {
  const place = placeOf(id);
  return !!place && place[2] > 200 && place[3] > 200;
};

test('"Run with a file…" takes the file chosen in the GTK chooser into the run', async () => {
  await until(() => run(`return !!window.__vexa && document.readyState === 'complete'`).catch(() => false), 'the window never loaded the interface', 60000);
  // A name with a space and a non-ASCII letter, typed into the chooser as a person would.
  const chosen = path.join(app.root, 'home', 'plate reads é.csv');
  writeFileSync(chosen, 'well,value\nA1,0.42\n');
  const def = {
    version: 1,
    id: 'input-flow',
    name: 'Plate input',
    kernel: 'python',
    trigger: { type: 'manual' },
    active: false,
    nodes: [
      { id: 'read', type: 'code', prompt: 'import os\nprint(os.environ["QUAMOR_INPUT_FILE"])\nprint(open(os.environ["QUAMOR_INPUT_FILE"]).read().strip())' },
    ],
    edges: [],
  };
  assert.ok('ok' in (await app.invoke('workflow_save', { id: def.id, json: JSON.stringify(def, null, 2) })));
  await run(
    `localStorage.setItem('vexa.beta.workflows', '1'); localStorage.setItem('vexa.onboarding.tour.v1', '1'); location.href = '/workflows/input-flow'; return true;`,
  );
  await until(() => run(`return !!document.querySelector('.workflow-box[data-box="read"]')`).catch(() => false), 'the editor never drew its map', 30000);
  const before = visibleWindows();
  await run(`[...document.querySelectorAll('.workflow-runs-menu button')].find((b) => b.textContent === 'Runs').click(); return true;`);
  await until(() => run(`return !!document.querySelector('.workflow-runs-menu ul')`).catch(() => false), 'the runs menu never opened', 10000);
  await run(`[...document.querySelectorAll('.workflow-runs-menu li button')].find((b) => b.textContent === 'Run with a file…').click(); return true;`);
  // The chooser is the new window; no window manager runs, so it is given the focus, and the
  // keys go to it through the X server as a person's would.
  const dialog = await until(() => [...visibleWindows()].find((id) => !before.has(id) && sized(id)), 'the open dialog never appeared', 30000);
  // Keys that reach the chooser before its widgets are realized are dropped (GTK says so on
  // its error output), and under Xvfb without a window manager it paints nothing to wait
  // for: the path is typed into its location bar again until the chooser takes it and closes.
  xdotool('windowfocus', '--sync', dialog);
  keysFor(chosen);
  await until(
    async () => {
      xdotool('key', 'ctrl+l');
      xdotool('key', 'ctrl+a');
      xdotool('type', '--delay', '20', chosen);
      xdotool('key', 'Return');
      for (let i = 0; i < 30 && visibleWindows().has(dialog); i++) await new Promise((r) => setTimeout(r, 100));
      return !visibleWindows().has(dialog);
    },
    'the chooser never took the typed path',
    60000,
  );
  await until(
    () => run(`return document.querySelector('.run-panel')?.dataset.status === 'done'`).catch(() => false),
    'the run with the chosen file never finished',
    60000,
  ).catch(async (error) => {
    const page = await run(`return document.querySelector('[data-screen="workflow"]')?.innerText ?? ''`).catch(() => '(unreadable)');
    throw new Error(`${error.message}; the editor read:\n${page}\nthe application's last lines:\n${app.stderrTail().slice(-2000)}`);
  });
  // The page hears of the end before the run's record on disk is rewritten.
  const runs = await until(async () => {
    const on = (await app.answer('workflow_runs', { id: def.id, limit: 5 })).map((t) => JSON.parse(t));
    return on.length && on[0].status !== 'running' ? on : null;
  }, 'the finished run never reached the disk as finished');
  assert.equal(runs.length, 1);
  const [record] = runs;
  assert.equal(record.status, 'done');
  assert.equal(record.inputFile, `runs/${record.id}/plate reads é.csv`);
  // The kernel saw the copy kept with the run, not the file where it was chosen.
  const [seen, content] = [record.steps[0].output.split('\n')[0], record.steps[0].output.split('\n').slice(1).join('\n')];
  assert.ok(seen.endsWith(`/runs/${record.id}/plate reads é.csv`) && seen !== chosen, `the kernel read ${seen}`);
  assert.equal(content, 'well,value\nA1,0.42');
});
