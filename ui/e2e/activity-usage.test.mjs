// The activity popover's usage in Chromium against the real executable, over a synthetic
// home: turns written into the real engine's own database (priced, unpriced and older ones,
// in three conversations), a Claude Code log of the person's own sign-in, and the sign-ins
// of both command-line agents, whose plan windows `plan_usage` asks of the vendors' usage
// endpoints, here the shared fake cloud on loopback over verified HTTPS. The popover shows
// the workbench's own row only, with no plan windows, and its detail page lists the spend
// of each conversation, most spent first.
// Run: xvfb-run -a node --test --test-concurrency=1 e2e/activity-usage.test.mjs (VEXA_BIN, UI_DIST as for ui/e2e).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startCloudRig } from './cloud-helpers.mjs';
import { openPage, until } from './harness.mjs';

let rig;
let cloud;
let app;
let server;
let browser;

const DAY = 24 * 3600 * 1000;

function write(file, text) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, text);
}

// Adds turns to the engine's own message table while the engine runs, as its own writes
// would: through SQLite, waiting for the engine's lock when it holds one.
function addEngineTurns(db, turns) {
  const script = `
import json, sqlite3, sys
rows = json.loads(sys.argv[2])
db = sqlite3.connect(sys.argv[1], timeout=30)
with db:
    for i, r in enumerate(rows):
        data = {"role": "assistant", "model": {"providerID": r["provider"], "modelID": "m"}, "cost": r["cost"],
                "tokens": {"input": r["input"], "output": r["output"], "reasoning": 0, "cache": {"read": r["read"], "write": 0}}}
        db.execute("INSERT INTO session_message (id, session_id, type, seq, time_created, time_updated, data) VALUES (?, ?, 'assistant', ?, ?, ?, ?)",
                   ("msg_synthetic_%d" % i, r["session"], i, r["at"], r["at"], json.dumps(data)))
`;
  execFileSync('python3', ['-c', script, db, JSON.stringify(turns)], { stdio: ['ignore', 'ignore', 'inherit'] });
}

before(async () => {
  rig = await startCloudRig({
    secrets: false,
    env: (cloud) => ({ VEXA_CLAUDE_USAGE_ORIGIN: cloud.url, VEXA_CODEX_USAGE_ORIGIN: cloud.url, HTTPS_PROXY: '', https_proxy: '' }),
  });
  ({ cloud, app, server, browser } = rig);
});

after(() => rig?.stop());

