// A long thread in Chromium: the real thread component, bundled into a bare page, draws only
// the turns near the visible part. Scrolling upwards draws the turns coming into view while
// the text under the reader stays where it was, and a jump to the top draws the first turn.
// The same page streams a reply into the markdown renderer: its words are appended to the
// last text node, and the page is at every step what React draws the text as.
// Run: node --test e2e/thread-window.test.mjs (CHROMIUM names the browser, default /usr/bin/chromium).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { textCatalogues } from './esbuild-texts.mjs';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
let browser;
let page;

before(async () => {
  const bundle = await build({
    stdin: {
      contents: `import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { i18n, initTexts } from './i18n';
import { Thread } from './live/thread/Thread';
import { flushSync } from 'react-dom';
import { renderToStaticMarkup } from 'react-dom/server';
import { MarkdownView } from './markdown/MarkdownView';

let textRoot;
window.mountText = () => {
  const host = document.createElement('div');
  host.id = 'text';
  host.style.cssText = 'width: 600px';
  document.body.append(host);
  textRoot = createRoot(host);
};
window.showText = (text) => flushSync(() => textRoot.render(createElement(MarkdownView, { text, math: null })));
window.staticText = (text) => renderToStaticMarkup(createElement(MarkdownView, { text, math: null })).replace(/<!-- -->/g, '');

window.mountThread = async (turns) => {
  await initTexts();
  const blocks = [];
  for (let n = 0; n < turns; n += 1)
    blocks.push(
      { kind: 'user', text: 'question number ' + n, messageID: 'u' + n },
      // Answers of different lengths, so drawn turns differ from the height assumed for them.
      { kind: 'agent', markdown: ('Answer ' + n + ' goes on. ').repeat(1 + (n % 7) * 12), messageID: 'a' + n, created: 1, completed: 2 },
    );
  const host = document.createElement('div');
  host.id = 'host';
  host.style.cssText = 'height: 900px; width: 900px; overflow-y: auto';
  document.body.append(host);
  createRoot(host).render(createElement(I18nextProvider, { i18n }, createElement(Thread, { blocks, streaming: false, desktop: true, handlers: {} })));
};`,
      resolveDir: path.join(here, '../src'),
      loader: 'tsx',
    },
    bundle: true,
    format: 'esm',
    platform: 'browser',
    write: false,
    // The viewers' workers are never started by a thread; their imports get empty stand-ins.
    plugins: [
      textCatalogues,
      {
        name: 'no-workers',
        setup(b) {
          b.onResolve({ filter: /\?(worker|url)$/ }, (args) => ({ path: args.path, namespace: 'no-worker' }));
          b.onLoad({ filter: /.*/, namespace: 'no-worker' }, () => ({ contents: 'export default class {}', loader: 'js' }));
        },
      },
    ],
    jsx: 'automatic',
    loader: { '.css': 'empty', '.svg': 'dataurl', '.png': 'dataurl', '.woff2': 'dataurl', '.woff': 'dataurl', '.ttf': 'dataurl' },
    define: { 'process.env.NODE_ENV': '"production"', 'import.meta.env.DEV': 'false', 'import.meta.env.PROD': 'true' },
    logLevel: 'silent',
  });
  const code = bundle.outputFiles[0].text;
  browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'] });
  page = await browser.newPage();
  await page.route('http://thread.local/**', (route) =>
    new URL(route.request().url()).pathname === '/thread.js'
      ? route.fulfill({ contentType: 'text/javascript', body: code })
      : route.fulfill({
          contentType: 'text/html',
          body: '<!doctype html><meta charset="utf-8"><body style="margin:0"><script type="module" src="/thread.js"></script>',
        }),
  );
  await page.goto('http://thread.local/');
  await page.waitForFunction(() => typeof window.mountThread === 'function', null, { timeout: 30000 });
  await page.evaluate(() => window.mountThread(300));
  await page.waitForFunction(() => document.querySelectorAll('#host .lc-turn-slot').length === 300, null, { timeout: 30000 });
});

after(async () => {
  await browser?.close();
});

// Lets the page draw a few frames.
const frames = (n) =>
  page.evaluate(
    (count) =>
      new Promise((done) => {
        const step = (left) => (left ? requestAnimationFrame(() => step(left - 1)) : done());
        step(count);
      }),
    n,
  );

