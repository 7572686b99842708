// A signed-in Codex subscription account behind the real backend, offline. The pinned
// account adapter is installed for real with `agent_adapter_install` (npm, the shipped lock,
// the shared npm cache), and the account's profile is seeded as a finished sign-in leaves
// it: its `account.json` and its credential in a Secret Service of the test's own
// (tests/acp/codex_account.py). The vendor's backend is the loopback Responses endpoint
// over HTTPS with a test certificate (tests/acp/fake_responses_server.py --tls), named by
// the backend's origin setting. The native Codex program reads its account there, the
// accounts view calls it connected, and the patched adapter, started by the host as the
// account agent, answers a prompt streamed from the fake. A delegated task's grant on that
// account then reaches the real tools host's task check.
// Heavy: the adapter installation and a large native program; run its file alone:
//   xvfb-run -a node --test --test-concurrency=1 e2e/codex-account.test.mjs (VEXA_BIN, UI_DIST as for ui/e2e)
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { build } from 'esbuild';
import { textCatalogues } from './esbuild-texts.mjs';
import { agentClient, startResponsesServer } from './codex-peer.mjs';
import { startSecretService } from './cloud-helpers.mjs';
import { builtInterface, launchBrowser, openPage, startApp, startModelServer, startServer, until, writeEngineConfig } from './harness.mjs';
import { boundSession, draftPage, explained, pane, send, TURN_MS } from './pane.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const SEED = path.join(repo, 'tests/acp/codex_account.py');
const ACCOUNT_ID = 'acct-e2e0123456789abcdef';
const AGENT_ID = `cli-codex~${ACCOUNT_ID}`;
const EMAIL = 'person@example.org';
const WORKSPACE_ACCOUNT = 'workspace-e2e';

let secrets;
let model;
let app;
let scratch;
let programTemp;
let agent;
let work;
let roleProfile;
let engineModel;
let server;
let browser;

// A certificate for 127.0.0.1 that the native program is told to trust; an end entity, as
// its TLS library refuses a certificate authority's own certificate as a server's.
function testCertificate(folder) {
  const cert = path.join(folder, 'cert.pem');
  const key = path.join(folder, 'key.pem');
  execFileSync(
    'openssl',
    [
      'req',
      '-x509',
      '-newkey',
      'rsa:2048',
      '-nodes',
      '-keyout',
      key,
      '-out',
      cert,
      '-days',
      '2',
      '-subj',
      '/CN=127.0.0.1',
      '-addext',
      'subjectAltName=IP:127.0.0.1',
      '-addext',
      'basicConstraints=critical,CA:FALSE',
    ],
    { stdio: 'ignore' },
  );
  return { cert, key };
}

// The profile a finished sign-in leaves: the record and the credential in the keyring.
function seedAccount() {
  const dir = path.join(app.dataDir, 'agent-accounts', 'codex', ACCOUNT_ID);
  mkdirSync(path.join(dir, 'home'), { recursive: true, mode: 0o700 });
  const record = { id: ACCOUNT_ID, kind: 'codex', email: EMAIL, orgId: null, plan: 'plus', addedAtMs: Date.now() };
  writeFileSync(path.join(dir, 'account.json'), JSON.stringify(record, null, 2), { mode: 0o600 });
  const seeded = spawnSync('/usr/bin/python3', [SEED, path.join(dir, 'home'), EMAIL, WORKSPACE_ACCOUNT], {
    env: { ...process.env, ...secrets.env },
    encoding: 'utf8',
    timeout: 30000,
  });
  assert.equal(seeded.status, 0, `seeding the Codex credential failed: ${seeded.stderr}`);
}

