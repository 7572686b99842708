// The web client through the real local gateway: the application is started with its test
// bridge, the gateway is switched on through the command the settings use, and Chromium
// loads the client from the gateway with the token handed over in the address.
// Run: xvfb-run -a npm run e2e (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, startApp } from './harness.mjs';

let app;
let browser;
let gateway;

async function ok(answer, what) {
  const value = await answer;
  assert.ok('ok' in value, `${what} failed: ${JSON.stringify(value)}`);
  return value.ok;
}

before(async () => {
  app = await startApp();
  await ok(app.invoke('initialize_library', {}), 'initialize_library');
  gateway = await ok(
    app.invoke('set_gateway_config', { enabled: true, lan: false, mode: 'full', port: 0 }),
    'set_gateway_config',
  );
  assert.equal(gateway.running, true);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await app?.stop();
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
    // The engine publishes its address before it accepts connections: wait (bounded) until
    // the gateway reaches it.
    const ready = await page.evaluate(async (token) => {
      for (let i = 0; i < 600; i++) {
        const r = await fetch('/v1/sessions', { headers: { Authorization: `Bearer ${token}` } });
        if (r.status === 200) return true;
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
});