test('a long thread draws the turns coming into view and keeps the text under the reader in place', async () => {
  const drawn = () =>
    page.evaluate(() => [...document.querySelectorAll('#host .lc-turn-slot')].map((s, i) => (s.childElementCount ? i : -1)).filter((i) => i >= 0));
  await page.evaluate(() => {
    const host = document.getElementById('host');
    host.scrollTop = host.scrollHeight;
  });
  await frames(6);
  const atEnd = await drawn();
  assert.ok(atEnd.includes(299) && atEnd.length < 60, `turns drawn at the end: ${atEnd}`);

  // Upwards a little at a time: what is under the probe point moves down by the scrolled
  // distance, however the turns drawn above it differ from the height assumed for them.
  const moved = await page.evaluate(async () => {
    const host = document.getElementById('host');
    const box = host.getBoundingClientRect();
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const out = [];
    for (let k = 0; k < 40; k += 1) {
      const probe = document.elementFromPoint(box.left + 40, box.top + 300);
      const top = probe.getBoundingClientRect().top;
      host.scrollTop -= 80;
      await frame();
      await frame();
      const empty = document.elementFromPoint(box.left + 40, box.top + 450)?.matches('.lc-turn-slot:empty') ?? true;
      out.push({ shift: Math.round(probe.isConnected ? probe.getBoundingClientRect().top - top : 80), empty });
    }
    return out;
  });
  assert.deepEqual(
    moved.filter((m) => Math.abs(m.shift - 80) > 1 || m.empty),
    [],
    'the text under the reader jumped, or an empty slot stayed in view',
  );
  const later = await drawn();
  assert.ok(Math.min(...later) < Math.min(...atEnd), `no turn above was drawn: ${later}`);

  // A jump to the top draws the first turns within a few frames.
  await page.evaluate(() => {
    document.getElementById('host').scrollTop = 0;
  });
  await page.waitForFunction(() => document.getElementById('host').textContent.includes('question number 0Answer'), null, { timeout: 10000 }).catch(() => {});
  const top = await drawn();
  assert.ok(top.includes(0) && top.includes(299), `turns drawn at the top: ${top}`);
});

test('a streamed plain paragraph grows by appending to its last text node and draws what React draws', async () => {
  const r = await page.evaluate(() => {
    window.mountText();
    const host = document.getElementById('text');
    let sets = 0;
    let appends = 0;
    const mine = (node) => host.contains(node);
    for (const [proto, name] of [
      [CharacterData.prototype, 'data'],
      [Node.prototype, 'nodeValue'],
    ]) {
      const d = Object.getOwnPropertyDescriptor(proto, name);
      Object.defineProperty(proto, name, {
        ...d,
        set(v) {
          if (mine(this)) sets += 1;
          d.set.call(this, v);
        },
      });
    }
    const append = CharacterData.prototype.appendData;
    CharacterData.prototype.appendData = function (s) {
      if (mine(this)) appends += 1;
      return append.call(this, s);
    };
    const wrong = [];
    const check = (text, what) => {
      if (host.innerHTML !== window.staticText(text)) wrong.push(`${what} at ${text.length} characters`);
    };
    // An agent's notice in code marks, then plain words, past the length at which a paragraph
    // is drawn as blocks; words of every length, so deltas also end where a run is cut.
    let text = 'Model metadata for `fake-model` not found. ';
    let deltas = 0;
    while (text.length < 40000) {
      text += `w${deltas}${'x'.repeat(deltas % 17)} `;
      deltas += 1;
      window.showText(text);
      check(text, 'a delta');
    }
    const grown = { sets, appends, deltas };
    // Changes that are no appends: the last word replaced, the text cut short, a short reply.
    for (const other of [text.slice(0, -9) + 'changed', text.slice(0, 20000), text.slice(0, 700), 'plain words'])
      (window.showText(other), check(other, 'a change'));
    return { grown, wrong };
  });
  assert.deepEqual(r.wrong, [], 'the page differs from what React draws the text as');
  // The whole text of a node is set once as each run settles, not at every delta.
  assert.ok(r.grown.sets < r.grown.deltas / 10, `texts set anew: ${r.grown.sets} over ${r.grown.deltas} deltas`);
  assert.ok(r.grown.appends > r.grown.deltas / 2, `words appended: ${r.grown.appends} over ${r.grown.deltas} deltas`);
});
