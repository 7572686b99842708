// End-to-end harness: the real vexa-workbench with its loopback test bridge, a small
// static server for the built interface that forwards the page's command calls and
// event stream to that bridge, and Debian's Chromium driven by playwright-core.
//
// Environment: VEXA_BIN (the executable; default build/dev/bin/vexa-workbench),
// UI_DIST (the built interface; built into a temporary folder when absent),
// CHROMIUM (default /usr/bin/chromium). The application needs a display (xvfb-run).
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { createReadStream, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { answerFault, callFault, shapeFault } from '../src/bridge/contractCheck.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, '..');
const repo = path.resolve(uiDir, '..');
const MODEL_SERVER = path.join(repo, 'tests/acp/fake_model_server.py');

// Polls `check` until it returns a truthy value, failing with `sentence` after `ms` (a
// function is asked for the sentence then, so it can quote what the wait saw last).
export async function until(check, sentence, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(typeof sentence === 'function' ? sentence() : sentence);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// One request to the engine the application runs now, answered as JSON: its address is asked
// of the backend on every try (a start while one runs answers that one), and a refused or
// timed-out request is asked again, at most `ms`. `route` may carry its own query keys.
export async function engineJson(app, route, directory, { method = 'GET', body, ms = 120000 } = {}) {
  const password = await app.answer('runtime_password', {});
  let last = null;
  return until(
    async () => {
      const url = await app.answer('start_runtime', {});
      const answer = await fetch(`${url}${route}${route.includes('?') ? '&' : '?'}directory=${encodeURIComponent(directory)}`, {
        method,
        headers: { Authorization: `Basic ${Buffer.from(`opencode:${password}`).toString('base64')}`, 'Content-Type': 'application/json' },
        ...(body === undefined ? {} : { body }),
        signal: AbortSignal.timeout(15000),
      }).catch((error) => ({ error }));
      if (!answer.ok) {
        last = answer.error ? String(answer.error) : `HTTP ${answer.status}`;
        return null;
      }
      return answer.json();
    },
    `the engine never answered ${method} ${route}`,
    ms,
  ).catch((error) => assert.fail(`${error.message} (${last})`));
}

// A conversation's turns as the engine keeps them, from both of its families: `/api`
// turns and the root family's (where the interface's turns run), each as
// { type: 'user' | 'assistant', text, agent }, oldest first.
export async function engineTurns(app, id, directory) {
  const api = await engineJson(app, `/api/session/${encodeURIComponent(id)}/message?limit=200&order=asc`, directory);
  const root = await engineJson(app, `/session/${encodeURIComponent(id)}/message`, directory);
  const turns = (api.data ?? []).filter((m) => m.type === 'user' || m.type === 'assistant').map((m) => ({ ...m, created: m.time?.created ?? 0 }));
  for (const row of Array.isArray(root) ? root : []) {
    const info = row.info ?? {};
    if (info.role !== 'user' && info.role !== 'assistant') continue;
    const text = (row.parts ?? [])
      .filter((p) => p.type === 'text' && p.synthetic !== true)
      .map((p) => p.text ?? '')
      .join('');
    turns.push({ id: info.id, type: info.role, text, agent: info.agent, created: info.time?.created ?? 0 });
  }
  return turns.sort((a, b) => a.created - b.created);
}

export function builtInterface() {
  if (process.env.UI_DIST) return path.resolve(process.env.UI_DIST);
  const out = mkdtempSync(path.join(tmpdir(), 'ui-dist-'));
  execFileSync('npm', ['run', 'build', '--silent', '--', '--outDir', out], { cwd: uiDir, stdio: 'inherit' });
  return out;
}

const STDERR_TAIL = 12000;

// What a failing wait adds to its error: each note is a function answering a text (or
// nothing) about the peers of the test, such as what the model server was asked.
export const failureNotes = new Set();

export async function failureReport() {
  const parts = [];
  for (const note of failureNotes) {
    try {
      const text = await note();
      if (text) parts.push(text);
    } catch (error) {
      parts.push(`(a failure note failed: ${error.message})`);
    }
  }
  return parts.join('\n');
}

// `options.bin` starts another copy of the executable (one with its own sidecars beside it).
export async function startApp(extraEnv = {}, options = {}) {
  const bin = options.bin ?? process.env.VEXA_BIN ?? path.join(repo, 'build/dev/bin/vexa-workbench');
  if (!existsSync(bin)) throw new Error(`The executable ${bin} does not exist; set VEXA_BIN.`);
  const root = mkdtempSync(path.join(tmpdir(), 'ui-e2e-home-'));
  const env = { ...process.env };
  for (const d of ['home', 'data', 'config', 'cache', 'runtime']) mkdirSync(path.join(root, d), { mode: 0o700 });
  const token = randomBytes(16).toString('hex');
  Object.assign(env, {
    HOME: `${root}/home`,
    XDG_DATA_HOME: `${root}/data`,
    XDG_CONFIG_HOME: `${root}/config`,
    XDG_CACHE_HOME: `${root}/cache`,
    XDG_RUNTIME_DIR: `${root}/runtime`,
    VEXA_TEST_BRIDGE: '0',
    VEXA_TEST_BRIDGE_TOKEN: token,
    ...extraEnv,
  });
  const child = spawn(bin, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  // The last lines the application wrote, for a failing wait to quote.
  let tail = '';
  child.stderr.on('data', (chunk) => {
    tail = (tail + chunk).slice(-STDERR_TAIL);
  });
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no test bridge within 30 s:\n${stderr}`)), 30000);
    child.stderr.on('data', (chunk) => {
      if (stderr.length > STDERR_TAIL) return;
      stderr += chunk;
      const m = /test bridge listening on 127\.0\.0\.1:(\d+)/.exec(stderr);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    child.on('exit', (code) => reject(new Error(`the application ended (${code}):\n${stderr}`)));
  });
  const app = {
    pid: child.pid,
    port,
    token,
    root,
    dataDir: path.join(root, 'data', 'dev.quamor.workbench'),
    stderrTail: () => tail,
    async invoke(cmd, args = {}, window = 'main') {
      const response = await fetch(`http://127.0.0.1:${port}/invoke`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify({ cmd, args, window }),
      });
      return response.json();
    },
    // Runs `script` as the body of an async function in the page of the window `label`
    // and answers its result; a failed script fails the test with the reason.
    async evaluate(script, label = 'main') {
      const response = await fetch(`http://127.0.0.1:${port}/eval`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify({ script, window: label }),
      });
      const answer = await response.json();
      if (!('ok' in answer)) throw new Error(`the script failed in ${label}: ${JSON.stringify(answer.error)}`);
      return answer.ok;
    },
    // The base workspace, known once the application has set up its library.
    baseWorkspace() {
      return until(
        async () => {
          const reply = await app.invoke('workspace_base');
          return typeof reply.ok === 'string' && path.isAbsolute(reply.ok) ? reply.ok : null;
        },
        'the application never named its base workspace',
        30000,
      );
    },
    // The value a command answers; a refusal fails the test with the command's name.
    async answer(cmd, args = {}) {
      const reply = await app.invoke(cmd, args);
      if (!('ok' in reply)) throw new Error(`${cmd} failed: ${JSON.stringify(reply.error)}`);
      return reply.ok;
    },
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await new Promise((resolve) => child.once('exit', resolve));
      }
      // The window's web processes outlive the application briefly and may still write
      // their shader cache (more so when the window was still starting); the removal is
      // tried again for up to 15 s before it fails.
      for (let attempt = 0; ; attempt += 1) {
        try {
          rmSync(root, { recursive: true, force: true });
          break;
        } catch (error) {
          if (attempt >= 150) throw error;
          await new Promise((r) => setTimeout(r, 100));
        }
      }
    },
  };
  // Wait until the setup hook has run and commands are answered.
  let answering = false;
  for (let i = 0; i < 300 && !answering; i++) {
    try {
      answering = 'ok' in (await app.invoke('log_debug', { message: 'ui e2e ready' }));
    } catch {
      // not yet
    }
    if (!answering) await new Promise((r) => setTimeout(r, 100));
  }
  if (!answering) throw new Error('the application never answered');
  // The window's interface prepares the library first thing, and while a first preparation
  // runs every other command is refused. It is done here, as the interface does it, before
  // a test sends commands of its own: a window that starts late then finds the library
  // prepared and holds nothing.
  let last = null;
  for (const end = Date.now() + 60000; Date.now() < end;) {
    last = await app.invoke('initialize_library', {}).catch((error) => ({ error: error.message }));
    if ('ok' in last) return app;
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`The library was not prepared within 60 s; initialize_library last answered ${JSON.stringify(last?.error)}.`);
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.svg': 'image/svg+xml',
};