test("the popover shows the workbench's usage of a synthetic home, and its spend per conversation", async () => {
  const home = path.join(app.root, 'home');
  const now = Date.now();
  // Both agents signed in on this computer; the popover never shows their own usage.
  write(path.join(home, '.claude', '.credentials.json'), JSON.stringify({ claudeAiOauth: { accessToken: 'claude-e2e-token' } }));
  write(path.join(home, '.codex', 'auth.json'), JSON.stringify({ tokens: { access_token: 'codex-e2e-token', account_id: 'acc-e2e' } }));
  const claudeLine = {
    type: 'assistant',
    timestamp: new Date(now).toISOString(),
    requestId: 'req-1',
    message: { id: 'msg-1', model: 'claude-sonnet-4-5', usage: { input_tokens: 300000, output_tokens: 0 } },
  };
  write(path.join(home, '.claude', 'projects', 'plankton', 'session.jsonl'), `${JSON.stringify(claudeLine)}\n`);

  // The engine creates its database when it first starts.
  const db = path.join(app.dataDir, 'runtime', 'xdg-data', 'opencode', 'opencode.db');
  await until(
    async () => {
      if (!existsSync(db)) return false;
      const tables = execFileSync('python3', [
        '-c',
        'import sqlite3,sys; print([r[0] for r in sqlite3.connect(sys.argv[1], timeout=30).execute("select name from sqlite_master")])',
        db,
      ]);
      return tables.includes("'session_message'");
    },
    'the engine never created its message table',
    90000,
  );
  // Today: a priced turn and one on the application's own cloud provider, whose price the
  // engine does not know (its cost is not counted, its tokens are); three days ago another
  // priced turn; eight days ago one outside the week.
  addEngineTurns(db, [
    { session: 'ses_synthetic_big', provider: 'anthropic', cost: 1.5, input: 1000, output: 200, read: 0, at: now },
    { session: 'ses_synthetic_cloud', provider: 'quamor', cost: 5, input: 100, output: 20, read: 0, at: now },
    { session: 'ses_synthetic_small', provider: 'anthropic', cost: 0.75, input: 500, output: 50, read: 10, at: now - 3 * DAY },
    { session: 'ses_synthetic_old', provider: 'anthropic', cost: 40, input: 9000, output: 900, read: 0, at: now - 8 * DAY },
  ]);

  // The page asks `agent_usage` for today and the last seven days and `plan_usage` of both vendors.
  const { page, context, errors } = await openPage(browser, server, { path: '/' });
  await page.getByTestId('rail-activity').click();
  const popover = page.getByRole('dialog', { name: 'Activity' });
  const lines = popover.getByRole('button', { name: /Quamor/ });
  await lines.first().getByText('$1.50').waitFor({ timeout: 60000 });
  assert.equal(await lines.count(), 1, 'the popover shows a usage line besides the workbench');
  const calls = await page.evaluate(() => window.__vexaCalls.filter((c) => c.cmd === 'agent_usage' || c.cmd === 'plan_usage'));
  const usageCall = calls.find((c) => c.cmd === 'agent_usage');
  assert.ok(usageCall, 'the page never asked for the usage');
  assert.equal(usageCall.args.todayStartMs - usageCall.args.weekStartMs >= 6 * DAY - 3600 * 1000, true, JSON.stringify(usageCall.args));
  assert.ok(
    calls.some((c) => c.cmd === 'plan_usage'),
    'the page never asked for the plan windows',
  );

  // The summary the page read holds the outside agent too: the popover leaves it out.
  const summary = await app.answer('agent_usage', { todayStartMs: usageCall.args.todayStartMs, weekStartMs: usageCall.args.weekStartMs });
  assert.ok(
    summary.agents.some((a) => a.agent === 'claude' && a.today.pricedTurns === 1),
    `the Claude Code log was not counted: ${JSON.stringify(summary.agents)}`,
  );
  const workbench = summary.agents.find((a) => a.agent === 'workbench');
  assert.deepEqual(
    [workbench.today.pricedTurns, workbench.today.unpricedTurns, workbench.week.pricedTurns, workbench.week.costUsd],
    [1, 1, 2, 2.25],
    JSON.stringify(workbench),
  );
  // The vendors were asked with the stored tokens; their windows are in the plan answer,
  // and the workbench row draws none of them.
  const plan = await app.answer('plan_usage', {});
  assert.deepEqual([plan.claude.length, plan.codex.length, plan.claudeError ?? null, plan.codexError ?? null], [2, 2, null, null], JSON.stringify(plan));
  const vendorCalls = (await cloud.requests()).filter((r) => r.target === '/api/oauth/usage' || r.target === '/backend-api/wham/usage');
  assert.ok(vendorCalls.length >= 4, `the vendors were asked ${vendorCalls.length} times: the page's refresh and this test's call`);
  assert.equal(await lines.first().locator('.activity-bar').count(), 0, 'the workbench line drew a plan window');

  // The detail page: the three figures and the spend of each conversation in the week, the
  // most spent first; the conversation older than the week is not there.
  await lines.first().click();
  await popover.getByText('Today: $1.50').waitFor({ timeout: 10000 });
  await popover.getByText('Week: $2.25').waitFor({ timeout: 10000 });
  assert.equal(await popover.locator('.activity-row .activity-bar').count(), 0, 'the usage page drew a plan window');
  const spend = await popover.locator('.activity-spend li').allInnerTexts();
  assert.deepEqual(
    spend.map((s) => s.replace(/\s+/g, ' ').trim()),
    ['ses_synthetic_big $1.50', 'ses_synthetic_small $0.75', 'ses_synthetic_cloud 120 tokens'],
  );
  await popover.getByRole('button', { name: /Back/ }).click();
  await lines.first().waitFor({ timeout: 10000 });
  assert.deepEqual(errors, []);
  await context.close();
});