before(async () => {
  scratch = mkdtempSync(path.join(tmpdir(), 'codex-account-e2e-'));
  await build({
    entryPoints: [path.join(here, '../src/agents/acp/roleProfile.ts')],
    bundle: true,
    format: 'esm',
    platform: 'node',
    outfile: path.join(scratch, 'roleProfile.mjs'),
    logLevel: 'silent',
  });
  roleProfile = await import(pathToFileURL(path.join(scratch, 'roleProfile.mjs')).href);
  programTemp = path.join(scratch, 'program-temp');
  mkdirSync(programTemp, { mode: 0o700 });
  secrets = await startSecretService();
  const { cert, key } = testCertificate(scratch);
  model = await startResponsesServer(path.join(scratch, 'requests.jsonl'), ['--tls', cert, key, '--account', WORKSPACE_ACCOUNT]);
  app = await startApp({
    ...secrets.env,
    VEXA_CHATGPT_ORIGIN: `https://127.0.0.1:${model.port}`,
    CODEX_CA_CERTIFICATE: cert,
    // The packages come from the shared npm cache, outside the test's HOME.
    npm_config_cache: process.env.npm_config_cache ?? path.join(homedir(), '.npm'),
    // Codex places its sandbox helper in the profile, but never below the temporary folder,
    // where the test's data folder lies; its temporary folder is elsewhere here.
    TMPDIR: programTemp,
  });
  // The engine runs beside the outside agents: the interface connects to it first, and its
  // agents are the roles an account conversation may delegate to.
  engineModel = await startModelServer();
  writeEngineConfig(app.dataDir, engineModel.port);
  work = await app.baseWorkspace();
});

