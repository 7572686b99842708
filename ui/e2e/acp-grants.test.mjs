// The tool grant an account conversation sends before each prompt, built by the interface's
// own code and handed to the real application's `prepare_acp_tools`: the grant the tools
// host refuses is exactly the one that would stop every prompt of such a conversation.
// Run: xvfb-run -a npm run e2e (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { after, before, test } from 'node:test';
import { build } from 'esbuild';
import { startApp } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
let app;
let roleProfile;
let bundleDir;

before(async () => {
  // The grant builder is plain TypeScript without imports; it is bundled as it stands, so
  // the test sends what the interface sends.
  bundleDir = mkdtempSync(path.join(tmpdir(), 'acp-grants-'));
  const out = path.join(bundleDir, 'roleProfile.mjs');
  await build({
    entryPoints: [path.join(here, '../src/agents/acp/roleProfile.ts')],
    bundle: true,
    format: 'esm',
    platform: 'node',
    outfile: out,
    logLevel: 'silent',
  });
  roleProfile = await import(pathToFileURL(out).href);
  app = await startApp();
});

after(async () => {
  await app?.stop();
  if (bundleDir) rmSync(bundleDir, { recursive: true, force: true });
});

const rule = (permission, pattern, action) => ({ permission, pattern, action });
const ROLES = [
  { name: 'build', description: '', prompt: '', rules: [] },
  { name: 'reviewer', description: 'Reviews', prompt: '', rules: [rule('edit', '*', 'deny'), rule('bash', '*', 'deny')] },
  { name: 'experiment', description: 'Experiments', prompt: '', rules: [] },
  { name: 'user/analyst', description: 'Analyses', prompt: '', rules: [rule('webfetch', '*', 'deny')] },
];

async function prepare(key, directory, delegation) {
  return app.invoke('prepare_acp_tools', {
    key,
    directory,
    skills: [],
    allowLab: false,
    projectId: null,
    delegation,
    policy: { denied: ['task'], fileTools: false },
  });
}

test('the delegation grant of an account conversation is accepted by the real tools host', async () => {
  const directory = await app.baseWorkspace();
  const grant = roleProfile.delegationGrant({ accountId: 'cli-codex~acct-e2e', role: null, roles: ROLES, skills: [], labProjectId: () => null });
  assert.deepEqual(
    grant.roles.map((r) => [r.name, r.readOnly]),
    [
      ['reviewer', true],
      ['experiment', false],
      ['user/analyst', false],
    ],
  );
  const answer = await prepare('quamor-role-e2e', directory, grant);
  assert.ok('ok' in answer, `prepare_acp_tools refused the interface's grant: ${JSON.stringify(answer)}`);
  assert.equal(typeof answer.ok.command, 'string');
  assert.ok(Array.isArray(answer.ok.env), `the tool server entry has no environment: ${JSON.stringify(answer.ok)}`);
});

test('the grant the interface used to send is refused, so the check above can fail', async () => {
  const directory = await app.baseWorkspace();
  const grant = roleProfile.delegationGrant({ accountId: 'cli-codex~acct-e2e', role: null, roles: ROLES, skills: [], labProjectId: () => null });
  // Its own conversation as the parent, no task: one of the pair without the other.
  const halfPair = await prepare('quamor-role-e2e-2', directory, { ...grant, sessionId: 'ses_own' });
  assert.match(JSON.stringify(halfPair.error ?? halfPair), /Invalid personal-account delegation grant/);
  // A role without its read-only flag.
  const noFlag = await prepare('quamor-role-e2e-3', directory, { ...grant, roles: grant.roles.map(({ readOnly, ...r }) => r) });
  assert.ok(!('ok' in noFlag), `a role without readOnly was accepted: ${JSON.stringify(noFlag)}`);
  assert.match(JSON.stringify(noFlag.error), /readOnly/);
});
