// The Settings sections that change the engine's tool servers, and General's conversation
// sync, in Chromium against the real executable and engine through the test bridge: a
// local tool server written with the protocol SDK is created, reaches "Connected", is
// disabled and removed; browser control is enabled for Debian's Chromium; a real
// conversation is mirrored into a chosen folder. Every change is read back from the
// backend, never from the page. Only the folder picker is answered by the page.
// Run: xvfb-run -a node --test e2e/settings-tools.test.mjs (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { openPage, startConversationRig, until } from './harness.mjs';
import { boundSession, draftPage, send } from './pane.mjs';
import { readDebugLog } from './window-helpers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ECHO_SERVER = path.resolve(here, '../../tests/agent_tools/echo_server.mjs');

let rig;
let scratch;

before(async () => {
  rig = await startConversationRig();
  scratch = mkdtempSync(path.join(tmpdir(), 'settings-tools-'));
});
after(async () => {
  await rig?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const backend = (cmd, args) => rig.app.answer(cmd, args);
const mcpConfig = async () => (await backend('read_opencode_config')).mcp ?? {};

async function settingsPage(section, options = {}) {
  const opened = await openPage(rig.browser, rig.server, { ...options, path: `/settings/${section}` });
  await opened.page.locator(`[data-screen="settings"][data-section="${section}"]`).waitFor({ timeout: 15000 });
  return opened;
}

describe('Connectors', () => {
  test('a custom local tool server is created, connects, is disabled and removed', async () => {
    const { page, context, errors } = await settingsPage('connectors');
    // The engine must be connected before connectors can be created.
    await page.getByTestId('connector-create').click({ timeout: 120000 });
    await page.getByTestId('connector-name').fill('Echo Tools!');
    // An empty line in the launch command yields no configuration.
    await page.getByTestId('connector-command-field').fill(`${process.execPath}\n\n${ECHO_SERVER}`);
    assert.equal(await page.getByTestId('connector-save').isDisabled(), true, 'a command with an empty line can be saved');
    await page.getByTestId('connector-command-field').fill(`${process.execPath}\n${ECHO_SERVER}`);
    await page.getByTestId('connector-save').click();
    const entry = await until(async () => (await mcpConfig())['echo-tools'], 'the connector never reached the engine configuration', 60000);
    assert.deepEqual(entry.command, [process.execPath, ECHO_SERVER]);
    assert.equal(entry.type, 'local');

    // The dialog closes once the engine took the server; a refusal would show in it.
    await page
      .getByTestId('connector-dialog')
      .waitFor({ state: 'detached', timeout: 60000 })
      .catch(async () => {
        throw new Error(
          `the dialog stayed open: ${await page.getByTestId('connector-dialog').innerText()}\n${readDebugLog(rig.app)
            .split('\n')
            .filter((l) => !/status →|connect →|connect FAILED|restart declined/.test(l))
            .slice(-60)
            .join('\n')}`,
        );
      });
    // Back on the catalogue the connector is listed.
    const card = page.getByTestId('connector-card-echo-tools');
    await card.waitFor({ timeout: 30000 });

    // A second connector of the same name is refused before anything is written.
    await page.getByTestId('connector-create').click();
    await page.getByTestId('connector-name').fill('echo tools');
    await page.getByTestId('connector-command-field').fill(`${process.execPath}\n${ECHO_SERVER}`);
    await page.getByTestId('connector-save').click();
    await page.getByText('A connector with this name already exists.').waitFor();
    page.once('dialog', (dialog) => void dialog.accept());
    await page.getByRole('button', { name: 'Cancel' }).click();

    await card.click();
    await page.getByTestId('connector-status').filter({ hasText: 'Connected' }).waitFor({ timeout: 60000 });

    await page.getByTestId('connector-toggle').click();
    await until(async () => (await mcpConfig())['echo-tools']?.enabled === false, 'the connector was never disabled in the configuration', 60000);
    await page.getByTestId('connector-status').filter({ hasText: 'Disabled' }).waitFor({ timeout: 60000 });

    await page.getByTestId('connector-remove').click();
    await until(async () => !(await mcpConfig())['echo-tools'], 'the connector was never removed from the configuration', 60000);
    await page.getByTestId('connector-catalog').waitFor();
    await card.waitFor({ state: 'detached' });
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('Browser', () => {
  test('browser control is enabled for the detected browser with an allowlist, then disabled', async () => {
    const detected = await backend('detect_chrome');
    const { page, context } = await settingsPage('browser');
    await page.getByTestId('browser-enable').waitFor({ timeout: 120000 });
    if (detected) await page.getByTestId('browser-profile').selectOption('');
    await page.getByTestId('browser-domains').fill('*.example.org\nexample.com\n');
    await page.getByTestId('browser-tools').selectOption('core,network');
    await page.getByTestId('browser-enable').click();
    const entry = await until(async () => (await mcpConfig())['tepwork-browser'], 'browser control never reached the configuration', 60000);
    const [proxy, flag, program, mode, toolsFlag, tools] = entry.command;
    assert.equal(proxy, await backend('browser_mcp_bin'));
    assert.deepEqual([flag, mode, toolsFlag, tools], ['--browser-mcp', 'mcp', '--tools', 'core,network']);
    assert.equal(program, await backend('agent_browser_bin'));
    assert.equal(entry.environment.AGENT_BROWSER_ALLOWED_DOMAINS, '*.example.org,example.com');
    assert.equal(entry.environment.AGENT_BROWSER_EXECUTABLE_PATH, detected ? detected.path : undefined);
    await page
      .getByTestId('browser-status')
      .filter({ hasText: /^Enabled$/ })
      .waitFor({ timeout: 60000 });

    await page.getByTestId('browser-disable').click();
    await until(async () => !(await mcpConfig())['tepwork-browser'], 'browser control was never removed', 60000);
    await page.getByTestId('browser-status').filter({ hasText: 'Not enabled' }).waitFor({ timeout: 60000 });
    await context.close();
  });
});

describe('Conversation sync', () => {
  test('a refused folder is said, a chosen one receives the real conversation on Sync now', async () => {
    const { page: live, context: liveContext } = await draftPage(rig.browser, rig.server);
    await send(live, 'Count the cells in plate 3.');
    const id = await boundSession(live);
    await liveContext.close();

    const notFolder = path.join(scratch, 'a-file');
    writeFileSync(notFolder, 'x');
    const refused = await settingsPage('general', { overrides: { pick_folder: { ok: notFolder } } });
    await refused.page.getByTestId('sync-choose').click();
    await refused.page.getByText(/^That folder cannot be used: /).waitFor();
    assert.equal(await refused.page.getByTestId('sync-folder').count(), 0);
    await refused.context.close();

    const mirror = mkdtempSync(path.join(scratch, 'mirror-'));
    const { page, context } = await settingsPage('general', { overrides: { pick_folder: { ok: mirror } } });
    await page.getByTestId('sync-choose').click();
    await page.getByText('Sync folder set.').waitFor();
    await page.getByTestId('sync-folder').filter({ hasText: mirror }).waitFor();
    // A pass mirrors the conversations the page has loaded; on a busy machine the list can
    // still be empty at the first pass ("0 out"), so Sync now is pressed again until a pass
    // mirrors the conversation.
    const mirrored = page.getByText(/^Synced\. 0 in, [1-9]\d* out\.$/);
    await until(
      async () => {
        const button = page.getByTestId('sync-now');
        if (await button.isDisabled()) return false;
        if (await mirrored.count()) return true;
        await button.click();
        await page.waitForTimeout(1000);
        return (await mirrored.count()) > 0;
      },
      'no Sync now pass mirrored the conversation within 60 seconds',
      60000,
    );
    const files = readdirSync(mirror);
    assert.ok(
      files.some((f) => f.includes(id)),
      `the conversation ${id} is not in the mirror folder (${files.join(', ')})`,
    );
    await page
      .getByTestId('sync-last')
      .filter({ hasText: /— 0 in, [1-9]\d* out\./ })
      .waitFor();
    await page.getByTestId('sync-off').click();
    await page.getByText('Conversation sync turned off.').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('vexa.sync.dir.v1')), null);
    await context.close();
  });
});
