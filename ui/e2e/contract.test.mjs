// The end-to-end bridge stand-in holds the calls and answers of `window.__vexaOverrides` to
// the command table's contract: a planted call the real command refuses rejects in the page
// and makes closing the test's context fail. The page is served by a route, with no backend.
// Run: xvfb-run -a npm run e2e
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { BRIDGE_STUB, launchBrowser, watchContract } from './harness.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const generation = '9f86d081884c7d659a2feaa0c55ad015';
const role = { name: 'user/reviewer', readOnly: true, access: { denied: ['task'], skills: [], labProjectId: null } };
const prepare = {
  key: 'k',
  directory: '/w',
  skills: [],
  allowLab: false,
  projectId: null,
  delegation: { sessionId: null, accountId: 'cli-codex~acct-1234', taskId: null, roles: [role] },
  policy: { denied: [], fileTools: false },
};
const withoutReadOnly = { ...prepare, delegation: { ...prepare.delegation, roles: [{ name: role.name, access: role.access }] } };

async function stubPage(overrides) {
  const context = await browser.newContext();
  await context.route('**/*', (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html><title>stub</title>' }));
  await context.addInitScript((o) => (window.__vexaOverrides = o), overrides);
  await context.addInitScript(BRIDGE_STUB);
  const faults = await watchContract(context);
  const page = await context.newPage();
  await page.goto('http://stub.invalid/');
  return { context, page, faults };
}

const invoke = (page, cmd, args) =>
  page.evaluate(
    ([c, a]) =>
      window.__vexa.invoke(c, a).then(
        (ok) => ({ ok }),
        (error) => ({ error: String(error) }),
      ),
    [cmd, args],
  );

test('overridden calls that fit their contract pass, planted faults fail the test', async () => {
  const { context, page, faults } = await stubPage({
    acp_send: { ok: null },
    prepare_acp_tools: { ok: { name: 'quamor', command: '/bin/x', args: ['--quamor-tools-mcp', 'e'], env: [] } },
  });
  assert.deepEqual(await invoke(page, 'acp_send', { agentId: 'a', generation, clientId: 'c', line: '{}' }), { ok: null });
  assert.equal((await invoke(page, 'prepare_acp_tools', prepare)).ok.name, 'quamor');
  assert.deepEqual(faults, []);

  const numeric = await invoke(page, 'acp_send', { agentId: 'a', generation: 7, clientId: 'c', line: '{}' });
  assert.match(numeric.error, /`generation` should be a string, not number/);
  const grant = await invoke(page, 'prepare_acp_tools', withoutReadOnly);
  assert.match(grant.error, /`delegation\.roles\[0\]\.readOnly` is missing/);
  assert.equal(faults.length, 2);
  await assert.rejects(context.close(), /Command contract broken by the bridge stand-in:[\s\S]*generation[\s\S]*readOnly/);
});

test('an override answer is held to the declared answer shape', async () => {
  const { context, page, faults } = await stubPage({ acp_start: { ok: { generation: 3, clientId: 'c', sequence: 0, frames: [], truncated: false } } });
  const started = await invoke(page, 'acp_start', { agentId: 'a', command: 'x', args: [] });
  assert.match(started.error, /answer to acp_start[\s\S]*`generation` should be a string/);
  assert.equal(faults.length, 1);
  await assert.rejects(context.close(), /Command contract broken/);
});
