// The Settings screen in Chromium against the real executable through the test bridge:
// every section that reaches the backend is changed through the page and the change is
// read back from the backend itself, never from the page.
// Run: xvfb-run -a node --test e2e/settings.test.mjs (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { builtInterface, launchBrowser, openPage, startApp, startServer, until } from './harness.mjs';
import { readDebugLog } from './window-helpers.mjs';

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

async function settingsPage(section) {
  const opened = await openPage(browser, server, { path: `/settings/${section}` });
  await opened.page.locator(`[data-screen="settings"][data-section="${section === 'nonsense' ? 'general' : section}"]`).waitFor({ timeout: 15000 });
  return opened;
}

const backend = (cmd, args) => app.answer(cmd, args);

describe('the settings frame', () => {
  test('the sidebar lists the twelve sections and an unknown key shows General', async () => {
    const { page, context, errors } = await settingsPage('nonsense');
    const names = await page.getByTestId('settings-nav').locator('a').allInnerTexts();
    assert.deepEqual(names, [
      'General',
      'Appearance',
      'Models',
      'Memory',
      'Runtime',
      'Connectors',
      'Browser',
      'Computer Use',
      'Compute',
      'Remote Access',
      'Privacy',
      'Beta features',
    ]);
    await page.getByRole('heading', { name: 'General' }).waitFor();
    await page.getByTestId('settings-nav').getByRole('link', { name: 'Privacy' }).click();
    // The base workspace the backend names appears in the first statement.
    const base = await app.baseWorkspace();
    await page.getByTestId('privacy-workspace').filter({ hasText: base }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('General', () => {
  test('background work is read from and written to the backend', async () => {
    const { page, context } = await settingsPage('general');
    const before = await backend('background_get');
    const sw = page.getByTestId('background-switch');
    await page.waitForFunction(() => !document.querySelector('[data-testid="background-switch"]')?.disabled);
    assert.equal(await sw.getAttribute('aria-checked'), String(before));
    await sw.click();
    await until(async () => (await backend('background_get')) === !before, 'background mode never changed in the backend');
    await page.waitForFunction((want) => document.querySelector('[data-testid="background-switch"]')?.getAttribute('aria-checked') === want, String(!before));
    await sw.click();
    await until(async () => (await backend('background_get')) === before, 'background mode never changed back');
    await context.close();
  });

  test('a typed silence of 5000 minutes is kept as 1440', async () => {
    const { page, context } = await settingsPage('general');
    if ((await page.getByTestId('stall-switch').getAttribute('aria-checked')) !== 'true') await page.getByTestId('stall-switch').click();
    if ((await page.getByTestId('stall-silence-check').getAttribute('aria-checked')) !== 'true') await page.getByTestId('stall-silence-check').click();
    await page.getByTestId('stall-silence').selectOption('custom');
    await page.getByTestId('stall-silence-custom').fill('5000');
    await page.getByTestId('stall-silence-custom').blur();
    await page.waitForFunction(() => document.querySelector('[data-testid="stall-silence-custom"]')?.value === '1440');
    const stored = await page.evaluate(() => Object.entries(localStorage).find(([k]) => k.includes('stall'))?.[1] ?? '');
    assert.match(stored, /1440/);
    await context.close();
  });
});

describe('Runtime', () => {
  test('a custom proxy with a password is applied, and the hint hides the password', async () => {
    const { page, context } = await settingsPage('runtime');
    const secret = 'pw8Kq2';
    await page.getByTestId('proxy-mode').selectOption('custom');
    await page.getByTestId('proxy-url').fill('http://127.0.0.1');
    assert.equal(await page.getByTestId('proxy-save').isDisabled(), true, 'a proxy without a port is refused');
    await page.getByTestId('proxy-url').fill(`http://alice:${secret}@127.0.0.1:7890`);
    await page.getByTestId('proxy-save').click();
    await until(async () => (await backend('get_proxy_setting')).mode === 'custom', 'the proxy never reached the backend', 60000);
    const stored = await backend('get_proxy_setting');
    assert.equal(stored.url, `http://alice:${secret}@127.0.0.1:7890`, 'the stored setting keeps what was typed');
    const hint = page.getByTestId('proxy-hint');
    await hint.filter({ hasText: 'Routing through http://alice:•••@127.0.0.1:7890' }).waitFor({ timeout: 60000 });
    assert.ok(!(await page.locator('body').innerText()).includes(secret), 'the password is on the page');
    // Back to the system's proxy, so later tests run as usual.
    await page.getByTestId('proxy-mode').selectOption('system');
    await until(async () => (await backend('get_proxy_setting')).mode === 'system', 'the proxy never went back to system', 60000);
    await context.close();
  });

  test('mirrors are saved trimmed, a non-http address is refused', async () => {
    const { page, context } = await settingsPage('runtime');
    await page.getByTestId('mirror-pypi').fill('ftp://mirror.example.org/');
    assert.equal(await page.getByTestId('mirror-save').isDisabled(), true);
    await page.getByTestId('mirror-pypi').fill('  https://pypi.example.org/simple  ');
    await page.getByTestId('mirror-save').click();
    await until(async () => (await backend('get_mirror_setting')).pypi === 'https://pypi.example.org/simple', 'the mirror never reached the backend');
    await page.getByTestId('mirror-pypi').fill('');
    await page.getByTestId('mirror-save').click();
    await until(async () => (await backend('get_mirror_setting')).pypi === '', 'the mirror was never cleared');
    await context.close();
  });

  test('/usr/bin/python3 becomes the interpreter, and the override can be cleared', async () => {
    const { page, context } = await settingsPage('runtime');
    await page.getByTestId('kernel-path').fill('/usr/bin/python3');
    await page.getByTestId('kernel-use').click();
    await until(async () => (await backend('python_interpreter')).configured === '/usr/bin/python3', 'the interpreter never reached the backend');
    const resolved = (await backend('python_interpreter')).resolved;
    assert.ok(resolved, 'the backend resolved no interpreter');
    await page.getByTestId('kernel-state').filter({ hasText: resolved }).waitFor();
    await page.getByTestId('kernel-clear').click();
    await until(async () => !(await backend('python_interpreter')).configured, 'the override was never cleared');
    await context.close();
  });
});

describe('Memory', () => {
  test('a file changed on disk between reading and saving is not overwritten unseen', async () => {
    await backend('write_memory', { scope: 'global', text: 'first version\n' });
    const { page, context } = await settingsPage('memory');
    const text = page.getByTestId('memory-text');
    await page.waitForFunction(() => document.querySelector('[data-testid="memory-text"]')?.value === 'first version\n');
    await text.fill('my own words\n');
    // Someone else writes the file while the page holds unsaved text.
    await backend('write_memory', { scope: 'global', text: 'written elsewhere\n' });
    await page.getByTestId('memory-save').click();
    await page.getByTestId('memory-conflict').waitFor();
    assert.equal(await backend('read_memory', { scope: 'global' }), 'written elsewhere\n', 'the save went through unseen');
    assert.equal(await text.inputValue(), 'my own words\n', 'the person lost their text');
    // Saving again knowingly replaces the other version.
    await page.getByTestId('memory-save').click();
    await until(async () => (await backend('read_memory', { scope: 'global' })) === 'my own words\n', 'the second save never wrote');
    await page.getByTestId('memory-conflict').waitFor({ state: 'detached' });
    await context.close();
  });

  test('the memory switch is the backend switch', async () => {
    const { page, context } = await settingsPage('memory');
    const box = page.getByTestId('memory-enabled');
    await page.waitForFunction(() => !document.querySelector('[data-testid="memory-enabled"]')?.disabled);
    const before = await backend('get_memory_enabled');
    assert.equal(await box.isChecked(), before);
    await box.click();
    await until(async () => (await backend('get_memory_enabled')) === !before, 'the memory switch never reached the backend', 60000);
    await page.waitForFunction(() => !document.querySelector('[data-testid="memory-enabled"]')?.disabled, null, { timeout: 60000 });
    await box.click();
    await until(async () => (await backend('get_memory_enabled')) === before, 'the memory switch never went back', 60000);
    await context.close();
  });
});

describe('Remote Access', () => {
  test('the gateway turns on, its token opens whoami, a new token retires the old, the LAN asks first', async () => {
    const { page, context } = await settingsPage('remote');
    await page.getByTestId('gateway-switch').click();
    await until(async () => (await backend('gateway_status')).enabled, 'the gateway never turned on');
    const status = await until(async () => {
      const s = await backend('gateway_status');
      return s.loopbackUrl ? s : null;
    }, 'the gateway never named its address');
    await page.getByTestId('gateway-loopback').filter({ hasText: status.loopbackUrl }).waitFor();
    // The token is shown as bullets only.
    assert.ok(!(await page.getByTestId('gateway-token').innerText()).includes(status.token));
    // The editor entry shown while the token is hidden names no token.
    const entry = await page
      .getByTestId('gateway-entry')
      .innerText()
      .catch(() => '');
    assert.ok(!entry.includes(status.token), 'the editor entry shows the hidden token');
    const whoami = (token) =>
      fetch(`${status.loopbackUrl}/v1/whoami`, { headers: { Authorization: `Bearer ${token}`, Connection: 'close' } }).then((r) => r.status);
    assert.equal(await whoami(status.token), 200);
    await page.getByTestId('gateway-regenerate').click();
    const fresh = await until(async () => {
      const s = await backend('gateway_status');
      return s.token !== status.token ? s : null;
    }, 'the token was never regenerated');
    assert.equal(await whoami(fresh.token), 200);
    assert.equal(await whoami(status.token), 401, `the old token still opens the gateway (${status.token.length} and ${fresh.token.length} characters)`);
    // Declining the question leaves the gateway on this device only.
    page.once('dialog', (dialog) => void dialog.dismiss());
    await page.getByTestId('gateway-reach').selectOption('lan');
    await page.waitForFunction(() => document.querySelector('[data-testid="gateway-reach"]')?.value === 'local');
    assert.equal((await backend('gateway_status')).lan, false);
    // A port outside the range is refused before any call.
    await page.getByTestId('gateway-port').fill('70000');
    await page.getByTestId('gateway-port').press('Enter');
    await page.getByText('Enter a valid port number (1-65535).').waitFor();
    await page.getByTestId('gateway-switch').click();
    await until(async () => !(await backend('gateway_status')).enabled, 'the gateway never turned off');
    await context.close();
  });

  test('the terminal command card shows the status the backend reports', async () => {
    const { page, context } = await settingsPage('remote');
    const status = await backend('cli_shim_status');
    await page.getByTestId('cli-card').waitFor();
    const hint = await page.getByTestId('cli-hint').innerText();
    if (!status.binary) assert.equal(hint, 'This build does not carry the tep command.');
    else if (!status.installed) assert.equal(hint, 'Not installed. Use the button, or restart the app.');
    else assert.match(hint, /Ready|Installed, but/);
    await context.close();
  });
});

describe('Compute and Computer Use', () => {
  test('a machine that cannot be reached is added, shown unreachable and removed', async () => {
    const { page, context } = await settingsPage('compute');
    const host = 'nobody@unreachable.invalid';
    await page.getByTestId('machine-host').fill(host);
    await page.getByTestId('machine-add').click();
    await until(async () => (await backend('compute_machines')).some((m) => m.host === host), 'the machine never reached the backend');
    const row = page.getByTestId(`machine-${host}`);
    await row.waitFor();
    await row.getByTestId('machine-summary').filter({ hasNotText: 'checking…' }).waitFor({ timeout: 60000 });
    await row.getByRole('button', { name: 'Remove this machine' }).click();
    await until(async () => !(await backend('compute_machines')).some((m) => m.host === host), 'the machine was never removed');
    await row.waitFor({ state: 'detached' });
    // Modal is not installed on this machine.
    if (!(await backend('modal_status')).installed) await page.getByTestId('modal-state').filter({ hasText: 'Not installed' }).waitFor();
    await context.close();
  });

  test('Computer Use shows what the helper reports', async () => {
    const { page, context } = await settingsPage('computer');
    const status = await backend('computer_use_status');
    await page.getByTestId('computer-card').waitFor();
    // The card reads "Checking…" until the helper's answer reaches the page.
    const shown = await until(
      async () => {
        const text = await page.getByTestId('computer-availability').innerText();
        return text === 'Checking…' ? null : text;
      },
      'the Computer Use card still said Checking… after 60 seconds',
      60000,
    );
    if (status.available && status.accessibility === 'granted') assert.match(shown, /^Ready\./);
    else assert.equal(shown, status.reason || 'Not available on this machine.');
    assert.equal(await page.getByTestId('computer-open-setup').count(), status.accessibility === 'unsupported' ? 0 : 1);
    await context.close();
  });
});

describe('Beta features', () => {
  test('the connected-services switch says when the preference cannot be reached', async () => {
    const { page, context } = await settingsPage('beta');
    const direct = await app.invoke('quamor_connectors', { body: { action: 'beta' } });
    if ('error' in direct) {
      await page.getByText('Could not access the connector preference on this device.').waitFor();
    } else {
      await page.waitForFunction(() => !document.querySelector('[data-testid="beta-services"]')?.disabled);
    }
    await page.getByTestId('beta-experiments').click();
    assert.equal(await page.evaluate(() => localStorage.getItem('vexa.beta.experiments')), '1');
    await context.close();
  });
});

// The proxy password typed above is kept in the settings, but must reach no log and no
// application output.
describe('secrets', () => {
  test('the proxy password is in neither the debug log nor the output', async () => {
    assert.ok(!readDebugLog(app).includes('pw8Kq2'), 'the proxy password reached the debug log');
    assert.ok(!app.stderrTail().includes('pw8Kq2'), 'the proxy password reached the output');
  });
});
