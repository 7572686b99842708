// A hostile agent reply rendered by the markdown renderer in Chromium against the real
// backend: nothing in it runs, no command is called, and its links do not navigate. The
// reply is rendered on the harness-only fixture page through the same component the
// conversation thread uses.
// Run: xvfb-run -a npm run e2e (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { builtInterface, launchBrowser, openPage, startApp, startServer } from './harness.mjs';

let app;
let server;
let browser;

before(async () => {
  const dist = builtInterface();
  app = await startApp();
  server = await startServer(dist, app);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
  await app?.stop();
});

const svg = Buffer.from(
  '<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" onload="window.__pwned=\'svg-onload\'">' +
    '<script>window.__pwned="svg-script"</script><circle cx="10" cy="10" r="8"/></svg>',
).toString('base64');

const HOSTILE = [
  'Here is the analysis.',
  '',
  '<script>window.__pwned = "script"</script>',
  '',
  '<img src="nope.png" onerror="window.__pwned = \'img\'">',
  '',
  '<iframe src="javascript:window.parent.__pwned=\'iframe\'"></iframe>',
  '',
  '[Open the results](javascript:window.__pwned="link")',
  '',
  'Formula: $\\href{javascript:window.__pwned="math"}{click me}$ and $x^2$.',
  '',
  `![figure](data:image/svg+xml;base64,${svg})`,
  '',
  '[Web page](https://example.org/paper)',
].join('\n');

describe('hostile reply', () => {
  test('renders inertly: no script runs, no command is called, links do not navigate', async () => {
    const { page, context, errors } = await openFixturePage(HOSTILE);
    const root = page.getByTestId('markdown-fixture');
    await root
      .locator('.katex')
      .first()
      .waitFor({ timeout: 20000 })
      .catch(() => {
        throw new Error('The fixture page never rendered the reply with its math.');
      });
    const figure = root.locator('img[src^="data:image/svg+xml"]');
    await figure.waitFor({ timeout: 10000 });
    await page.waitForFunction((el) => el.complete, await figure.elementHandle(), { timeout: 10000 });

    // Nothing of the reply became live markup.
    const counts = await root.evaluate((el) => ({
      scripts: el.querySelectorAll('script').length,
      frames: el.querySelectorAll('iframe, object, embed').length,
      handlers: [...el.querySelectorAll('*')].filter((n) => [...n.attributes].some((a) => /^on/i.test(a.name))).length,
      scriptLinks: el.querySelectorAll('a[href^="javascript" i], [href*="javascript:" i]').length,
      inlineSvgs: [...el.querySelectorAll('svg')].filter((s) => !s.closest('.katex')).length,
    }));
    assert.deepEqual(counts, { scripts: 0, frames: 0, handlers: 0, scriptLinks: 0, inlineSvgs: 0 });
    // The raw elements are still visible to the reader, as text.
    assert.match(await root.innerText(), /<script>window.__pwned = "script"<\/script>/);

    const before = await page.evaluate(() => window.__vexaCalls.length);
    const address = page.url();
    await root.getByText('Open the results').click();
    await root.locator('.katex').first().click();
    // A web link is the only thing that leaves the page, through the backend.
    await root.getByText('Web page').click();
    await page.waitForFunction(() => window.__vexaCalls.some((c) => c.cmd === 'open_url'), null, { timeout: 5000 });
    // The engine connection starts in the background of every page, so its calls are
    // left aside: nothing the reply carries reaches a command, and only the web link
    // reaches the system browser.
    const calls = await page.evaluate((n) => window.__vexaCalls.slice(n), before);
    assert.deepEqual(
      calls.filter((c) => /pwned|javascript/i.test(JSON.stringify(c.args ?? {}))),
      [],
    );
    assert.deepEqual(
      calls.filter((c) => /^(open_url|open_path|reveal_path)$/.test(c.cmd)).map((c) => [c.cmd, c.args]),
      [['open_url', { url: 'https://example.org/paper' }]],
    );
    assert.equal(page.url(), address);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

// The harness opens a fresh browser context per page; this one is marked (and handed the
// reply) before any script of the interface runs, which registers the fixture route.
async function openFixturePage(reply) {
  const original = browser.newContext.bind(browser);
  browser.newContext = async (...args) => {
    const context = await original(...args);
    await context.addInitScript((text) => {
      window.__VEXA_E2E__ = true;
      window.__VEXA_E2E_MARKDOWN__ = text;
    }, reply);
    return context;
  };
  try {
    return await openPage(browser, server, { path: '/__e2e/markdown', overrides: { open_url: { ok: null } } });
  } finally {
    browser.newContext = original;
  }
}
