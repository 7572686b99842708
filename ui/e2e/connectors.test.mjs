// The connectors end to end: Chromium against the real application, the engine it starts,
// the shared fake cloud over TLS and a Secret Service of its own. The composer's connectors
// list reads the engine configuration, the connected-services status through
// `quamor_connectors` and Google through `google_status`, all answered by the real commands;
// the web client's POST /v1/connectors reaches the same settings through the real gateway.
// The last case has the real engine call the connected-services tool server it started.
// Run: xvfb-run -a node --test --test-concurrency=1 e2e/connectors.test.mjs (VEXA_BIN and
// UI_DIST name the build).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { startCloudRig } from './cloud-helpers.mjs';
import { startApp, until } from './harness.mjs';
import { readDebugLog } from './window-helpers.mjs';
import { TURN_MS, composer, draftPage, explained, pane, send } from './pane.mjs';

let rig;
let secrets;
let cloud;
let modelServer;
let modelRequests;
// The engine's tool-server status of the conversation's folder, set by the case that restarts the engine.
let connected;
let app;
let server;
let browser;
let opener;

before(async () => {
  rig = await startCloudRig({ opener: true, model: true });
  ({ secrets, cloud, opener, app, server, browser } = rig);
  modelServer = rig.model.child;
  modelRequests = rig.model.requests;
});

after(() => rig?.stop());

const here = path.dirname(fileURLToPath(import.meta.url));
// The entry the application keeps its Google sign-in under (core/connectors/google_auth.hpp).
const GOOGLE_ENTRY = ['dev.quamor.workbench.google', 'default'];
const entry = {
  set: (text) => execFileSync('python3', [path.join(here, 'secret_entry.py'), 'set', ...GOOGLE_ENTRY, text], { env: { ...process.env, ...secrets.env } }),
  get: () =>
    JSON.parse(execFileSync('python3', [path.join(here, 'secret_entry.py'), 'get', ...GOOGLE_ENTRY], { env: { ...process.env, ...secrets.env } }).toString())
      .value,
};

