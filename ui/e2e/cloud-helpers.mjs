// What the cloud end-to-end tests need besides the application: the shared fake cloud
// (tests/fake_cloud), a Secret Service of their own (a private session bus with
// gnome-keyring's secrets component, inside a temporary HOME, so nobody's own keyring is
// touched), and an `xdg-open` stand-in that records the addresses the application opens
// instead of starting a browser.
import { spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { builtInterface, launchBrowser, startApp, startModelServer, startServer, until, writeEngineConfig } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const FAKE_CLOUD = path.resolve(here, '../../tests/fake_cloud/fake_cloud.py');
// The device-token prefix of core/cloud/tokens.hpp, which the fake's tokens must carry.
const DEVICE_PREFIX = 'quamor_d_';

// The first line a child prints, within `ms`.
function firstLine(child, what, ms = 30000) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`${what} printed nothing within ${ms / 1000} s`)), ms);
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) {
        clearTimeout(timer);
        resolve(text.slice(0, end));
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${what} ended (${code}) before it printed its first line`));
    });
  });
}

function ended(child) {
  return child.exitCode !== null || child.signalCode !== null ? Promise.resolve() : new Promise((resolve) => child.once('exit', resolve));
}

export async function startFakeCloud() {
  const state = mkdtempSync(path.join(tmpdir(), 'fake-cloud-'));
  const child = spawn('python3', [FAKE_CLOUD, '--state-dir', state, '--device-prefix', DEVICE_PREFIX], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const info = JSON.parse(await firstLine(child, 'the fake cloud'));
  const control = async (method, route, body) => {
    const response = await fetch(`http://127.0.0.1:${info.control}${route}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`fake cloud ${route} answered ${response.status}: ${JSON.stringify(answer)}`);
    return answer;
  };
  return {
    url: `https://127.0.0.1:${info.https}`,
    ca: info.ca,
    control,
    requests: () => control('GET', '/requests'),
    async stop() {
      child.kill('SIGTERM');
      await ended(child);
      rmSync(state, { recursive: true, force: true });
    },
  };
}

