// A real outside agent behind the real backend: the Codex protocol adapter from npm
// (tests/acp/codex, installed by scripts/setup) started by the application's agent host,
// talking offline to the loopback Responses endpoint (tests/acp/fake_responses_server.py)
// through a custom model provider in its private configuration. The test is the protocol
// client the interface is: it writes each JSON-RPC line with `acp_send` and reads the agent's
// lines as the "acp:line" events the window receives. It covers a streamed reply, a
// permission answered both ways, a cancelled turn, the tools relay as the agent's tool
// server (an account conversation's grant built by the interface's own grant code and handed
// to the real `prepare_acp_tools`), a delegated task's grant, and stopping the agent.
// Heavy: the adapter is a large native program; the suite runs its files one at a time.
// Run: xvfb-run -a node --test --test-concurrency=1 e2e/codex-acp.test.mjs (VEXA_BIN as for ui/e2e).
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { after, before, test } from 'node:test';
import { build } from 'esbuild';
import { CODEX_ACP, agentClient, startResponsesServer, writeCodexHome } from './codex-peer.mjs';
import { startApp, until } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const AGENT_ID = 'codex-e2e';

let app;
let model;
let codexHome;
let work;
let logDir;
let agent;
let roleProfile;
let sessionId;

before(async () => {
  if (!existsSync(CODEX_ACP)) throw new Error(`The Codex protocol adapter is not installed at ${CODEX_ACP}; run scripts/setup.`);
  logDir = mkdtempSync(path.join(tmpdir(), 'codex-e2e-'));
  await build({
    entryPoints: [path.join(here, '../src/agents/acp/roleProfile.ts')],
    bundle: true,
    format: 'esm',
    platform: 'node',
    outfile: path.join(logDir, 'roleProfile.mjs'),
    logLevel: 'silent',
  });
  roleProfile = await import(pathToFileURL(path.join(logDir, 'roleProfile.mjs')).href);
  model = await startResponsesServer(path.join(logDir, 'requests.jsonl'));
  codexHome = writeCodexHome(model.port);
  app = await startApp({ CODEX_HOME: codexHome });
  work = await app.baseWorkspace();
  agent = agentClient(app, AGENT_ID);
  await agent.start(CODEX_ACP);
  const init = await agent.request('initialize', {
    protocolVersion: 1,
    clientCapabilities: { fs: { readTextFile: false, writeTextFile: false }, terminal: false },
  });
  assert.equal(init.protocolVersion, 1);
  sessionId = (await agent.request('session/new', { cwd: work, mcpServers: [] })).sessionId;
  assert.equal(typeof sessionId, 'string');
});

after(async () => {
  agent?.stopListening();
  await app?.stop();
  model?.child.kill('SIGKILL');
  for (const folder of [codexHome, logDir]) if (folder) rmSync(folder, { recursive: true, force: true });
});

const prompt = (session, text, ms) => agent.request('session/prompt', { sessionId: session, prompt: [{ type: 'text', text }] }, ms);
const requests = () =>
  readFileSync(path.join(logDir, 'requests.jsonl'), 'utf8')
    .trim()
    .split('\n')
    .map((l) => JSON.parse(l).body);

test('the reply streams as lines of the attachment, in the host sequence order', async () => {
  assert.equal(typeof agent.attachment.generation, 'string', 'the attachment generation is a text');
  const from = agent.lines.length;
  const answer = await prompt(sessionId, 'SAY:alpha beta gamma delta');
  assert.equal(answer.stopReason, 'end_turn');
  assert.equal(
    agent.chunks(sessionId, from).join('').includes('alpha beta gamma delta'),
    true,
    `the streamed text was ${JSON.stringify(agent.chunks(sessionId, from))}`,
  );
  const sorted = [...agent.sequences].sort((a, b) => a - b);
  assert.deepEqual(agent.sequences, sorted, 'lines arrived out of sequence');
  assert.equal(new Set(agent.sequences).size, agent.sequences.length, 'a line arrived twice');
});

test('a command the agent asks for runs when allowed and does not when rejected', async () => {
  const cases = [
    { file: 'allowed-by-person.txt', kind: 'allow_once', exists: true },
    { file: 'rejected-by-person.txt', kind: 'reject_once', exists: false },
  ];
  for (const { file, kind, exists } of cases) {
    const asked = [];
    agent.onRequest = (message) => {
      if (message.method !== 'session/request_permission')
        return void agent.send({ jsonrpc: '2.0', id: message.id, error: { code: -32601, message: `unsupported: ${message.method}` } });
      asked.push(message.params);
      const option = message.params.options.find((o) => o.kind === kind);
      agent.reply(message.id, option ? { outcome: { outcome: 'selected', optionId: option.optionId } } : { outcome: { outcome: 'cancelled' } });
    };
    const answer = await prompt(sessionId, `RUN:touch ${file}`);
    assert.equal(asked.length, 1, `the agent asked ${asked.length} times for permission to create ${file}`);
    assert.match(asked[0].toolCall.title, new RegExp(file.replace('.', '\\.')));
    assert.ok(
      asked[0].options.some((o) => o.kind === kind),
      `the agent offered no ${kind} option: ${JSON.stringify(asked[0].options)}`,
    );
    assert.equal(typeof answer.stopReason, 'string');
    assert.equal(existsSync(path.join(work, file)), exists, `${file} ${exists ? 'was not' : 'was'} created after ${kind}`);
  }
  agent.onRequest = null;
});

