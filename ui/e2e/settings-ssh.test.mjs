// The Compute section's shared SSH sign-in in Chromium against the real executable and a
// real OpenSSH server on loopback: a machine whose key has a passphrase asks for a sign-in,
// the dialog shows ssh's own question, the answer connects, and the probe over the shared
// connection shows cores and memory. The passphrase reaches no log and no output.
// Run: xvfb-run -a node --test e2e/settings-ssh.test.mjs (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir, userInfo } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { builtInterface, launchBrowser, openPage, startApp, startServer, until } from './harness.mjs';
import { readDebugLog } from './window-helpers.mjs';

const PASSPHRASE = 'kiwi-9Lq';
let dir;
let sshdPid = null;
let app;
let server;
let browser;

const freePort = () =>
  new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
const answers = (port) =>
  new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => (socket.destroy(), resolve(true)));
    socket.once('error', () => resolve(false));
  });

// A loopback sshd that admits only a passphrase-protected key of this test.
async function startSshd() {
  const keygen = (file, passphrase) => execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', passphrase, '-f', file]);
  keygen(path.join(dir, 'host_key'), '');
  keygen(path.join(dir, 'locked_key'), PASSPHRASE);
  writeFileSync(path.join(dir, 'authorized_keys'), readFileSync(path.join(dir, 'locked_key.pub')));
  const port = await freePort();
  writeFileSync(path.join(dir, 'known_hosts'), `[127.0.0.1]:${port} ${readFileSync(path.join(dir, 'host_key.pub'), 'utf8')}`);
  if (process.getuid?.() === 0) mkdirSync('/run/sshd', { recursive: true });
  writeFileSync(
    path.join(dir, 'sshd_config'),
    [
      'ListenAddress 127.0.0.1',
      `Port ${port}`,
      `HostKey ${path.join(dir, 'host_key')}`,
      `PidFile ${path.join(dir, 'sshd.pid')}`,
      `AuthorizedKeysFile ${path.join(dir, 'authorized_keys')}`,
      'UsePAM no',
      'StrictModes no',
      'PasswordAuthentication no',
      'KbdInteractiveAuthentication no',
      'PermitRootLogin prohibit-password',
      '',
    ].join('\n'),
  );
  execFileSync('/usr/sbin/sshd', ['-f', path.join(dir, 'sshd_config'), '-E', path.join(dir, 'sshd.log')]);
  await until(() => answers(port), `sshd never listened on port ${port}`, 20000);
  sshdPid = Number(readFileSync(path.join(dir, 'sshd.pid'), 'utf8'));
  return port;
}

before(async () => {
  dir = mkdtempSync(path.join(tmpdir(), 'settings-ssh-'));
  const port = await startSshd();
  app = await startApp();
  // The application's managed ssh configuration includes the sandboxed ~/.ssh/config.
  const home = path.resolve(app.dataDir, '../../home');
  mkdirSync(path.join(home, '.ssh'), { recursive: true, mode: 0o700 });
  writeFileSync(
    path.join(home, '.ssh', 'config'),
    [
      'Host locked',
      '  HostName 127.0.0.1',
      `  Port ${port}`,
      `  User ${userInfo().username}`,
      `  IdentityFile ${path.join(dir, 'locked_key')}`,
      '  IdentitiesOnly yes',
      `  UserKnownHostsFile ${path.join(dir, 'known_hosts')}`,
      '  GlobalKnownHostsFile /dev/null',
      '  PreferredAuthentications publickey',
      '',
    ].join('\n'),
    { mode: 0o600 },
  );
  server = await startServer(builtInterface(), app);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
  await app?.stop();
  if (sshdPid) {
    try {
      process.kill(sshdPid, 'SIGTERM');
    } catch {
      // Already gone.
    }
  }
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('a passphrase-protected machine signs in through the dialog and is probed over the shared connection', async () => {
  assert.equal(await app.answer('ssh_sharing_supported'), true, 'OpenSSH connection sharing is not supported here');
  const { page, context, errors } = await openPage(browser, server, { path: '/settings/compute' });
  await page.getByTestId('machine-host').fill('locked');
  await page.getByTestId('machine-add').click();
  const row = page.getByTestId('machine-locked');
  await row.getByTestId('machine-summary').filter({ hasText: 'sign-in required' }).waitFor({ timeout: 60000 });

  await row.getByTestId('machine-sign-in').click();
  const dialog = page.getByTestId('ssh-dialog');
  await dialog.getByRole('heading', { name: 'Sign in to locked' }).waitFor();
  // ssh's own question labels the field.
  const field = dialog.getByTestId('ssh-answer');
  await field.waitFor({ timeout: 60000 });
  const question = await dialog.locator('label').innerText();
  assert.match(question, /passphrase/i);
  assert.equal(await field.getAttribute('type'), 'password');
  await field.fill(PASSPHRASE);
  await dialog.getByTestId('ssh-continue').click();
  await dialog.waitFor({ state: 'detached', timeout: 60000 });
  await until(async () => (await app.answer('ssh_sessions')).some((s) => s.host === 'locked' && s.status === 'connected'), 'the session never connected');

  // The connected session makes the machine probe again, over the shared connection.
  await row
    .getByTestId('machine-summary')
    .filter({ hasText: /^signed in · \d+ cores? · [\d.]+ [KMGT]B/ })
    .waitFor({ timeout: 60000 });

  await row.getByTestId('machine-sign-out').click();
  await until(async () => !(await app.answer('ssh_sessions')).some((s) => s.host === 'locked' && s.status === 'connected'), 'the session was never closed');
  await row.getByTestId('machine-summary').filter({ hasText: 'sign-in required' }).waitFor({ timeout: 60000 });
  assert.deepEqual(errors, []);
  await context.close();

  assert.ok(!readDebugLog(app).includes(PASSPHRASE), 'the passphrase reached the debug log');
  assert.ok(!app.stderrTail().includes(PASSPHRASE), 'the passphrase reached the output');
});