after(async () => {
  agent?.stopListening();
  await browser?.close();
  await server?.close();
  await app?.stop();
  engineModel?.child.kill('SIGKILL');
  model?.child.kill('SIGKILL');
  await secrets?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const modelInputs = () => requests().map((r) => JSON.stringify(r.body?.input ?? []));
const requests = () =>
  readFileSync(path.join(scratch, 'requests.jsonl'), 'utf8')
    .trim()
    .split('\n')
    .filter(Boolean)
    .map((l) => JSON.parse(l));

test('the pinned adapter installs and a seeded sign-in reads as a connected account', async () => {
  assert.equal(await app.answer('agent_adapter_install', { kind: 'codex' }), null);
  seedAccount();
  const view = await app.answer('agent_accounts', { kind: 'codex' });
  assert.equal(view.adapterReady, true, `the adapter is not ready: ${JSON.stringify(view)}`);
  assert.deepEqual(
    view.accounts.map((a) => ({ id: a.id, email: a.email, connected: a.connected })),
    [{ id: ACCOUNT_ID, email: EMAIL, connected: true }],
  );
});

test('the account conversation streams its reply from the subscription backend', async () => {
  agent = agentClient(app, AGENT_ID);
  // The marker command: the host starts the account's own patched adapter instead.
  await agent.start('quamor-account');
  const init = await agent.request('initialize', {
    protocolVersion: 1,
    clientCapabilities: { fs: { readTextFile: false, writeTextFile: false }, terminal: false },
  });
  assert.equal(init.protocolVersion, 1);
  const sessionId = (await agent.request('session/new', { cwd: work, mcpServers: [] }, 120000)).sessionId;
  const from = agent.lines.length;
  const answer = await agent.request('session/prompt', { sessionId, prompt: [{ type: 'text', text: 'SAY:offline account reply' }] }, 120000);
  assert.equal(answer.stopReason, 'end_turn');
  const text = agent.chunks(sessionId, from).join('');
  assert.match(text, /offline account reply/, `the streamed text was ${JSON.stringify(text)}`);
  const turns = requests().filter((r) => r.path.split('?')[0].endsWith('/responses'));
  assert.ok(
    turns.some((r) => r.path.startsWith('/backend-api/codex/responses')),
    `no turn reached the subscription backend: ${turns.map((r) => r.path).join(', ')}`,
  );
  // Codex offers its model the tools its model catalog describes; without the fake's
  // catalog the turn carried none, and no tool server could have been reached.
  const offered = turns.at(-1)?.body?.tools ?? [];
  assert.ok(
    offered.some((t) => t.name === 'exec_command'),
    `the account's turn offered no shell tool: ${offered.map((t) => t.name ?? t.type).join(', ')}`,
  );
});

// A delegated task on this account: the grant names the parent conversation and the task,
// the tools host reads it, and then asks the task store, which holds no such task.
test("a delegated task's grant on the account reaches the task check of the tools host", async () => {
  const task = { denied: ['task'], skills: [], automatic: false };
  const built = roleProfile.buildProfile({ kind: 'codex', role: null, toolsKey: 'quamor-task-account-e2e', skills: [], delegates: false, task });
  const answer = await app.invoke('prepare_acp_tools', {
    key: 'quamor-task-account-e2e',
    directory: work,
    skills: [],
    allowLab: false,
    projectId: null,
    delegation: { sessionId: 'ses_parent_account', accountId: AGENT_ID, taskId: 'task-account-e2e', roles: [] },
    policy: { denied: built.denied, fileTools: built.fileTools },
  });
  assert.deepEqual(answer, { error: 'This delegated task does not exist' });
});

test('stopping the account agent ends its adapter', async () => {
  await app.answer('acp_stop', { agentId: AGENT_ID, generation: agent.attachment.generation, clientId: agent.attachment.clientId });
  await until(async () => !(await app.answer('acp_running')).includes(AGENT_ID), 'the account agent was still running 20 s after acp_stop', 20000);
});

// The whole road through the conversation pane: the account chosen in the runtime picker,
// its agent asking for a delegation through the tools relay, the person's "Delegate", the
// interface's delegation loop starting the child conversation on the account, the child's
// prompt delivered through the instruction queue and answered by the model, and its result
// carried back to the parent conversation.
// Fails with what the page read besides the error.
async function withPage(page, error) {
  const last = requests()
    .filter((r) => r.path.split('?')[0].endsWith('/responses'))
    .at(-1)?.body;
  const tools = (last?.tools ?? []).flatMap((t) => (t.type === 'namespace' ? (t.tools ?? []).map((n) => `${t.name}${n.name}`) : [t.name ?? t.type]));
  const queue = await app.invoke('instruction_queue', { request: { type: 'list' } });
  throw new Error(
    `${error.message}\nThe page read:\n${(await page.locator('body').innerText()).slice(-1500)}\nThe model was last offered: ${tools.join(', ')}\nThe queue held: ${JSON.stringify(queue).slice(0, 3000)}`,
  );
}

// Against the subscription backend Codex offers its model the tools its model catalog
// (`/backend-api/codex/models`, served by the fake) describes, the tools relay's among them.
// The relay lists `delegate_agent` only for a grant with delegation roles: the shipped
// experiment assistant, which the application deploys into the engine as a real user has
// it, is the role this conversation may hand work to.
describe('a task delegated to the account agent in the conversation pane', () => {
  const CHILD_PROMPT = 'SAY:child finished the survey';
  test('runs on the account and its result reaches the parent', async () => {
    server = await startServer(builtInterface(), app);
    browser = await launchBrowser();
    const registry = [{ id: AGENT_ID, name: EMAIL, command: 'quamor-account', args: [] }];
    const { page } = await draftPage(browser, server, { storage: { 'vexa.acp.agents.v1': JSON.stringify(registry) } });
    const picker = pane(page).getByRole('combobox', { name: 'Runtime' });
    await until(async () => (await picker.locator(`option[value="${AGENT_ID}"]`).count()) === 1, 'the runtime picker never offered the account', 20000);
    await picker.selectOption(AGENT_ID);
    const request = { request_id: 'delegate-e2e-1', agent: 'experiment', text: CHILD_PROMPT, files: [] };
    await send(page, `TOOL:delegate_agent ${JSON.stringify(request)}`);
    await boundSession(page).catch((error) => withPage(page, error));
    // Codex asks before it calls a tool server's tool; then the proposal waits for the person.
    const permission = pane(page).getByRole('region', { name: 'The agent asks permission:' });
    const delegate = pane(page).getByRole('button', { name: 'Delegate', exact: true });
    await until(
      async () => (await permission.count()) > 0 || (await delegate.count()) > 0,
      'neither a permission card nor the delegation proposal appeared',
      TURN_MS,
    ).catch((error) => withPage(page, error));
    if ((await permission.count()) > 0) await permission.getByRole('button', { name: 'Allow once' }).click();
    await explained(page, delegate, TURN_MS).catch((error) => withPage(page, error));
    await delegate.click();
    await until(() => modelInputs().some((i) => i.includes(CHILD_PROMPT)), "the child's prompt never reached the model", TURN_MS).catch((error) =>
      withPage(page, error),
    );
    // The child's answer comes back to the parent, whose agent is prompted with the report.
    // The parent's own history holds the delegation request, and so the child's prompt too:
    // the report is the agent message that carries the child's reply.
    const childAt = modelInputs().findIndex((i) => i.includes(CHILD_PROMPT));
    const report = /Quamor agent message[^"]*experiment[\s\S]*State: completed[\s\S]*child finished the survey/;
    await until(
      () =>
        modelInputs()
          .slice(childAt + 1)
          .some((i) => report.test(i)),
      "the child's result never reached the parent's agent",
      TURN_MS,
    ).catch((error) => withPage(page, error));
  });
});

// The interface's own account road, bundled from its modules into a bare page that has the
// bridge stand-in and nothing else: `loadAccounts` reading the real installation and the
// seeded account, `AccountSignIn` around the native program's real `codex login`, which
// prints its sign-in link offline and is cancelled, and the runtime store's
// `loadAcpCatalog` starting the account agent and reading its models from the fake
// subscription backend.
describe('the account road of the interface', () => {
  let road;
  let page;
  let context;

  before(async () => {
    const folder = path.join(scratch, 'road');
    mkdirSync(folder, { recursive: true });
    await build({
      stdin: {
        contents: [
          "import { loadAccounts } from './agents/acp/accounts';",
          "import { AccountSignIn } from './agents/acp/signIn';",
          "import { useRuntimeStore } from './agents/runtimeStore';",
          "import { installAgentPorts } from './agents/start';",
          // The store reaches the account agents through the ports the window installs at start.
          'installAgentPorts();',
          'window.__road = { loadAccounts, AccountSignIn, catalog: (id, force) => useRuntimeStore.getState().loadAcpCatalog(id, force) };',
        ].join('\n'),
        resolveDir: path.join(here, '../src'),
        loader: 'ts',
      },
      bundle: true,
      format: 'esm',
      platform: 'browser',
      plugins: [textCatalogues],
      outfile: path.join(folder, 'road.js'),
      logLevel: 'silent',
    });
    writeFileSync(path.join(folder, 'index.html'), '<!doctype html><html><head><script type="module" src="/road.js"></script></head><body></body></html>');
    road = await startServer(folder, app);
    browser ??= await launchBrowser();
    ({ page, context } = await openPage(browser, road, { path: '/' }));
    await page.waitForFunction(() => typeof window.__road === 'object', null, { timeout: 30000 });
  });

  after(async () => {
    await context?.close();
    await road?.close();
  });

  // The pids of native Codex programs of this application's installation that run `login`.
  const loginProcesses = () =>
    readdirSync('/proc')
      .filter((p) => /^\d+$/.test(p))
      .filter((p) => {
        try {
          const argv = readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0');
          return argv[0].startsWith(app.dataDir) && argv.includes('login');
        } catch {
          return false;
        }
      });

  test('loadAccounts reads the installation and routes the connected account to its agent', async () => {
    const view = await page.evaluate(() => window.__road.loadAccounts('codex'));
    assert.equal(view.installed, true, JSON.stringify(view));
    assert.equal(view.adapterReady, true, JSON.stringify(view));
    assert.deepEqual(
      view.accounts.map((a) => ({ id: a.id, email: a.email, connected: a.connected })),
      [{ id: ACCOUNT_ID, email: EMAIL, connected: true }],
    );
    const registry = JSON.parse(await page.evaluate(() => localStorage.getItem('vexa.acp.agents.v1')));
    assert.deepEqual(
      registry.filter((a) => a.id === AGENT_ID),
      [{ id: AGENT_ID, name: EMAIL, command: 'quamor-account', args: [] }],
    );
  });

  test("AccountSignIn passes on the real sign-in link, and a cancel ends the login's process with no end event", async () => {
    const started = await page.evaluate(async () => {
      window.__signIn = { links: [], dones: [] };
      const s = await window.__road.AccountSignIn.start('codex', null, {
        onLink: (url) => window.__signIn.links.push(url),
        onDone: (payload) => window.__signIn.dones.push(payload),
      });
      window.__signIn.session = s;
      return s.id;
    });
    assert.match(started, /^login-/);
    const links = await until(
      async () => {
        const seen = await page.evaluate(() => window.__signIn.links);
        return seen.length ? seen : null;
      },
      'the page never received the sign-in link of `codex login`',
      60000,
    );
    const link = new URL(links[0]);
    assert.equal(`${link.origin}${link.pathname}`, 'https://auth.openai.com/oauth/authorize');
    assert.match(link.searchParams.get('redirect_uri') ?? '', /^http:\/\/(localhost|127\.0\.0\.1):\d+\//);
    assert.ok(loginProcesses().length > 0, 'the login runs the native program of the installation');
    const cancelled = await page.evaluate(() =>
      window.__signIn.session.cancel().then(
        () => ({ ok: true }),
        (error) => ({ error: String(error) }),
      ),
    );
    await until(() => loginProcesses().length === 0, 'a process of the cancelled login was still running 20 s later', 20000);
    // The backend holds no login of this kind any more: a second one starts, and is cancelled too.
    const again = await page.evaluate(async () => {
      const s = await window.__road.AccountSignIn.start('codex', null, { onLink() {}, onDone() {} });
      await s.cancel().catch(() => {});
      return s.id;
    });
    assert.match(again, /^login-/);
    await until(() => loginProcesses().length === 0, 'the second login was still running 20 s after its cancel', 20000);
    assert.deepEqual(await page.evaluate(() => window.__signIn.dones), [], `a done event followed the cancel (${JSON.stringify(cancelled)})`);
    // The cancelled sign-ins never became accounts: the listing still holds the seeded one.
    const view = await page.evaluate(() => window.__road.loadAccounts('codex'));
    assert.deepEqual(
      view.accounts.filter((a) => a.email !== '').map((a) => a.id),
      [ACCOUNT_ID],
      `after the cancel (${JSON.stringify(cancelled)}) the accounts were ${JSON.stringify(view.accounts)}`,
    );
  });

  test("loadAcpCatalog starts the account agent and reads the subscription backend's models", async () => {
    const catalog = await page.evaluate((id) => window.__road.catalog(id), AGENT_ID);
    assert.equal(catalog.status, 'ready', JSON.stringify(catalog));
    const models = catalog.options.filter((o) => o.category === 'model' || o.id === 'model').flatMap((o) => o.options.map((v) => v.value));
    assert.ok(
      models.some((m) => m.startsWith('fake-model')),
      `the catalog offered ${JSON.stringify(models)}`,
    );
  });
});

// The Models settings' Codex block on the full interface: the connected account with its
// models from the account's catalogue, one hidden from the menus; "Disconnect" signing the
// account out with the official program; and "Connect Codex" from an address that names the
// account, signing that same account in again with the real `codex login`, whose link the
// panel offers, until "Cancel" ends it. Last in the file: the account stays signed out.
describe("the Models settings' account block", () => {
  let page;
  let context;
  const loginHomes = () =>
    readdirSync('/proc')
      .filter((p) => /^\d+$/.test(p))
      .flatMap((p) => {
        try {
          const argv = readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0');
          if (!argv[0].startsWith(app.dataDir) || !argv.includes('login')) return [];
          return [
            readFileSync(`/proc/${p}/environ`, 'utf8')
              .split('\0')
              .find((e) => e.startsWith('CODEX_HOME=')) ?? '',
          ];
        } catch {
          return [];
        }
      });

  before(async () => {
    server ??= await startServer(builtInterface(), app);
    browser ??= await launchBrowser();
    ({ page, context } = await openPage(browser, server, { path: '/settings/models' }));
  });
  after(async () => {
    await context?.close();
  });

  test("lists the connected account and its catalogue's models, and hides one from the menus", async () => {
    const block = page.getByTestId('model-block-codex');
    await block.getByTestId(`account-codex-${ACCOUNT_ID}`).getByText(`Connected · ${EMAIL}`).waitFor({ timeout: 120000 });
    await block.getByRole('button', { name: 'Codex', exact: true }).click();
    const boxes = block.getByRole('checkbox', { name: /^Show .+ in the model menu$/ });
    await until(async () => (await boxes.count()) > 0, `the block never listed the account's models: ${await block.innerText()}`, 120000);
    const first = boxes.first();
    const label = (await first.locator('xpath=..').innerText()).trim();
    const name = label.replace(/^Show /, '').replace(/ in the model menu$/, '');
    assert.ok(await page.getByTestId('selected-models-card').getByText(name, { exact: true }).count(), `${name} was not among the selected models`);
    await first.uncheck();
    const record = JSON.parse(await page.evaluate(() => localStorage.getItem('quamor.models.appearance.v1')));
    const hidden = Object.entries(record).filter(([, v]) => v.hidden);
    assert.equal(hidden.length, 1, JSON.stringify(record));
    assert.ok(hidden[0][0].startsWith(`acp/${encodeURIComponent(AGENT_ID)}/`), `the hidden key was ${hidden[0][0]}`);
    assert.equal(await page.getByTestId('selected-models-card').getByText(name, { exact: true }).count(), 0, `${name} stayed among the selected models`);
  });

  test('"Disconnect" signs the account out, and "Connect Codex" signs the same account in again until cancelled', async () => {
    const block = page.getByTestId('model-block-codex');
    await block.getByRole('button', { name: 'Disconnect' }).click();
    const connect = block.getByTestId('account-connect-codex');
    await connect.waitFor({ timeout: 60000 }).catch(async (error) => {
      throw new Error(`${error.message}\nThe block read: ${await block.innerText()}`);
    });
    const view = await app.answer('agent_accounts', { kind: 'codex' });
    assert.deepEqual(
      view.accounts.map((a) => ({ id: a.id, connected: a.connected })),
      [{ id: ACCOUNT_ID, connected: false }],
    );

    await page.goto(`${server.url}/settings/models?reconnect=${encodeURIComponent(AGENT_ID)}`);
    await connect.click();
    const panel = block.getByTestId('account-signin-codex');
    await panel.getByText('Finish signing in in the browser opened by the official agent.').waitFor({ timeout: 60000 });
    await panel.getByRole('button', { name: 'Open sign-in page' }).waitFor({ timeout: 60000 });
    const homes = loginHomes();
    assert.equal(homes.length, 1, `the logins running were ${JSON.stringify(homes)}`);
    assert.ok(homes[0].includes(`/${ACCOUNT_ID}/`), `the login did not run in the account's own profile: ${homes[0]}`);
    await panel.getByRole('button', { name: 'Cancel' }).click();
    await connect.waitFor({ timeout: 20000 });
    await until(() => loginHomes().length === 0, 'the cancelled login was still running 20 s later', 20000);
    assert.equal(await block.getByRole('alert').count(), 0, `the block showed an error: ${await block.innerText()}`);
  });
});
