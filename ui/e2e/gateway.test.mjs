// The web client through the real local gateway: the application is started with its test
// bridge, the gateway is switched on through the command the settings use, and Chromium
// loads the client from the gateway with the token handed over in the address.
// Run: xvfb-run -a npm run e2e (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openWebClient, startApp, until } from './harness.mjs';

let app;
let browser;
let gateway;
// The vendor's free model list, served from loopback as its documented API answers.
let zen;

async function ok(answer, what) {
  const value = await answer;
  assert.ok('ok' in value, `${what} failed: ${JSON.stringify(value)}`);
  return value.ok;
}

before(async () => {
  zen = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ object: 'list', data: [{ id: 'zen-one', object: 'model' }] }));
  });
  await new Promise((r) => zen.listen(0, '127.0.0.1', r));
  app = await startApp({ QUAMOR_ZEN_MODELS_URL: `http://127.0.0.1:${zen.address().port}/zen/v1/models` });
  gateway = await ok(app.invoke('set_gateway_config', { enabled: true, lan: false, mode: 'full', port: 0 }), 'set_gateway_config');
  assert.equal(gateway.running, true);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await app?.stop();
  if (zen) await new Promise((r) => zen.close(r));
});

describe('the web client through the gateway', () => {
  test('loads with #token=, keeps the token out of the address and follows a client route', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`${gateway.loopbackUrl}/#token=${gateway.token}`);
    await page.waitForFunction(() => window.__TW_WEB__ === true, null, { timeout: 20000 });
    await page.waitForFunction(() => !location.hash.includes('token'), null, { timeout: 20000 });
    assert.equal(await page.evaluate(() => localStorage.getItem('tw_gateway_token')), gateway.token);
    // The token now opens the /v1 API from the page.
    const whoami = await page.evaluate(async (token) => {
      const r = await fetch('/v1/whoami', { headers: { Authorization: `Bearer ${token}` } });
      return r.json();
    }, gateway.token);
    assert.equal(whoami.mode, 'full');

    await page.goto(`${gateway.loopbackUrl}/settings/general`);
    await page.waitForFunction(() => window.__TW_WEB__ === true, null, { timeout: 20000 });
    assert.equal(new URL(page.url()).pathname, '/settings/general');
    await context.close();
  });

  test('the built /v1 routes answer their own shapes in the assembled application', async () => {
    await ok(
      app.invoke('save_user_agent', {
        agent: { name: 'gwlab', description: 'Does lab work.', instructions: 'Work.', skills: [], mascot: { color: 'teal', accessory: 'cap' } },
        previous: null,
      }),
      'save_user_agent',
    );
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`${gateway.loopbackUrl}/`);
    const answers = await page.evaluate(async (token) => {
      const out = {};
      for (const route of ['agent-mascots', 'zen-models', 'runs', 'runs/query', 'artifacts/query', 'artifacts/base', 'projects', 'instruction-queue']) {
        const r = await fetch(`/v1/${route}`, { headers: { Authorization: `Bearer ${token}` } });
        out[route] = { status: r.status, body: await r.json() };
      }
      return out;
    }, gateway.token);
    for (const [route, answer] of Object.entries(answers)) {
      assert.equal(answer.status, 200, `${route} answered ${answer.status}: ${JSON.stringify(answer.body)}`);
    }
    assert.deepEqual(answers['agent-mascots'].body.gwlab, { color: 'teal', accessory: 'cap' });
    assert.deepEqual(answers['zen-models'].body, { models: ['zen-one'] });
    for (const route of ['runs', 'projects']) assert.ok(Array.isArray(answers[route].body), `${route} is not a list`);
    for (const route of ['runs/query', 'artifacts/query', 'instruction-queue']) {
      const body = answers[route].body;
      assert.ok(body && typeof body === 'object' && !Array.isArray(body), `${route} is not an object: ${JSON.stringify(body)}`);
    }
    assert.equal(typeof answers['artifacts/base'].body, 'string');
    await context.close();
  });

  test('opens a ticket URL without the token', async () => {
    // The library's default base workspace, prepared by initialize_library.
    writeFileSync(path.join(app.dataDir, 'library', 'gateway-e2e.txt'), 'through a ticket');
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`${gateway.loopbackUrl}/`);
    const ticket = await page.evaluate(async (token) => {
      const r = await fetch('/v1/fs/ticket?root=base&path=gateway-e2e.txt', {
        headers: { Authorization: `Bearer ${token}` },
      });
      return (await r.json()).ticket;
    }, gateway.token);
    assert.match(ticket, /^[0-9a-f]{48}$/);
    const answer = await page.goto(`${gateway.loopbackUrl}/v1/fs/read?ticket=${ticket}`);
    assert.equal(answer.status(), 200);
    assert.equal(await answer.text(), 'through a ticket');
    await context.close();
  });

  test('receives an engine event through /api/event', async () => {
    await ok(app.invoke('start_runtime', {}), 'start_runtime');
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`${gateway.loopbackUrl}/`);
    // The engine publishes its address before it serves: wait (bounded) until the gateway
    // reaches it. The gateway holds its first request until the engine answers its health
    // check; each attempt still has its own short bound and the whole wait is bounded by the
    // clock, not by a count.
    const ready = await page.evaluate(async (token) => {
      const end = Date.now() + 60000;
      while (Date.now() < end) {
        try {
          const r = await fetch('/v1/sessions', { headers: { Authorization: `Bearer ${token}` }, signal: AbortSignal.timeout(5000) });
          if (r.status === 200) return true;
        } catch {
          // This attempt got no answer in time; the next one asks again.
        }
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      return false;
    }, gateway.token);
    assert.ok(ready, 'the engine did not answer through the gateway within 60 s');
    const first = await page.evaluate(async (token) => {
      const controller = new AbortController();
      const timer = setTimeout(() => controller.abort(), 20000);
      const r = await fetch('/api/event', { headers: { Authorization: `Bearer ${token}` }, signal: controller.signal });
      const reader = r.body.getReader();
      let text = '';
      while (!text.includes('\n\n')) {
        const { value, done } = await reader.read();
        if (done) break;
        text += new TextDecoder().decode(value);
      }
      clearTimeout(timer);
      controller.abort();
      return { status: r.status, type: r.headers.get('content-type'), text };
    }, gateway.token);
    assert.equal(first.status, 200, first.text);
    assert.equal(first.type, 'text/event-stream');
    assert.match(first.text, /^data: /m, 'no event arrived from the engine within 20 s');
    await context.close();
  });

  test('the Files screen lists, expands and searches the base folder through /v1', async () => {
    const base = await app.baseWorkspace();
    mkdirSync(path.join(base, 'gw-folder'), { recursive: true });
    writeFileSync(path.join(base, 'gw-folder', 'inner-gw.csv'), 'a,b\n1,2\n');
    writeFileSync(path.join(base, 'gw-result.txt'), 'version two');
    // A recorded version makes the file a saved result of the base workspace.
    await ok(
      app.invoke('record_provenance', {
        path: 'gw-result.txt',
        tool: 'write',
        content: 'version two',
        diff: null,
        log: 'write',
        sessionId: null,
        model: null,
        directory: base,
      }),
      'record_provenance',
    );
    const { context, page, calls } = await openWebClient(browser, gateway);
    await page.goto(`${gateway.loopbackUrl}/files`);
    const screen = page.locator('[data-screen="files"]');
    await screen.waitFor({ timeout: 20000 });
    await screen.getByRole('button', { name: /gw-result\.txt/ }).waitFor({ timeout: 20000 });
    await screen.getByRole('button', { name: /gw-folder/ }).click();
    await screen.getByRole('button', { name: /inner-gw\.csv/ }).waitFor({ timeout: 20000 });
    // The "All files" title names the base folder, read from /v1/artifacts/base.
    assert.equal(await screen.getByRole('button', { name: 'All files' }).getAttribute('title'), base);

    await screen.getByRole('searchbox').fill('gw-result');
    const result = screen.locator('.fb-result', { hasText: 'gw-result.txt' });
    await result.waitFor({ timeout: 20000 });
    await screen.getByRole('button', { name: 'Versions' }).click();
    await screen.getByRole('button', { name: 'Compare with current' }).click();
    await screen.getByText('Identical to current file').waitFor({ timeout: 20000 });
    const used = calls().map((u) => new URL(u).pathname);
    for (const route of ['/v1/fs/list', '/v1/artifacts/base', '/v1/artifacts/query', '/v1/artifacts/versions', '/v1/artifacts/compare']) {
      assert.ok(used.includes(route), `the web client never asked ${route} (asked: ${[...new Set(used)].join(', ')})`);
    }
    await context.close();
  });
});
