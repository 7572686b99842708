// The custom connector dialog with the connector builder, in Chromium against the real
// backend and engine: the logo address goes to the real download_connector_logo (a host that
// does not resolve, so the standard icon is used; a plain http address is refused before any
// request), the builder's conversation runs on the scripted agent-protocol agent, whose one
// "quamor-connector-proposal" block fills the form, and adding the connector writes it into
// the engine's configuration with its conversation linked to it.
// Run: xvfb-run -a node --test --test-concurrency=1 e2e/connectors-builder.test.mjs (VEXA_BIN, UI_DIST as for ui/e2e).
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { openPage, startConversationRig, until } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const SCRIPTED = path.resolve(here, '../../tests/acp/scripted_agent.mjs');
const ECHO_SERVER = path.resolve(here, '../../tests/agent_tools/echo_server.mjs');
// Named as a Codex engine, so the builder's role profile applies to it as to a real one.
const AGENT = { id: 'scripted-codex', name: 'Scripted codex', command: process.execPath, args: [SCRIPTED, 'protocol'] };
const TURN_MS = 120000;

let rig;
before(async () => {
  rig = await startConversationRig();
});
after(async () => {
  await rig?.stop();
});

test('the connector builder fills the form, the logo falls back to the standard icon, and the connector is added', async () => {
  const { page, errors } = await openPage(rig.browser, rig.server, {
    path: '/settings/connectors',
    storage: { 'vexa.acp.agents.v1': JSON.stringify([AGENT]) },
  });
  await page.getByTestId('connector-create').click({ timeout: 120000 });
  const panel = page.getByTestId('connector-builder-panel');
  await panel.getByText('Which platform would you like to connect?').waitFor({ timeout: 60000 });

  const logo = page.getByTestId('connector-logo-url');
  const state = page.getByTestId('connector-logo-state');
  await logo.fill('http://cdn.vendor.com/logo.png');
  await state.getByText('Standard icon will be used').waitFor();
  // A public-looking address goes to the backend, which cannot resolve it here.
  await logo.fill('https://cdn.no-such-host-vexa-e2e.com/logo.png');
  await state.getByText('Standard icon will be used').waitFor({ timeout: 30000 });
  assert.equal(await page.locator('[data-testid="connector-logo-state"] img').count(), 0);
  await state.getByRole('button', { name: 'Remove logo' }).click();
  await state.waitFor({ state: 'detached' });

  await panel.getByRole('combobox', { name: 'Runtime' }).selectOption(AGENT.id);
  const proposed = { name: 'Echo tools', type: 'local', command: [process.execPath, ECHO_SERVER], url: '' };
  await panel.getByRole('textbox', { name: 'Message to the builder' }).fill(`propose-connector:${JSON.stringify(proposed)}`);
  await panel.getByRole('button', { name: 'Send' }).click();
  await panel
    .getByText('Configuration updated. Review it, then add your connector.')
    .waitFor({ timeout: TURN_MS })
    .catch(async (error) => {
      throw new Error(`${error.message}\nThe panel read:\n${(await panel.innerText()).slice(-2000)}`);
    });
  assert.equal(await page.getByTestId('connector-name').inputValue(), 'Echo tools');
  assert.equal(await page.getByTestId('connector-command-field').inputValue(), `${process.execPath}\n${ECHO_SERVER}`);
  assert.equal(await panel.getByText('quamor-connector-proposal').count(), 0);

  await until(async () => await page.getByTestId('connector-save').isEnabled(), 'adding to be possible once the reply ended', TURN_MS);
  await page.getByTestId('connector-save').click();
  const entry = await until(
    async () => (await rig.app.answer('read_opencode_config')).mcp?.['echo-tools'],
    'the connector never reached the engine configuration',
    60000,
  );
  assert.deepEqual(entry.command, [process.execPath, ECHO_SERVER]);
  // The builder's conversation is linked to the new connector, which keeps it off the History screen.
  const links = async () => Object.values(JSON.parse((await page.evaluate(() => localStorage.getItem('quamor.connector-conversations.v1'))) ?? '{}'));
  await until(async () => JSON.stringify(await links()) === '["echo-tools"]', 'the builder conversation was never linked to the connector', 30000).catch(
    async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await links())}`);
    },
  );
  assert.deepEqual(errors, []);
});