// Serves the built files (unknown paths get the entry document, as the shell does) and
// forwards /__test/invoke and /__test/events to the application's test bridge.
export async function startServer(given, app) {
  // A folder named with ".." in it would fail the containment check below, which compares
  // against normalized paths, and every file would be answered with the index page.
  const dist = path.resolve(given);
  let selfOrigin = '';
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/__test/invoke' && req.method === 'POST') {
      // Like the shell's bridge, which only the application's own top-level document
      // gets, the forward answers only this server's own pages: a framed preview (an
      // opaque origin) or another local server must not reach the backend through it.
      const origin = req.headers.origin;
      const site = req.headers['sec-fetch-site'];
      if ((origin !== undefined && origin !== selfOrigin) || (site !== undefined && site !== 'same-origin')) {
        res.writeHead(403, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ error: 'The test bridge answers only the application page.' }));
        return;
      }
      // The chunks are joined as bytes before decoding: a character split across two
      // chunks would otherwise turn into two replacement characters.
      const chunks = [];
      for await (const chunk of req) chunks.push(chunk);
      const { cmd, args } = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      const answer = await app.invoke(cmd, args ?? {});
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(answer));
      return;
    }
    if (url.pathname === '/__test/events') {
      const upstream = http.request({
        host: '127.0.0.1',
        port: app.port,
        path: '/events?window=main',
        headers: { Authorization: `Bearer ${app.token}` },
      });
      upstream.on('response', (up) => {
        res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
        up.pipe(res);
      });
      upstream.on('error', () => res.end());
      req.on('close', () => upstream.destroy());
      upstream.end();
      return;
    }
    let file = path.join(dist, path.normalize(url.pathname).replace(/^(\.\.[/\\])+/, ''));
    if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = path.join(dist, 'index.html');
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  selfOrigin = `http://127.0.0.1:${server.address().port}`;
  return { url: selfOrigin, close: () => new Promise((r) => server.close(r)) };
}