// A proxy that records the hosts a client asks to tunnel to and refuses every tunnel: the
// revocation's attempt is seen without anything leaving the machine.
async function refusingProxy() {
  const tunnels = [];
  const proxy = http.createServer((req, res) => res.writeHead(403).end());
  proxy.on('connect', (req, socket) => {
    tunnels.push(req.url);
    socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
  });
  await new Promise((r) => proxy.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${proxy.address().port}`, tunnels, close: () => new Promise((r) => proxy.close(r)) };
}

const BUTTON = 'Ask the agent to use a connector';

// Signs the application in through the device commands the sign-in gate uses, the fake
// approving the code, with the cloud switched on.
async function signIn() {
  await app.answer('quamor_set_cloud_enabled', { enabled: true });
  const started = await app.answer('quamor_device_start');
  await cloud.control('POST', '/device', {
    action: 'approve',
    device_code: started.device_code,
    device: { lab_name: 'Fake Lab Connectors', role: 'leader', user_id: 'user-c', lab_id: 'lab-c' },
  });
  await until(
    async () => (await app.answer('quamor_device_poll', { deviceCode: started.device_code })) === 'granted',
    'The device poll never answered "granted" after the fake approved the code.',
    30000,
  );
  assert.equal((await app.answer('quamor_status')).signedIn, true);
}

// Opens the composer's connectors list on a fresh draft page and waits until it has read
// its sources: either options, the empty sentence or a note.
async function openList() {
  const opened = await draftPage(browser, server);
  const { page } = opened;
  await pane(page).getByRole('button', { name: BUTTON }).click();
  const list = pane(page).getByRole('dialog', { name: BUTTON });
  await list.getByText('Pick the connectors the agent should use for this message.').waitFor({ timeout: 5000 });
  await until(
    async () => (await list.getByRole('option').count()) > 0 || (await list.getByRole('note').count()) > 0,
    'The connectors list never showed a connector or a note.',
    30000,
  ).catch(async (error) => {
    throw new Error(`${error.message} It read: ${await list.innerText()}`);
  });
  const calls = await page.evaluate(() => window.__vexaCalls.map((c) => c.cmd));
  return { ...opened, list, calls };
}

const options = (list) => list.getByRole('option').allInnerTexts();
const settingsRequests = async () => (await cloud.requests()).filter((r) => r.method === 'POST' && r.target === '/api/desktop/lab/composio');

describe('connectors', () => {
  test('the composer lists no connected services while the beta is off, with its sentence, and Google stays out while it is not configured', async () => {
    const { context, list, calls, errors } = await openList();
    assert.ok(calls.includes('quamor_connectors'), `the list never asked quamor_connectors (calls: ${calls.join(', ')})`);
    assert.ok(calls.includes('google_status'), `the list never asked google_status (calls: ${calls.join(', ')})`);
    assert.equal(await list.getByRole('note').innerText(), 'Enable connected services in Beta features.');
    assert.deepEqual(await options(list), []);
    assert.deepEqual(await app.answer('google_status'), { configured: false, email: null });
    // Nothing went to the cloud while the beta was off.
    assert.deepEqual(await settingsRequests(), []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('signed in with the beta on, the composer lists the fake cloud connections and a pick names one in the message', async () => {
    await signIn();
    assert.deepEqual(await app.answer('quamor_connectors', { body: { action: 'beta', enabled: true } }), { enabled: true });
    const { page, context, list, errors } = await openList();
    await until(async () => (await options(list)).length === 2, 'The list never showed the two connected services.', 15000);
    assert.deepEqual(await options(list), ['notion', 'googledrive']);
    assert.equal(await list.getByRole('note').count(), 0, 'a status that answered leaves no note');

    await list.getByRole('option', { name: 'notion' }).click();
    assert.equal(await composer(page).inputValue(), '@notion ');
    assert.equal(await list.getByRole('option', { name: '✓ notion' }).getAttribute('aria-selected'), 'true');
    await page.screenshot({ path: `${process.env.WINDOW_SHOT_DIR ?? '/tmp'}/connectors-list.png` });

    // The status the list showed came from the cloud, asked with the device's token.
    const asked = await settingsRequests();
    assert.ok(
      asked.some((r) => JSON.parse(r.body).action === 'status' && !r.rejected),
      `the fake cloud saw no accepted status request: ${JSON.stringify(asked)}`,
    );
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the Google commands of the real executable with a Secret Service: not configured, connect refused without a browser, disconnect without an entry', async () => {
    assert.deepEqual(await app.answer('google_status'), { configured: false, email: null });
    const connect = await app.invoke('google_connect');
    assert.ok('error' in connect, `google_connect answered ${JSON.stringify(connect)}`);
    assert.match(JSON.stringify(connect.error), /Google import is not available in this build of Quamor\./);
    assert.deepEqual(opener.opened(), [], 'no browser was opened for a sign-in that cannot happen');
    // Nothing is stored, so nothing is revoked: the disconnect succeeds and stays local.
    const disconnect = await app.invoke('google_disconnect');
    assert.deepEqual(disconnect, { ok: null });
    assert.deepEqual(await app.answer('google_status'), { configured: false, email: null });
  });

  test('google_disconnect of the real executable against the Secret Service: nothing sent without a readable entry, a revocation tried for a saved one, the entry gone either way', async () => {
    const proxy = await refusingProxy();
    // Its own application, whose outside requests go through the refusing proxy.
    const google = await startApp({
      ...secrets.env,
      https_proxy: proxy.url,
      HTTPS_PROXY: proxy.url,
      no_proxy: '127.0.0.1,localhost',
      NO_PROXY: '127.0.0.1,localhost',
    });
    try {
      assert.equal(entry.get(), null);
      assert.deepEqual(await google.invoke('google_disconnect'), { ok: null });
      assert.deepEqual(proxy.tunnels, [], 'no entry: nothing is sent');

      entry.set('{broken');
      // Status and connect leave the entry alone.
      assert.deepEqual(await google.answer('google_status'), { configured: false, email: null });
      assert.ok('error' in (await google.invoke('google_connect')));
      assert.equal(entry.get(), '{broken');
      assert.deepEqual(await google.invoke('google_disconnect'), { ok: null });
      assert.equal(entry.get(), null, 'an unreadable entry is deleted');
      assert.deepEqual(proxy.tunnels, [], 'an unreadable entry sends nothing');

      entry.set(JSON.stringify({ refreshToken: 'refresh e2e', email: 'someone@example.invalid' }));
      // Google cannot be reached (the proxy refuses the tunnel): the entry goes all the same.
      assert.deepEqual(await google.invoke('google_disconnect'), { ok: null });
      assert.deepEqual(proxy.tunnels, ['oauth2.googleapis.com:443'], 'the saved sign-in is revoked at Google');
      assert.equal(entry.get(), null, 'the saved entry is deleted');
    } finally {
      await google.stop();
      await proxy.close();
    }
  });

  test("the gateway's POST /v1/connectors answers the settings from a web client page", async () => {
    const gateway = await app.answer('set_gateway_config', { enabled: true, lan: false, mode: 'full', port: 0 });
    assert.equal(gateway.running, true);
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`${gateway.loopbackUrl}/#token=${gateway.token}`);
    await page.waitForFunction(() => window.__TW_WEB__ === true, null, { timeout: 20000 });
    const post = (body, token) =>
      page.evaluate(
        async ({ body, token }) => {
          const r = await fetch('/v1/connectors', {
            method: 'POST',
            headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
            body,
          });
          return { status: r.status, body: await r.json().catch(() => null) };
        },
        { body, token },
      );
    const before = (await settingsRequests()).length;
    assert.deepEqual(await post(JSON.stringify({ action: 'beta' }), gateway.token), { status: 200, body: { enabled: true } });
    assert.deepEqual(await post(JSON.stringify({ action: 'status' }), gateway.token), {
      status: 200,
      body: { connections: ['notion', 'googledrive'] },
    });
    assert.equal((await settingsRequests()).length, before + 1, 'only the status went to the cloud');
    // An unknown action and a body that is not JSON are refused by the settings
    // themselves, before the cloud, with their status and sentence.
    const unknown = { message: 'Unknown connector action.', code: 'invalid_action', status: 400 };
    assert.deepEqual(await post(JSON.stringify({ action: 'drop-everything' }), gateway.token), { status: 400, body: unknown });
    assert.deepEqual(await post('{not json', gateway.token), { status: 400, body: unknown });
    assert.equal((await settingsRequests()).length, before + 1);
    // A refusal of the cloud comes back with its own status and code.
    await cloud.control('POST', '/module/composio_next', {
      answers: [{ status: 409, body: { error: { code: 'notion_not_connected', message: 'Connect Notion first.' } } }],
    });
    const refusedByCloud = await post(JSON.stringify({ action: 'notionWorkspaces' }), gateway.token);
    assert.equal(refusedByCloud.status, 409, JSON.stringify(refusedByCloud));
    assert.equal(refusedByCloud.body.code, 'notion_not_connected', JSON.stringify(refusedByCloud));
    assert.equal((await settingsRequests()).length, before + 2);
    // Without the gateway's token nothing reaches the settings.
    assert.equal((await post(JSON.stringify({ action: 'status' }), null)).status, 401);
    assert.equal((await settingsRequests()).length, before + 2);
    await context.close();
  });

  test('the real engine starts --composio-mcp from the entry its start writes and connects it', async () => {
    assert.deepEqual(await app.answer('quamor_connectors', { body: { action: 'beta', enabled: true } }), { enabled: true });
    // A catalog that offers connected services: the next engine start writes the entry.
    await cloud.control('POST', '/module/lab_catalog', {
      body: { data: [{ id: 'm-one', quamor: { upstream: 'm-one', name: 'One', default: true } }] },
      composio: true,
    });
    // A restart of a healthy engine is declined, so it is stopped and started again.
    await app.answer('stop_runtime');
    await app.answer('start_runtime');
    const entry = (await app.answer('read_opencode_config')).mcp?.['quamor-composio'];
    assert.ok(entry, 'the engine start wrote no connected-services entry');
    assert.equal(entry.type, 'local');
    assert.deepEqual(entry.command.slice(1), ['--composio-mcp']);
    assert.equal(path.basename(entry.command[0]), 'vexa-workbench');
    assert.match(entry.environment.QUAMOR_SERVER_URL, /^http:\/\/127\.0\.0\.1:\d+$/);

    // The engine connects a folder's tool servers when the folder is first used; the
    // conversation's folder is asked until its connected-services server is connected. The
    // root /mcp route takes the folder as `directory`: it ignores `location[directory]` and
    // answers for the folder the engine started in.
    const base = await app.answer('start_runtime');
    const auth = `Basic ${Buffer.from(`opencode:${await app.answer('runtime_password')}`).toString('base64')}`;
    const folder = await app.answer('workspace_base');
    const servers = () =>
      fetch(`${base}/mcp?directory=${encodeURIComponent(folder)}`, { headers: { Authorization: auth }, signal: AbortSignal.timeout(10000) })
        .then((r) => r.json())
        .catch(() => ({}));
    await until(
      async () => (await servers())['quamor-composio']?.status === 'connected',
      "The engine never connected the connected-services server in the conversation's folder.",
      TURN_MS,
    );
    connected = { servers };
  });

  // The engine's own model is the fake cloud's scripted one (through the relay), so a
  // "CALL:" prompt makes the real engine call the connected-services tool it started: the
  // interface sends its turns through the engine's root family, whose turns are offered
  // the configured tool servers' tools.
  test('a connected-services call of the real engine reaches the cloud through the relay, and is refused once the beta is off', async () => {
    const { servers } = connected;
    const toolRequests = async () => (await cloud.requests()).filter((r) => r.method === 'POST' && r.target === '/api/desktop/lab/composio/agent');
    // The tool's result as the engine handed it back to the model, in a later model request.
    const toolResult = async (sentence) =>
      until(
        async () =>
          (await cloud.requests())
            .filter((r) => r.target === '/api/llm/v1/chat/completions')
            .map((r) => JSON.parse(r.body))
            .flatMap((body) => body.messages ?? [])
            .filter((m) => m.role === 'tool')
            .map((m) => (typeof m.content === 'string' ? m.content : JSON.stringify(m.content)))
            .find((text) => text.includes(sentence)),
        `The model never received a tool result holding ${JSON.stringify(sentence)}.`,
        TURN_MS,
      ).catch(async (error) => {
        const seen = (await cloud.requests()).map((r) => `${r.method} ${r.target}`).filter((t) => !t.includes('/requests'));
        const chats = (await cloud.requests())
          .filter((r) => r.target === '/api/llm/v1/chat/completions')
          .map((r) => JSON.parse(r.body))
          .map((b) => ({
            tools: (b.tools ?? []).map((t) => t.function?.name).filter((n) => !/^(bash|read|write|edit|glob|grep|list|todo)/.test(n)),
            last: JSON.stringify(b.messages?.at(-1)).slice(0, 300),
          }));
        throw new Error(
          `${error.message} The engine's servers: ${JSON.stringify(await servers())}. The cloud saw: ${seen.slice(-30).join(', ')}; its model requests: ${JSON.stringify(chats)}; the loopback model saw: ${JSON.stringify(modelRequests().slice(-5))}`,
        );
      });

    const { page, context } = await draftPage(browser, server);
    // A turn sent before the engine opened the new conversation folder's root stream (it
    // prepares the folder first) goes on the `/api` road, which offers no tool server's
    // tools: the conversation's first turn is a plain one, and the call waits for the
    // page's root stream.
    const rootOpened = () =>
      readDebugLog(app)
        .split('\n')
        .filter((line) => line.endsWith('root stream open')).length;
    const opened = rootOpened();
    await send(page, 'SAY:ready');
    await explained(page, pane(page).getByText('ready', { exact: true }), TURN_MS);
    await until(() => rootOpened() > opened, "The page's engine client never opened its root stream.", TURN_MS);
    const before = (await toolRequests()).length;
    await send(page, 'CALL:quamor-composio_list_connections {}');
    await toolResult('"ok"');
    const forwarded = (await toolRequests()).slice(before);
    assert.deepEqual(
      forwarded.map((r) => [JSON.parse(r.body), !!r.rejected]),
      [[{ action: 'status' }, false]],
      'the call reached the cloud once, as the status action, with the device token',
    );
    await explained(page, pane(page).getByText('The work is finished.'), TURN_MS);

    // The beta switched off while the engine runs: its server stays, the relay refuses.
    assert.deepEqual(await app.answer('quamor_connectors', { body: { action: 'beta', enabled: false } }), { enabled: false });
    await send(page, 'CALL:quamor-composio_find_tools {"provider":"notion"}');
    await toolResult('Connect the account in Quamor Settings \u2192 Connectors, then try again.');
    assert.equal((await toolRequests()).length, before + 1, 'nothing more reached the cloud with the beta off');
    await context.close();
  });
});