test('a cancelled turn ends as cancelled while its reply is still streaming', async () => {
  const from = agent.lines.length;
  const answer = prompt(sessionId, 'SLOW:300');
  await until(() => agent.chunks(sessionId, from).some((t) => t.startsWith('word')), 'the slow reply never began to stream', 60000);
  await agent.send({ jsonrpc: '2.0', method: 'session/cancel', params: { sessionId } });
  assert.equal((await answer).stopReason, 'cancelled');
  const words = agent.chunks(sessionId, from).filter((t) => t.startsWith('word')).length;
  assert.ok(words < 300, `all ${words} words streamed although the turn was cancelled`);
});

// The grant of a conversation with a role, as the interface builds it, handed to the real
// tools host; the agent gets the answered tool server and calls its file listing.
async function relaySession(key, delegation) {
  const reviewer = { name: 'reviewer', description: 'Reviews', prompt: '', rules: [{ permission: 'edit', pattern: '*', action: 'deny' }] };
  const built = roleProfile.buildProfile({ kind: 'codex', role: reviewer, toolsKey: key, skills: [], delegates: true });
  assert.equal(built.fileTools, true, 'a read-only Codex role should get the workspace file tools');
  const entry = await app.answer('prepare_acp_tools', {
    key,
    directory: work,
    skills: [],
    allowLab: false,
    projectId: null,
    delegation,
    policy: { denied: built.denied, fileTools: built.fileTools },
  });
  const created = await agent.request('session/new', { cwd: work, mcpServers: [entry], _meta: built.profile.sessionMeta });
  return created.sessionId;
}

async function listThroughRelay(session) {
  writeFileSync(path.join(work, 'relay-marker.txt'), 'seen through the relay\n');
  agent.onRequest = (message) => {
    // Codex asks before it calls a tool server's tool; the person allows it.
    const option = message.params?.options?.find((o) => o.kind === 'allow_once');
    agent.reply(message.id, option ? { outcome: { outcome: 'selected', optionId: option.optionId } } : { outcome: { outcome: 'cancelled' } });
  };
  const from = agent.lines.length;
  const before = requests().length;
  const answer = await prompt(session, 'TOOL:list_files {}');
  agent.onRequest = null;
  assert.equal(answer.stopReason, 'end_turn');
  const offered = requests()
    .slice(before)
    .flatMap((b) => b.tools ?? [])
    .flatMap((t) => (t.type === 'namespace' ? t.tools.map((n) => `${t.name}${n.name}`) : [t.name]));
  assert.ok(
    offered.some((n) => n?.endsWith('list_files')),
    `the relay's tools were not offered to the model: ${offered.join(', ')}`,
  );
  const text = agent.chunks(session, from).join('');
  assert.match(text, /Tool answered: /, `the agent never answered with the tool's output: ${text}`);
  assert.match(text, /relay-marker\.txt/, `the relay's file listing did not reach the model: ${text}`);
}

test('the agent uses the tools relay of an account grant as its tool server', async () => {
  const grant = roleProfile.delegationGrant({ accountId: 'cli-codex~acct-e2e', role: null, roles: [], skills: [], labProjectId: () => null });
  await listThroughRelay(await relaySession('quamor-role-codex-e2e', grant));
});

// A delegated task's grant names both its parent conversation and its task. The tools host
// reads it (a malformed pair would be "Invalid personal-account delegation grant") and then
// checks the task in the delegation store: only tasks that store has started are granted.
// Tasks are started for account agents, which this build cannot run yet, so the grant of a
// task the store does not hold is the one this test can send.
test('a delegated task grant reaches the task check of the real tools host', async () => {
  const task = { denied: ['task'], skills: [], automatic: false };
  const reviewer = { name: 'reviewer', description: 'Reviews', prompt: '', rules: [{ permission: 'edit', pattern: '*', action: 'deny' }] };
  const built = roleProfile.buildProfile({ kind: 'codex', role: reviewer, toolsKey: 'quamor-task-codex-e2e', skills: [], delegates: false, task });
  const grant = { sessionId: 'ses_parent_e2e', accountId: 'cli-codex~acct-e2e', taskId: 'task-codex-e2e', roles: [] };
  const answer = await app.invoke('prepare_acp_tools', {
    key: 'quamor-task-codex-e2e',
    directory: work,
    skills: [],
    allowLab: false,
    projectId: null,
    delegation: grant,
    policy: { denied: built.denied, fileTools: built.fileTools },
  });
  assert.deepEqual(answer, { error: 'This delegated task does not exist' });
});

test('stopping the agent ends its process and its attachment', async () => {
  assert.ok((await app.answer('acp_running')).includes(AGENT_ID));
  await app.answer('acp_stop', { agentId: AGENT_ID, generation: agent.attachment.generation, clientId: agent.attachment.clientId });
  await until(async () => !(await app.answer('acp_running')).includes(AGENT_ID), 'the agent was still running 20 s after acp_stop', 20000);
  await until(() => agent.exits.some((e) => e.generation === agent.attachment.generation), 'no acp:exit event came for the stopped agent', 20000);
  const refused = await app.invoke('acp_send', {
    agentId: AGENT_ID,
    generation: agent.attachment.generation,
    clientId: agent.attachment.clientId,
    line: '{}',
    context: null,
  });
  assert.ok(!('ok' in refused), 'a line was accepted for a stopped agent');
});
