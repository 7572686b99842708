// The turning personal galaxy's frame time, beside a bare canvas loop in the same run.
//
// One biome of 3,000 files (30 folders of 100) makes the start route's personal galaxy a
// disc of 3,000 stars with its clusters' constellation lines and its floating name, turning.
// A frame's time is the time its animation-frame callback runs on the page's main thread
// (the galaxy's whole draw, the names' update included). Its peer is a bare loop on a canvas
// of the same size in the same page, at the same pace (one frame each 50 ms, as the turning
// sky is drawn): the night sky filled, 3,000 points turned and projected, the galaxy's own
// number of lines stroked as one path and the 3,000 dots filled one by one. Both are timed
// the same way, in alternating rounds, in Chromium (the page served by the test server over
// the real backend) and in the application's own window under Xvfb (WebKitGTK, through the
// test bridge's page scripts). Goal: the galaxy's p95 at most 1.5 times the bare loop's and
// under 8 ms. The clusters and lines computed for one change are measured by
// bench/brain_galaxy_bench.mjs (goal 30 ms).
//
//
// With --walk, a last part: a biome of 50,000 files in 2,000 folders (alone, the first one
// deleted), the start route opened afresh in
// Chromium until the galaxy's first frame that counts the capped walk's files, and the page's
// list_dir calls, against a Node script walking the same capped 10,000 entries with the
// same list_dir calls through the test bridge (goal: at most 1.3 times), and against the
// same walk as a script in a page, whose calls take the test server's hop as the page's do.
//
// Run from ui/ with the Release executable and its interface:
//   VEXA_BIN=../build/bench/bin/vexa-workbench UI_DIST=../build/bench/ui-dist \
//     xvfb-run -a -s "-screen 0 1920x1200x24" node ../bench/galaxy_frame_bench.mjs [--rounds 3] [--seconds 5]
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { alternate } from "./alternate.mjs";
import { builtInterface, launchBrowser, openPage, startApp, startServer, until } from "../ui/e2e/harness.mjs";

const arg = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const rounds = arg("rounds", 3);
const walk = process.argv.includes("--walk");
const seconds = arg("seconds", 5);
const STARS = 3000;

// Times every animation-frame callback the page asks for over `seconds`, then puts the
// page's own requestAnimationFrame back. The body of an async function, run in the page.
const timeGalaxy = (span) => `
  const own = window.requestAnimationFrame;
  const frames = [];
  window.requestAnimationFrame = (tick) => own.call(window, (now) => {
    const start = performance.now();
    try { tick(now); } finally { frames.push(performance.now() - start); }
  });
  await new Promise((r) => setTimeout(r, ${span * 1000}));
  window.requestAnimationFrame = own;
  await new Promise((r) => setTimeout(r, 120));
  return frames;`;

// The galaxy canvas's box and the number of lines it strokes (read back from the draw:
// each line is one moveTo), so the bare loop draws the same.
const measureSky = `
  const canvas = document.querySelector('[data-testid="personal-galaxy"] canvas');
  if (!canvas || canvas.getAttribute('aria-label') !== 'Personal galaxy: ${STARS} files') return null;
  const own = CanvasRenderingContext2D.prototype.moveTo;
  let moves = 0;
  CanvasRenderingContext2D.prototype.moveTo = function (...a) { if (this.canvas === canvas) moves++; return own.apply(this, a); };
  const paint = CanvasRenderingContext2D.prototype.fillRect;
  let frames = 0;
  let perFrame = 0;
  CanvasRenderingContext2D.prototype.fillRect = function (...a) {
    if (this.canvas === canvas) { if (frames++ > 0 && !perFrame) perFrame = moves; moves = 0; }
    return paint.apply(this, a);
  };
  await new Promise((r) => setTimeout(r, 400));
  CanvasRenderingContext2D.prototype.moveTo = own;
  CanvasRenderingContext2D.prototype.fillRect = paint;
  const box = canvas.getBoundingClientRect();
  return { width: box.width, height: box.height, lines: perFrame || moves };`;