// The page-side stand-in for the window shell's bridge: the same object shape, with
// command calls and events carried over the static server to the real backend.
// `window.__vexaOverrides[cmd]` (set by a test) answers a command locally instead:
// {error} rejects with that value once, {ok} resolves with it, {args} sends the real command
// these arguments instead. Such a call, and an {ok}
// answer, are checked against the command table's contract (src/bridge/commandContract.json):
// a fault rejects the call and is reported to `window.__vexaContractFault`, which openPage
// binds so that closing the test's context fails.
const CONTRACT = JSON.parse(readFileSync(path.join(here, '../src/bridge/commandContract.json'), 'utf8'));
export const BRIDGE_STUB = `
(() => {
  // Like the shell's bridge, only the top-level document gets the object.
  if (window.top !== window) return;
  const CONTRACT = ${JSON.stringify(CONTRACT)};
  ${shapeFault.toString()}
  ${callFault.toString()}
  ${answerFault.toString()}
  function contractFault(fault) {
    if (!fault) return;
    if (typeof window.__vexaContractFault === 'function') window.__vexaContractFault(fault);
    throw fault;
  }
  const listeners = new Map();
  let nextId = 1;
  const channels = new Map();
  window.__vexaOverrides = window.__vexaOverrides || {};
  window.__vexaCalls = [];
  async function invoke(cmd, args) {
    const call = { cmd, args, at: Math.round(performance.now()) };
    window.__vexaCalls.push(call);
    try {
      return await answered(cmd, args);
    } finally {
      // When the backend answered: a failing wait names the calls still on their way.
      call.done = Math.round(performance.now());
    }
  }
  async function answered(cmd, args) {
    const o = window.__vexaOverrides[cmd];
    if (o) {
      if (o.once) delete window.__vexaOverrides[cmd];
      // The interface's own call is checked; arguments a test puts in its place go on to
      // the real command, which answers them itself.
      contractFault(callFault(CONTRACT, cmd, args));
      if ('args' in o) args = o.args;
      else if ('error' in o) throw o.error;
      else {
        contractFault(answerFault(CONTRACT, cmd, o.ok));
        return o.ok;
      }
    }
    const r = await fetch('/__test/invoke', { method: 'POST', body: JSON.stringify({ cmd, args: args ?? {} }) });
    const answer = await r.json();
    if ('ok' in answer) return answer.ok;
    throw answer.error;
  }
  // Events reach the page as the window's bridge hands them over: what arrived together is
  // one batch, handed out in order, each event in a microtask of its own, for at most 8 ms of
  // a task before the rest waits for the next frame; the stream is read on once the batch is
  // out. Handed over one message event each, a burst of agent lines held the frames back.
  const SLICE_MS = 8;
  const FRAME_WAIT_MS = 100;
  const afterFrame = (run) => {
    let started = false;
    const go = () => {
      if (started) return;
      started = true;
      clearTimeout(timer);
      setTimeout(run, 0);
    };
    const timer = setTimeout(go, FRAME_WAIT_MS);
    requestAnimationFrame(go);
  };
  const dispatch = (data) => {
    const set = listeners.get(data.event);
    if (!set) return;
    for (const [id, cb] of [...set]) {
      try {
        cb({ event: data.event, id, payload: data.payload });
      } catch (error) {
        console.error(error);
      }
    }
  };
  const handOut = (events) =>
    new Promise((done) => {
      let next = 0;
      let sliceStart = performance.now();
      const step = () => {
        if (next >= events.length) return done();
        if (performance.now() - sliceStart >= SLICE_MS) {
          afterFrame(() => {
            sliceStart = performance.now();
            step();
          });
          return;
        }
        dispatch(events[next++]);
        Promise.resolve().then(step);
      };
      step();
    });
  (async () => {
    for (;;) {
      try {
        const response = await fetch('/__test/events');
        const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
        let buffer = '';
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          buffer += value;
          const end = buffer.lastIndexOf('\\n\\n');
          if (end < 0) continue;
          const events = [];
          for (const line of buffer.slice(0, end).split('\\n')) {
            if (!line.startsWith('data:')) continue;
            try {
              events.push(JSON.parse(line.slice(5)));
            } catch {
              // Not an event of ours.
            }
          }
          buffer = buffer.slice(end + 2);
          await handOut(events);
        }
      } catch {
        // The stream broke (the page unloads, the application ended): try again, as an
        // event source would.
      }
      await new Promise((r) => setTimeout(r, 1000));
    }
  })();
  function listen(event, cb) {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, cb);
    return () => listeners.get(event)?.delete(id);
  }
  window.__vexa = Object.freeze({
    origin: location.origin,
    label: 'main',
    invoke,
    listen,
    once(event, cb) { const un = listen(event, (e) => { un(); cb(e); }); return un; },
    channel(onmessage) {
      const id = String(nextId++);
      const ch = { id, onmessage: onmessage || (() => {}), toJSON: () => '__CHANNEL__:' + id, close: () => channels.delete(id) };
      channels.set(id, ch);
      return ch;
    },
    emit: (event, payload) => invoke('plugin:event|emit', { event, payload: payload ?? null }),
    emitTo: (label, event, payload) => invoke('plugin:event|emit_to', { target: label, event, payload: payload ?? null }),
  });
})();
`;

