// The eLabFTW connection end to end on the real executable: `setup_elabftw` builds the tool
// environment with the uv stand-in beside a copy of the executable, probes a loopback
// HTTPS instance through the real probe script and stores the connection in a real Secret
// Service; the protocol SDK's client then starts the command it answered
// (`--elabftw-mcp <credential id>`), which replaces itself by the environment's tool
// server (a stand-in module that reports how it was started); the real engine starts the
// same command from the configuration entry; removing the entry forgets the credential.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { copyFileSync, chmodSync, existsSync, linkSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { askElabftwServer } from '../../tests/agent_tools/elabftw_client.mjs';
import { startFakeElabftw, startSecretService } from './cloud-helpers.mjs';
import { startApp, until } from './harness.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const KEY = `e2e-${randomBytes(12).toString('hex')}`;

let secrets;
let elab;
let bin;
let app;
let stateDir;
// What the first test stored, once it passed: the engine's test follows it.
let stored;

// A folder beside the build's executable holding a hard link of it (so /proc/self/exe
// names this folder and the sidecar lookup finds the uv stand-in here) and links to
// everything else the executable finds beside itself (the engine among them).
function executableWithFakeUv() {
  const real = process.env.VEXA_BIN ?? path.join(repo, 'build/dev/bin/vexa-workbench');
  const folder = path.join(path.dirname(real), '..', `elabftw-e2e-${process.pid}`);
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder);
  for (const name of readdirSync(path.dirname(real))) {
    if (name === 'uv' || name === path.basename(real)) continue;
    symlinkSync(path.join(path.dirname(real), name), path.join(folder, name));
  }
  linkSync(real, path.join(folder, path.basename(real)));
  copyFileSync(path.join(repo, 'tests/fake_uv/fake_uv.py'), path.join(folder, 'uv'));
  chmodSync(path.join(folder, 'uv'), 0o755);
  return { folder, exe: path.join(folder, path.basename(real)) };
}

// Every file below `root` whose bytes hold `needle`.
function filesHolding(root, needle) {
  const found = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile() && statSync(full).size < 64 * 1024 * 1024 && readFileSync(full).includes(needle)) found.push(full);
    }
  };
  walk(root);
  return found;
}

before(async () => {
  secrets = await startSecretService();
  elab = await startFakeElabftw(KEY);
  stateDir = elab.stateDir;
  bin = executableWithFakeUv();
  app = await startApp({ ...secrets.env, FAKE_UV_TRUST: elab.cert }, { bin: bin.exe });
});
after(async () => {
  await app?.stop();
  elab?.child.kill('SIGTERM');
  await secrets?.stop();
  if (bin) rmSync(bin.folder, { recursive: true, force: true });
  if (stateDir) rmSync(stateDir, { recursive: true, force: true });
});

test('setup stores a connection whose command becomes the tool server for the protocol SDK', async () => {
  const instance = `https://127.0.0.1:${elab.https}`;
  const refused = await app.invoke('setup_elabftw', { instanceUrl: instance, apiKey: 'not-the-key' });
  assert.equal(refused.error, 'eLabFTW refused the key. Check the key and its account permissions.', JSON.stringify(refused));

  const command = await app.answer('setup_elabftw', { instanceUrl: instance, apiKey: KEY });
  assert.equal(command.length, 3, JSON.stringify(command));
  assert.equal(command[0], bin.exe);
  assert.equal(command[1], '--elabftw-mcp');
  assert.match(command[2], /^[0-9a-f]{32}$/);

  // The protocol SDK starts the command as an agent would, with the person's environment.
  const env = { ...process.env, HOME: path.join(app.root, 'home'), ...secrets.env };
  const { pid, tools, report } = await askElabftwServer(command, env);
  assert.deepEqual(tools, ['whoami']);
  assert.equal(report.pid, pid, 'the mode replaced its own process');
  assert.deepEqual(report.argv, ['-I', '-m', 'elabftw_mcp', '--config', '/dev/null']);
  assert.equal(report.isolated, 1);
  const venvBin = path.join(app.dataDir, 'runtime', 'elabftw-env', 'bin');
  assert.equal(report.cwd, venvBin);
  assert.deepEqual(report.fds.slice(0, 3), [0, 1, 2]);
  assert.equal(report.fds.length, 4, `only the standard streams and the listing's own: ${report.fds}`);
  assert.equal(report.base, instance);
  assert.equal(report.write, 'false');
  assert.equal(report.key, createHash('sha256').update(KEY).digest('hex'));
  assert.equal(report.env.includes('PATH'), false);

  stored = { command, env };

  // The configuration entry, once removed, forgets the stored connection: the same command
  // now refuses.
  await app.answer('patch_opencode_config', { patch: { mcp: { elabftw: { type: 'local', command, enabled: true } } } });
  await app.answer('remove_config_entry', { section: 'mcp', key: 'elabftw' });
  const gone = spawnSync(command[0], command.slice(1), { env, input: '', timeout: 60000 });
  assert.equal(gone.status, 1);
  assert.equal(gone.stderr.toString(), 'Reconnect eLabFTW in Settings.\n');

  // The key reached only the credential store and the tool server's environment.
  assert.deepEqual(filesHolding(app.root, KEY), []);
});

test('the real engine starts the stored command from its configuration entry', async () => {
  assert.ok(stored, 'the first test stored no connection');
  // The first test's removal forgot that connection, so the settings connect again; the
  // entry they write names the new credential.
  const command = await app.answer('setup_elabftw', { instanceUrl: `https://127.0.0.1:${elab.https}`, apiKey: KEY });
  await app.answer('patch_opencode_config', { patch: { mcp: { elabftw: { type: 'local', command, enabled: true } } } });
  const url = await app.answer('start_runtime', {});
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+/, JSON.stringify(url));
  const password = await app.answer('runtime_password', {});
  const folder = await app.baseWorkspace();
  const auth = { Authorization: `Basic ${Buffer.from(`opencode:${password}`).toString('base64')}` };
  let last = null;
  await until(
    async () => {
      const answer = await fetch(`${url}/mcp?directory=${encodeURIComponent(folder)}`, { headers: auth, signal: AbortSignal.timeout(15000) }).catch(
        (error) => ({ error }),
      );
      if (!answer.ok) {
        last = answer.error ? String(answer.error) : `HTTP ${answer.status}`;
        return null;
      }
      const text = await answer.text();
      try {
        last = JSON.parse(text);
      } catch {
        last = `not JSON: ${text.slice(0, 120)}`;
        return null;
      }
      return last?.elabftw?.status === 'connected' ? last : null;
    },
    'the engine did not connect the eLabFTW tool server within 90 s',
    90000,
  ).catch((error) => {
    const log = path.join(app.dataDir, 'debug.log');
    const tail = existsSync(log) ? readFileSync(log, 'utf8').slice(-4000) : '(no debug log)';
    throw new Error(`${error.message} (it last answered ${JSON.stringify(last)})\nThe debug log ends:\n${tail}`);
  });
});