// The bare loop over a canvas laid over the page, timed as the galaxy is.
const timeBare = (sky, span) => `
  const width = ${sky.width}, height = ${sky.height}, lines = ${sky.lines}, count = ${STARS};
  const el = document.createElement('canvas');
  el.style.cssText = 'position:fixed;left:0;top:0;z-index:99999;width:' + width + 'px;height:' + height + 'px';
  document.body.appendChild(el);
  const g = el.getContext('2d');
  const ratio = window.devicePixelRatio || 1;
  el.width = Math.round(width * ratio);
  el.height = Math.round(height * ratio);
  const stars = [];
  for (let i = 0; i < count; i++) {
    const a = i * 2.399963, r = Math.sqrt(i / count);
    stars.push({ x: Math.cos(a) * r, y: ((i * 7919) % 100) / 1000 - 0.05, z: Math.sin(a) * r });
  }
  const pairs = [];
  for (let i = 0; i < lines; i++) pairs.push([i % count, (i * 37 + 1) % count]);
  const frames = [];
  let angle = 0.6, stop = false;
  const tick = () => {
    const start = performance.now();
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.fillStyle = '#0b1020';
    g.fillRect(0, 0, width, height);
    const unit = Math.min(width, height) * 0.46, cos = Math.cos(angle), sin = Math.sin(angle);
    const points = stars.map((s) => {
      const rx = s.x * cos - s.z * sin, rz = s.x * sin + s.z * cos;
      return { sx: width / 2 + rx * unit, sy: height / 2 + (s.y + rz * 0.35) * unit, depth: rz };
    });
    g.strokeStyle = 'rgba(120, 200, 160, 0.22)';
    g.lineWidth = 0.7;
    g.beginPath();
    for (const [a, b] of pairs) { g.moveTo(points[a].sx, points[a].sy); g.lineTo(points[b].sx, points[b].sy); }
    g.stroke();
    for (const p of points) {
      g.fillStyle = 'hsl(146 70% 52%)';
      g.beginPath();
      g.arc(p.sx, p.sy, 1.3 + (p.depth + 1) * 0.7, 0, Math.PI * 2);
      g.fill();
    }
    angle += 0.0036;
    frames.push(performance.now() - start);
    if (!stop) setTimeout(() => requestAnimationFrame(tick), 50);
  };
  requestAnimationFrame(tick);
  await new Promise((r) => setTimeout(r, ${span * 1000}));
  stop = true;
  await new Promise((r) => setTimeout(r, 120));
  el.remove();
  return frames;`;

const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];

async function measure(where, run, hideGalaxy, showGalaxy) {
  const sky = await until(() => run(measureSky), `${where}: the galaxy never showed its ${STARS} files`, 120000);
  const all = { galaxy: [], bare: [] };
  await alternate(
    [
      ["galaxy", async () => all.galaxy.push(...(await run(timeGalaxy(seconds))))],
      [
        "bare",
        async () => {
          await hideGalaxy();
          all.bare.push(...(await run(timeBare(sky, seconds))));
          await showGalaxy();
        },
      ],
    ],
    rounds * 2,
  );
  const galaxy = p95(all.galaxy);
  const bare = p95(all.bare);
  console.log(`${where}-galaxy-p95-ms ${galaxy.toFixed(2)}`);
  console.log(`${where}-bare-p95-ms ${bare.toFixed(2)}`);
  console.log(
    `${where}: canvas ${Math.round(sky.width)}x${Math.round(sky.height)}, ${sky.lines} lines; galaxy p95 ${galaxy.toFixed(2)} ms over ${all.galaxy.length} frames, ` +
      `bare loop p95 ${bare.toFixed(2)} ms over ${all.bare.length} frames: ${(galaxy / bare).toFixed(2)}x (goal: at most 1.5x and under 8 ms)`,
  );
}

// The walk of the galaxy (ui/src/galaxy/galaxyLogic.ts walkFiles): depth first, names in
// order, at most 10,000 entries and eight levels, no hidden folders or installed packages.
async function scriptWalk(app, directory) {
  let seen = 0;
  let calls = 0;
  const files = [];
  const visit = async (rel, depth) => {
    if (seen >= 10000) return;
    calls += 1;
    const entries = await app.answer("list_dir", { rel, dir: directory });
    for (const entry of [...entries].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0))) {
      if (seen >= 10000) return;
      if (entry.name.startsWith(".")) continue;
      seen += 1;
      const at = rel ? `${rel}/${entry.name}` : entry.name;
      if (entry.isDir) {
        if (!["node_modules", "__pycache__"].includes(entry.name) && depth + 1 < 8) await visit(at, depth + 1);
      } else files.push(at);
    }
  };
  await visit("", 0);
  return { files: files.length, calls };
}