// Collects the contract faults the bridge stand-in reports in `context` and makes closing
// the context fail with them, so a test whose overrides break a command's contract fails.
export async function watchContract(context) {
  const faults = [];
  await context.exposeBinding('__vexaContractFault', (_source, fault) => {
    faults.push(String(fault));
  });
  const close = context.close.bind(context);
  context.close = async (...args) => {
    await close(...args);
    if (faults.length) throw new Error(`Command contract broken by the bridge stand-in:\n${faults.join('\n')}`);
  };
  return faults;
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu'],
  });
}

// The cloud account's status as the status commands answer it: signed out with the cloud
// on unless `fields` say otherwise.
export function quamorStatus(fields = {}) {
  return {
    managed: true,
    cloudEnabled: true,
    signedIn: false,
    labName: null,
    historyOwner: null,
    role: null,
    cloudHistoryEnabled: false,
    ...fields,
  };
}

// A page with the bridge stand-in (and optional overrides and storage) installed before
// any script of the interface runs.
// Unless a test says otherwise, the cloud reads as switched off, so the layout shows
// without a sign-in.
const CLOUD_OFF = { quamor_status: { ok: quamorStatus({ cloudEnabled: false }) } };

// The guided tour would start over the conversation screen of every fresh page; it is
// marked as seen unless a test hands in its own value.
const TOUR_SEEN = { 'vexa.onboarding.tour.v1': '1' };