// A session bus and an unlocked login keyring with a throwaway password. Answers the
// variables the application needs to reach it.
export async function startSecretService() {
  const root = mkdtempSync(path.join(tmpdir(), 'secret-service-'));
  for (const d of ['home', 'data', 'config', 'cache', 'run']) mkdirSync(path.join(root, d), { mode: 0o700 });
  const env = {
    ...process.env,
    HOME: `${root}/home`,
    XDG_DATA_HOME: `${root}/data`,
    XDG_CONFIG_HOME: `${root}/config`,
    XDG_CACHE_HOME: `${root}/cache`,
    XDG_RUNTIME_DIR: `${root}/run`,
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  // Its only complaint here is that it may not raise its descriptor limit: not shown.
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'], {
    env,
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = (await firstLine(bus, 'dbus-daemon')).trim();
  env.DBUS_SESSION_BUS_ADDRESS = address;
  const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env,
    stdio: ['pipe', 'ignore', 'inherit'],
  });
  keyring.stdin.end('throwaway-keyring-password');
  const waited = spawn('gdbus', ['wait', '--session', '--timeout', '20', 'org.freedesktop.secrets'], {
    env,
    stdio: 'ignore',
  });
  const code = await new Promise((resolve) => waited.once('exit', resolve));
  if (code !== 0) {
    keyring.kill();
    bus.kill();
    throw new Error('The Secret Service did not appear on the session bus within 20 seconds.');
  }
  return {
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    async stop() {
      keyring.kill('SIGTERM');
      await ended(keyring);
      bus.kill('SIGTERM');
      await ended(bus);
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// A folder to put in front of PATH whose `xdg-open` appends its argument to a file
// instead of opening anything; `opened()` answers the addresses so far.
export function recordingOpener() {
  const folder = mkdtempSync(path.join(tmpdir(), 'opener-'));
  const log = path.join(folder, 'opened.txt');
  writeFileSync(log, '');
  const script = path.join(folder, 'xdg-open');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  return {
    folder,
    opened: () => readFileSync(log, 'utf8').split('\n').filter(Boolean),
    waitForOpened: (what) => until(() => readFileSync(log, 'utf8').split('\n').filter(Boolean).at(-1), what, 30000),
    remove: () => rmSync(folder, { recursive: true, force: true }),
  };
}

// Signs the application in through its own commands: the switch on, a device sign-in
// started, the fake approving it with `device` (the account's members), and one poll.
// Answers the device the fake issued.
export async function signInThroughCommands(app, cloud, device = {}) {
  await app.answer('quamor_set_cloud_enabled', { enabled: true });
  const started = await app.answer('quamor_device_start');
  const approved = await cloud.control('POST', '/device', { action: 'approve', device_code: started.device_code, device });
  const polled = await until(
    async () => {
      const reply = await app.invoke('quamor_device_poll', { deviceCode: started.device_code });
      if ('ok' in reply && reply.ok !== 'pending') return reply.ok;
      return null;
    },
    'the device sign-in was not granted within 30 seconds',
    30000,
  );
  const status = await app.answer('quamor_status');
  if (!status.signedIn) throw new Error(`the sign-in poll answered ${JSON.stringify(polled)} but quamor_status reads signed out`);
  return approved.device;
}

// A project the application creates with the cloud on, once it is linked to its new lab
// project, which the fake then lists to every account as a desktop biome. Answers the
// project as `list_projects` lists it.
export async function sharedBiome(app, cloud, name) {
  const created = await app.answer('create_project', { name });
  const project = await until(
    async () => (await app.answer('list_projects')).find((p) => p.id === created.id && p.webWorkspaceId),
    'the new project was not linked to a lab project within 60 seconds',
    60000,
  );
  await cloud.control('POST', '/module/lab_projects', {
    activeProjectId: null,
    projects: [{ id: project.webWorkspaceId, name, desktopBiome: true }],
  });
  return project;
}

// What a cloud test file starts once, each piece after the ones it needs: a Secret Service
// of its own (unless `secrets` is false), the shared fake cloud, an `xdg-open` stand-in
// (with `opener`), the scripted model as the engine's only model (with `model`; the engine's
// configuration also names `engineAgents` when given), the application pointed at the fake
// cloud, its environment extended with `env` (or with what `env(cloud)` answers, where it
// names the cloud's address) and set for the real window under Xvfb with `window`, signed
// in with `signIn` as the device's members when given, and with `page` (the default) the
// built interface served and Chromium. `stop` ends them all in the reverse order; a start
// that fails half-way ends what it had started.
export async function startCloudRig({ secrets = true, opener = false, model = false, engineAgents, env = {}, window = false, signIn, page = true } = {}) {
  const started = {};
  const stop = async () => {
    await started.browser?.close();
    await started.server?.close();
    await started.app?.stop();
    started.model?.child.kill('SIGKILL');
    await started.cloud?.stop();
    await started.secrets?.stop();
    started.opener?.remove();
  };
  try {
    const dist = page ? builtInterface() : null;
    if (secrets) started.secrets = await startSecretService();
    started.cloud = await startFakeCloud();
    if (opener) started.opener = recordingOpener();
    if (model) started.model = await startModelServer();
    started.app = await startApp({
      QUAMOR_BASE_URL: started.cloud.url,
      SSL_CERT_FILE: started.cloud.ca,
      // Under Xvfb, WebKit's accelerated compositing never reaches the X window.
      ...(window ? { WEBKIT_DISABLE_COMPOSITING_MODE: '1', WEBKIT_DISABLE_DMABUF_RENDERER: '1' } : {}),
      ...(started.opener ? { PATH: `${started.opener.folder}:${process.env.PATH}` } : {}),
      ...(typeof env === 'function' ? env(started.cloud) : env),
      ...started.secrets?.env,
    });
    if (started.model) {
      writeEngineConfig(started.app.dataDir, started.model.port);
      if (engineAgents) {
        const config = path.join(started.app.dataDir, 'runtime', 'xdg-config', 'opencode', 'opencode.json');
        const document = JSON.parse(readFileSync(config, 'utf8'));
        document.agent = engineAgents;
        writeFileSync(config, JSON.stringify(document), { mode: 0o600 });
      }
    }
    if (signIn) await signInThroughCommands(started.app, started.cloud, signIn);
    if (dist) {
      started.server = await startServer(dist, started.app);
      started.browser = await launchBrowser();
    }
  } catch (error) {
    await stop();
    throw error;
  }
  return { ...started, stop };
}

// A loopback fake under tests/ that prints its ports as one JSON line: the child, its state
// folder (the caller removes it) and the ports.
async function startPrintingFake(script, label, env = {}) {
  const stateDir = mkdtempSync(path.join(tmpdir(), `${path.basename(script, '.py')}-`));
  const child = spawn('python3', [path.join(path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..'), script), '--state-dir', stateDir], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const first = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`${label} printed no ports within 30 s`)), 30000);
    child.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(text.slice(0, text.indexOf('\n')));
      }
    });
    child.once('exit', () => reject(new Error(`${label} ended before printing its ports`)));
  });
  return { child, stateDir, ...JSON.parse(first) };
}

// The fake eLabFTW instance (tests/fake_elabftw) answering API key `key`, once it printed
// its ports.
export function startFakeElabftw(key) {
  return startPrintingFake('tests/fake_elabftw/fake_elabftw.py', 'the fake eLabFTW instance', { FAKE_ELABFTW_KEY: key });
}

// The fake Google APIs (tests/fake_google), with `control(method, route, body)` for its
// control port and `env(token)`, the environment that points the application's Google
// readers at it with `token` as the access token.
export async function startFakeGoogle() {
  const fake = await startPrintingFake('tests/fake_google/fake_google.py', 'the fake Google APIs');
  const control = async (method, route, body) => {
    const answer = await fetch(`http://127.0.0.1:${fake.control}${route}`, { method, body: body === undefined ? undefined : JSON.stringify(body) });
    if (!answer.ok) throw new Error(`the fake Google's control ${route} answered ${answer.status}`);
    return answer.json();
  };
  const env = (token) => ({ VEXA_TEST_GOOGLE_URL: `https://127.0.0.1:${fake.https}`, VEXA_TEST_GOOGLE_CA: fake.ca, VEXA_TEST_GOOGLE_TOKEN: token });
  const stop = () => {
    fake.child.kill('SIGKILL');
    rmSync(fake.stateDir, { recursive: true, force: true });
  };
  return { ...fake, control, env, stop };
}