async function firstFrame(app, browser, server) {
  for (const p of await app.answer("list_projects")) await app.answer("delete_biome", { id: p.id });
  const big = await app.answer("create_project", { name: "Survey archive" });
  for (let f = 0; f < 2000; f += 1) {
    const folder = path.join(big.path, `site-${String(f).padStart(4, "0")}`);
    mkdirSync(folder, { recursive: true });
    for (let i = 0; i < 25; i += 1) writeFileSync(path.join(folder, `scan-${i}.tif`), "");
  }
  const { files, calls } = await scriptWalk(app, big.path);
  const pageTimes = [];
  const pageCalls = [];
  // The same walk as a script in a page of the same test server, whose calls take the hop
  // through it that the page's own calls take.
  // (On a screen without a galaxy, so that the page walks nothing of its own meanwhile.)
  const { page: blank, context: blankContext } = await openPage(browser, server, { path: "/settings" });
  const hopWalk = () =>
    blank.evaluate(async (directory) => {
      let seen = 0;
      const visit = async (rel, depth) => {
        if (seen >= 10000) return;
        const answer = await (await fetch("/__test/invoke", { method: "POST", body: JSON.stringify({ cmd: "list_dir", args: { rel, dir: directory } }) })).json();
        const entries = answer.ok ?? [];
        for (const entry of [...entries].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0))) {
          if (seen >= 10000) return;
          if (entry.name.startsWith(".")) continue;
          seen += 1;
          const at = rel ? `${rel}/${entry.name}` : entry.name;
          if (entry.isDir && !["node_modules", "__pycache__"].includes(entry.name) && depth + 1 < 8) await visit(at, depth + 1);
        }
      };
      await visit("", 0);
    }, big.path);
  const times = await alternate(
    [
      ["script", () => scriptWalk(app, big.path)],
      ["hop", hopWalk],
      [
        "page",
        async () => {
          const { page, context } = await openPage(browser, server, { path: "/" });
          // From the walk's first list_dir to the first frame that counts its files, both
          // on the page's own clock.
          const shown = await page.waitForFunction(
            (label) =>
              document.querySelector('[data-testid="personal-galaxy"] canvas')?.getAttribute("aria-label") === label && performance.now(),
            `Personal galaxy: ${files} files`,
            { timeout: 300000, polling: "raf" },
          );
          const at = await shown.jsonValue();
          const listed = await page.evaluate(() => window.__vexaCalls.filter((c) => c.cmd === "list_dir"));
          pageTimes.push(at - listed[0].at);
          pageCalls.push(listed.length);
          await context.close();
        },
      ],
    ],
    rounds,
  );
  await blankContext.close();
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const shown = median(pageTimes);
  const floor = median(times.script);
  const hop = median(times.hop);
  console.log(`walk-first-frame-ms ${shown.toFixed(0)}`);
  console.log(`walk-script-ms ${floor.toFixed(0)}`);
  console.log(
    `personal galaxy of 50,000 files in 2,000 folders: first frame with its ${files} files ${shown.toFixed(0)} ms after the walk's first call and ${median(pageCalls)} list_dir calls, ` +
      `the script's walk ${floor.toFixed(0)} ms and ${calls} calls: ${(shown / floor).toFixed(2)}x (goal: at most 1.3x); ` +
      `the same walk in a page through the test server ${hop.toFixed(0)} ms: ${(shown / hop).toFixed(2)}x`,
  );
  console.log(`walk-hop-ms ${hop.toFixed(0)}`);
}

const app = await startApp({ WEBKIT_DISABLE_COMPOSITING_MODE: "1", WEBKIT_DISABLE_DMABUF_RENDERER: "1" });
let server;
let browser;
try {
  const biome = await app.answer("create_project", { name: "Plate survey" });
  for (let f = 0; f < 30; f += 1) {
    const folder = path.join(biome.path, `plate-${String(f).padStart(2, "0")}`);
    mkdirSync(folder, { recursive: true });
    for (let i = 0; i < 100; i += 1) writeFileSync(path.join(folder, `well-${i}.csv`), "x\n");
  }
  console.log(`load average ${(await import("node:os")).loadavg()[0].toFixed(1)}`);

  // Chromium, the page served by the test server over the real backend. The bare loop's
  // canvas covers the galaxy, whose own frames stop meanwhile (the sky is moved away).
  server = await startServer(builtInterface(), app);
  browser = await launchBrowser();
  const { page } = await openPage(browser, server, { path: "/" });
  await page.setViewportSize({ width: 1600, height: 1000 });
  const inChromium = (script) => page.evaluate(`(async () => { ${script} })()`);
  const away = (run) => async () => {
    await run(`history.pushState(null, '', '/files'); dispatchEvent(new PopStateEvent('popstate')); return true;`);
    await new Promise((r) => setTimeout(r, 300));
  };
  const back = (run) => async () => {
    await run(`history.pushState(null, '', '/live?vevevo'); dispatchEvent(new PopStateEvent('popstate')); return true;`);
    await until(() => run(measureSky), "the galaxy did not come back", 60000);
  };
  await measure("chromium", inChromium, away(inChromium), back(inChromium));
  await page.close();

  // The application's own window (WebKitGTK under Xvfb).
  // The window walked the biome when it was made, before its files were written: it is
  // loaded again so that its galaxy holds them.
  const inWindow = (script) => app.evaluate(script);
  await inWindow(`setTimeout(() => location.reload(), 50); return true;`);
  await new Promise((r) => setTimeout(r, 2000));
  await until(() => inWindow(`return !!document.querySelector('#root')`).catch(() => false), "the window never loaded again", 60000);
  await back(inWindow)();
  await measure("window", inWindow, away(inWindow), back(inWindow));
  if (walk) await firstFrame(app, browser, server);
} finally {
  await browser?.close();
  await server?.close();
  await app.stop();
}