// `navigatorAs` ({ platform, userAgent }, each optional) is what the page's navigator reports:
// the editors choose their platform's keys from these.
// `initScript` (a function) runs in the page before any of the interface's scripts.
export async function openPage(browser, server, { overrides = {}, storage = {}, path: at = '/', navigatorAs, initScript } = {}) {
  overrides = { ...CLOUD_OFF, ...overrides };
  storage = { ...TOUR_SEEN, ...storage };
  const context = await browser.newContext();
  if (navigatorAs) {
    await context.addInitScript((values) => {
      for (const [name, value] of Object.entries(values)) {
        Object.defineProperty(Navigator.prototype, name, { get: () => value, configurable: true });
      }
    }, navigatorAs);
  }
  await context.addInitScript(
    ({ overrides, storage }) => {
      if (window.top !== window) return;
      window.__vexaOverrides = overrides;
      if (!sessionStorage.getItem('__seeded')) {
        for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
        sessionStorage.setItem('__seeded', '1');
      }
    },
    { overrides, storage },
  );
  await context.addInitScript(BRIDGE_STUB);
  if (initScript) await context.addInitScript(initScript);
  const faults = await watchContract(context);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(server.url + at);
  return { page, context, errors };
}

// The servers' request logs go when the test process ends (a test may read a log after it
// stopped its server); left behind, every run would add its hundreds of folders.
const modelLogFolders = new Set();
process.once('exit', () => {
  for (const folder of modelLogFolders) rmSync(folder, { recursive: true, force: true });
});

// The fake model server prints its port on its first line.
// `requests()` answers the chat requests the server received so far, each as
// {model, stream, lastUser, system, reasoningEffort, tools} (the text of the last user message;
// the system messages' text, where a turn's system context goes on the engine's root road;
// whether tools were offered, which tells an agent's turn from the engine's title request
// that quotes the same message).
export function startModelServer() {
  const folder = mkdtempSync(path.join(tmpdir(), 'ui-e2e-model-'));
  modelLogFolders.add(folder);
  const log = path.join(folder, 'requests.jsonl');
  const requests = () => {
    if (!existsSync(log)) return [];
    return readFileSync(log, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((line) => {
        try {
          const body = JSON.parse(line);
          const users = (body.messages ?? []).filter((m) => m.role === 'user');
          const content = users.at(-1)?.content;
          const text = (c) => (typeof c === 'string' ? c : Array.isArray(c) ? c.map((x) => x.text ?? '').join('') : '');
          const lastUser = text(content);
          return {
            model: body.model,
            stream: !!body.stream,
            lastUser,
            system: (body.messages ?? [])
              .filter((m) => m.role === 'system')
              .map((m) => text(m.content))
              .join('\n'),
            reasoningEffort: body.reasoning_effort ?? null,
            tools: Array.isArray(body.tools) && body.tools.length > 0,
          };
        } catch {
          return { model: '?', stream: false, lastUser: line.slice(0, 200) };
        }
      });
  };
  return new Promise((resolve, reject) => {
    const child = spawn('python3', [MODEL_SERVER, '--log', log], { stdio: ['ignore', 'pipe', 'ignore'] });
    let text = '';
    const timer = setTimeout(() => reject(new Error('The fake model server did not print its port within 20 s.')), 20000);
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) {
        clearTimeout(timer);
        resolve({ child, port: Number(text.slice(0, end).trim()), requests });
      }
    });
    child.once('exit', () => reject(new Error('The fake model server ended before printing its port.')));
  });
}

