// The thread of a long conversation drawn by the real thread component in Chromium: 500
// turns (one question, three tool calls, a progress note and a markdown answer each; 3,000
// blocks), mounted once, then kept while the last answer streams (one appended sentence per
// update, as the store delivers text once per frame) and while a new turn starts. The
// memoised turns should make an update cost the changed turn, not the whole thread.
// Then the thread is drawn once more and timed to its first painted frame (the open), and
// scrolled from its end to its top over 240 frames.
// Frames whose middle showed a turn not drawn yet are counted.
// Run: `node bench/thread_render_bench.mjs [turns]` (default 500; 2000 for the long
// conversation; CHROMIUM names the browser, default /usr/bin/chromium). Prints the median
// and worst of each; goals: mount within 1,000 ms, a streaming update within 16 ms (one
// frame); for 2,000 turns an open within 300 ms and no scroll frame over 100 ms. With
// BENCH_PROFILE=<file.cpuprofile> the scroll alone is profiled (and the bundle left readable).
import { build } from '../ui/node_modules/esbuild/lib/main.js';
import { textCatalogues } from '../ui/e2e/esbuild-texts.mjs';
import { chromium } from '../ui/node_modules/playwright-core/index.mjs';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
// The number of turns: 500 unless the first argument says otherwise (2000 for the long
// conversation's open and scroll figures).
const turns = Number(process.argv[2] ?? 500);
if (!Number.isInteger(turns) || turns < 1) throw new Error(`The number of turns must be a whole number above 0, not ${process.argv[2]}.`);
const out = mkdtempSync(join(tmpdir(), 'thread-bench-'));
const entry = join(out, 'entry.tsx');
writeFileSync(
  entry,
  `import { createElement } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { i18n, initTexts } from '${root}ui/src/i18n';
import { Thread } from '${root}ui/src/live/thread/Thread';

const TURNS = ${turns};
function turn(n) {
  return [
    { kind: 'user', text: 'Fit the dose-response model for plate ' + n + ' and report the EC50 with its interval.', messageID: 'u' + n },
    { kind: 'tool-call', title: 'Read plate_' + n + '.csv', status: 'completed', tool: 'read', filePath: 'data/plate_' + n + '.csv', callId: 'r' + n },
    { kind: 'tool-call', title: 'python fit.py', status: 'completed', tool: 'bash', command: 'python fit.py --plate ' + n, content: 'converged after 7 iterations', callId: 'b' + n },
    { kind: 'agent', markdown: 'The fit converged; checking the residuals next.', messageID: 'a' + n + 'x' },
    { kind: 'tool-call', title: 'Write results/plate_' + n + '.md', status: 'completed', tool: 'write', filePath: 'results/plate_' + n + '.md', callId: 'w' + n },
    { kind: 'agent', markdown: '## Plate ' + n + '\\n\\nThe **EC50** is ' + (1 + (n % 97) / 10) + ' µM (95 % CI 0.8–1.3).\\n\\n| dose | response |\\n|---|---|\\n| 1 | 0.2 |\\n| 10 | 0.7 |\\n\\n- residuals unstructured\\n- Hill slope near one', messageID: 'a' + n, created: 1, completed: 2 },
  ];
}

window.runBench = async () => {
  await initTexts();
  const blocks = [];
  for (let n = 0; n < TURNS; n += 1) blocks.push(...turn(n));
  // The thread scrolls inside a pane the size of a window's conversation column.
  const host = document.createElement('div');
  host.style.cssText = 'height: 900px; width: 900px; overflow-y: auto';
  document.body.append(host);
  const root = createRoot(host);
  const handlers = {};
  const draw = (list, streaming) =>
    flushSync(() => root.render(createElement(I18nextProvider, { i18n }, createElement(Thread, { blocks: list, streaming, desktop: true, handlers }))));
  const times = (f, n) => {
    const all = [];
    for (let i = 0; i < n; i += 1) {
      const start = performance.now();
      f(i);
      all.push(performance.now() - start);
    }
    return all.sort((a, b) => a - b);
  };
  const mount = [];
  for (let i = 0; i < 5; i += 1) {
    const start = performance.now();
    draw(blocks.slice(), false);
    mount.push(performance.now() - start);
    flushSync(() => root.render(null));
  }
  draw(blocks, false);
  document.body.offsetHeight;
  let current = blocks;
  const stream = times((i) => {
    const last = current[current.length - 1];
    current = [...current.slice(0, -1), { ...last, markdown: last.markdown + ' More of the streamed answer, sentence ' + i + '.' }];
    draw(current, true);
  }, 200);
  const newTurn = times((i) => {
    current = [...current, { kind: 'user', text: 'One more question ' + i, messageID: 'q' + i }];
    draw(current, true);
  }, 20);
  // Open: from the first render call to the first frame painted after it.
  flushSync(() => root.render(null));
  const opened = performance.now();
  draw(blocks, false);
  const open = await new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - opened))));
  // Scrolling from the end to the top in 240 frames, as a long wheel drag would; each frame
  // interval is the time between two painted frames.
  const frames = [];
  let blank = 0;
  host.scrollTop = host.scrollHeight;
  await window.benchProfile?.('start');
  await new Promise((resolve) => {
    let last = performance.now();
    let step = 0;
    const tick = (now) => {
      frames.push(now - last);
      last = now;
      // A long thread draws only the turns near the visible part: a frame whose middle shows
      // a turn's empty slot (a fast scroll outran the drawing) is counted.
      const box = host.getBoundingClientRect();
      if (document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)?.matches('.lc-turn-slot:empty')) blank += 1;
      step += 1;
      host.scrollTop = host.scrollHeight * (1 - step / 240);
      if (step < 240) requestAnimationFrame(tick);
      else resolve();
    };
    requestAnimationFrame(tick);
  });
  await window.benchProfile?.('stop');
  return { blocks: blocks.length, nodes: host.getElementsByTagName('*').length, mount: mount.sort((a, b) => a - b), stream, newTurn, open, scroll: frames.slice(1).sort((a, b) => a - b), blank };
};
`,
);
// The viewers import their workers the way Vite does (`?worker` gives a Worker class,
// `?url` an address). esbuild knows neither suffix: each worker is bundled on its own and
// handed to the page as a blob address, so the thread's module graph builds as the
// application's does.
const workerImports = {
  name: 'worker-imports',
  setup(b) {
    b.onResolve({ filter: /\?(worker|url)$/ }, async (args) => {
      const [module, kind] = args.path.split('?');
      const found = await b.resolve(module, { kind: 'import-statement', resolveDir: args.resolveDir });
      if (found.errors.length > 0) return { errors: found.errors };
      return { path: found.path, namespace: `vite-${kind}` };
    });
    const bundled = async (path) => {
      const r = await build({ plugins: [textCatalogues], entryPoints: [path], bundle: true, format: 'iife', platform: 'browser', minify: true, write: false, logLevel: 'error', loader: { '.ttf': 'dataurl' } });
      return r.outputFiles[0].text;
    };
    b.onLoad({ filter: /.*/, namespace: 'vite-worker' }, async (args) => ({
      contents: `const code = ${JSON.stringify(await bundled(args.path))};
const address = URL.createObjectURL(new Blob([code], { type: 'text/javascript' }));
export default class extends Worker { constructor(options) { super(address, options); } }`,
      loader: 'js',
    }));
    b.onLoad({ filter: /.*/, namespace: 'vite-url' }, async (args) => ({
      contents: `export default URL.createObjectURL(new Blob([${JSON.stringify(readFileSync(args.path, 'utf8'))}], { type: 'text/javascript' }));`,
      loader: 'js',
    }));
  },
};
await build({
  entryPoints: [entry],
  plugins: [textCatalogues, workerImports],
  bundle: true,
  format: 'esm',
  splitting: true,
  platform: 'browser',
  outdir: join(out, 'dist'),
  loader: { '.css': 'empty', '.svg': 'dataurl', '.png': 'dataurl', '.woff2': 'dataurl', '.woff': 'dataurl', '.ttf': 'dataurl' },
  define: { 'process.env.NODE_ENV': '"production"', 'import.meta.env.DEV': 'false', 'import.meta.env.PROD': 'true' },
  minify: !process.env.BENCH_PROFILE,
  nodePaths: [join(root, 'ui/node_modules')],
  jsx: 'automatic',
  logLevel: 'error',
});

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'] });
try {
  const page = await browser.newPage();
  const types = { '.js': 'text/javascript', '.html': 'text/html' };
  await page.route('http://bench.local/**', (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path === '/') return route.fulfill({ contentType: 'text/html', body: '<!doctype html><meta charset="utf-8"><script type="module" src="/entry.js"></script>' });
    return route.fulfill({ contentType: types[extname(path)] ?? 'application/octet-stream', body: readFileSync(join(out, 'dist', path)) });
  });
  if (process.env.BENCH_PROFILE) {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await page.exposeFunction('benchProfile', async (step) => {
      if (step === 'start') await cdp.send('Profiler.start');
      else writeFileSync(process.env.BENCH_PROFILE, JSON.stringify((await cdp.send('Profiler.stop')).profile));
    });
  }
  await page.goto('http://bench.local/');
  await page.waitForFunction(() => typeof window.runBench === 'function');
  const r = await page.evaluate(() => window.runBench());
  const line = (label, all) =>
    console.log(`${label.padEnd(30)} median ${all[Math.floor(all.length / 2)].toFixed(1)} ms  worst ${all[all.length - 1].toFixed(1)} ms`);
  console.log(`${r.blocks} blocks, ${r.nodes} elements drawn`);
  line('mount (5 runs)', r.mount);
  line('streaming update (200)', r.stream);
  line('new turn (20)', r.newTurn);
  console.log(`${'open to first paint'.padEnd(30)} ${r.open.toFixed(1)} ms`);
  line('scroll frame interval (240)', r.scroll);
  console.log(`${'frames showing an empty slot'.padEnd(30)} ${r.blank} of 240`);
} finally {
  await browser.close();
  rmSync(out, { recursive: true, force: true });
}