// The engine the application starts reads this configuration, every provider in it served
// by the fake model server. providers: id → {name, models: {id: display name or entry}}; the first
// model of the first provider is the default. The application adds its own permission rules
// on top when it starts the engine.
export function writeEngineConfig(
  dataDir,
  port,
  providers = { fake: { name: 'Fake', models: { 'fake-model': 'Fake model' } } },
  permission = { bash: 'ask', edit: 'allow' },
) {
  const folder = path.join(dataDir, 'runtime', 'xdg-config', 'opencode');
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  const options = { baseURL: `http://127.0.0.1:${port}/v1`, apiKey: 'loopback' };
  const provider = {};
  for (const [id, p] of Object.entries(providers)) {
    const models = {};
    // A model is its display name, or its whole entry (with its variants, say).
    for (const [model, entry] of Object.entries(p.models))
      models[model] = typeof entry === 'string' ? { name: entry, tool_call: true } : { tool_call: true, ...entry };
    provider[id] = { npm: '@ai-sdk/openai-compatible', name: p.name, options, models };
  }
  const [firstId, first] = Object.entries(providers)[0];
  const model = `${firstId}/${Object.keys(first.models)[0]}`;
  const config = { provider, model, small_model: model, autoupdate: false, share: 'disabled', permission };
  writeFileSync(path.join(folder, 'opencode.json'), JSON.stringify(config), { mode: 0o600 });
}

function debugLogTail(dataDir) {
  const file = path.join(dataDir, 'debug.log');
  if (!existsSync(file)) return '(no debug log)';
  return readFileSync(file, 'utf8').slice(-6000);
}

// What the page itself last said and asked: its last debug lines, as it sent them (a
// backend that stopped answering never wrote them to its log), and the commands still
// waiting for their answer.
export async function pageCalls(page) {
  const { lines, waiting } = await page
    .evaluate(() => {
      const now = Math.round(performance.now());
      const calls = window.__vexaCalls ?? [];
      return {
        lines: calls
          .filter((c) => c.cmd === 'log_debug')
          .slice(-25)
          .map((c) => `  ${now - c.at} ms ago${c.done === undefined ? ' (not answered)' : ''}: ${String(c.args?.message).slice(0, 300)}`),
        waiting: calls.filter((c) => c.done === undefined && c.cmd !== 'log_debug').map((c) => `  ${c.cmd}, asked ${now - c.at} ms ago`),
      };
    })
    .catch((error) => ({ lines: [`  (the page could not be read: ${error.message})`], waiting: [] }));
  return [
    'The page last logged:',
    ...(lines.length ? lines : ['  nothing']),
    `Commands of the page still waiting: ${waiting.length ? '' : 'none'}`,
    ...waiting,
  ].join('\n');
}

// The failure note of a rig: what the model server was asked, and what the application
// last wrote. It is removed again by the rig's `stop`.
export function noteRig(model, app) {
  const note = () => {
    const asked = model.requests();
    const last = asked.slice(-6).map((r) => `  ${r.stream ? 'stream' : 'whole'} ${r.model}: ${JSON.stringify(r.lastUser.slice(0, 160))}`);
    return [
      `The model server received ${asked.length} chat requests${asked.length ? '; the last ones asked:' : '.'}`,
      ...last,
      `The application of ${path.basename(app.root)} last wrote:`,
      app.stderrTail().slice(-3000),
      'The end of its debug log:',
      debugLogTail(app.dataDir),
    ].join('\n');
  };
  failureNotes.add(note);
  return () => failureNotes.delete(note);
}

// What the conversation tests start once per file: the scripted model as the engine's only
// model (under `providers` when a test needs its model shaped otherwise), the application,
// the built interface served, and Chromium. `stop` ends them all; a start that fails
// half-way ends what it had started.
export async function startConversationRig({ providers } = {}) {
  const started = {};
  const stop = async () => {
    started.unnote?.();
    await started.browser?.close();
    await started.server?.close();
    await started.app?.stop();
    started.model?.child.kill('SIGKILL');
  };
  try {
    const dist = builtInterface();
    started.model = await startModelServer();
    started.app = await startApp();
    started.unnote = noteRig(started.model, started.app);
    writeEngineConfig(started.app.dataDir, started.model.port, providers);
    started.server = await startServer(dist, started.app);
    started.browser = await launchBrowser();
  } catch (error) {
    await stop();
    throw error;
  }
  return { app: started.app, model: started.model, server: started.server, browser: started.browser, stop };
}

// The start of a hostile page's script: `attempt(name, fn)` tries one road out of the page
// and notes in `tries` whether it was sent, answered or refused; `settle` holds the roads
// still awaiting an answer.
export const HOSTILE_ATTEMPTS = `const tries = [];
const settle = [];
function attempt(name, fn) {
  try {
    const r = fn();
    if (r && typeof r.then === 'function') settle.push(r.then(() => tries.push(name + ':answered'), (e) => tries.push(name + ':' + e)));
    else tries.push(name + ':sent');
  } catch (e) { tries.push(name + ':' + e.name); }
}`;

// A 4 × 3 float FITS image whose OBJECT is "M31": its viewer heads it "4 × 3 · M31".
export function fitsImage() {
  const card = (k, v) => `${k.padEnd(8)}= ${String(v).padStart(20)}`.padEnd(80);
  const head = (
    card('SIMPLE', 'T') +
    card('BITPIX', -32) +
    card('NAXIS', 2) +
    card('NAXIS1', 4) +
    card('NAXIS2', 3) +
    card('OBJECT', "'M31'") +
    'END'.padEnd(80)
  ).padEnd(2880);
  const data = Buffer.alloc(2880);
  for (let i = 0; i < 12; i++) data.writeFloatBE(i, i * 4);
  return Buffer.concat([Buffer.from(head, 'latin1'), data]);
}

// A browser page of the web client from the interface built from this tree: the gateway
// answers every /v1 and /api request, while the page and its files come from the build
// (the executable embeds the interface it was built with, which may be older). The
// gateway's own marker is put into the page the way the gateway puts it. `at` is the
// client route to open.
export async function openWebClient(browser, gw, at = '/') {
  const dist = builtInterface();
  const context = await browser.newContext();
  const asked = [];
  await context.route(`${gw.loopbackUrl}/**`, async (route) => {
    const url = new URL(route.request().url());
    if (url.pathname.startsWith('/v1/') || url.pathname.startsWith('/api/')) {
      asked.push(url.href);
      return route.continue();
    }
    const file = path.join(dist, path.normalize(url.pathname).replace(/^(\.\.[/\\])+/, ''));
    if (file.startsWith(dist) && existsSync(file) && statSync(file).isFile()) {
      const type = file.endsWith('.js') ? 'text/javascript' : file.endsWith('.css') ? 'text/css' : undefined;
      return route.fulfill({ body: readFileSync(file), ...(type ? { contentType: type } : {}) });
    }
    const index = readFileSync(path.join(dist, 'index.html'), 'utf8').replace('<head>', '<head><script>window.__TW_WEB__=true;</script>');
    return route.fulfill({ body: index, contentType: 'text/html; charset=utf-8' });
  });
  const page = await context.newPage();
  await page.goto(`${gw.loopbackUrl}${at}#token=${gw.token}`);
  await page.waitForFunction(() => window.__TW_WEB__ === true, null, { timeout: 20000 });
  await until(() => page.evaluate(() => !!localStorage.getItem('tw_gateway_token')), 'the web client never kept the gateway token', 20000);
  return { context, page, calls: () => asked };
}
