// Cloud conversation history end to end: the real executable, the real engine it
// supervises (answered by the scripted fake model) and the shared fake cloud, with an
// account whose cloud history is on. The built interface runs in Chromium against the
// application; its own cloud history pass (ui/src/agents/sync/run.ts) pushes a
// conversation after its turn and pulls the copy another computer left in the cloud into
// the real engine, where the page lists it. The gateway's web client then reads and copies
// a private transcript through the real agent-transcript routes, the copy landing in
// sessions/continued-… with its handoff note.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startCloudRig } from './cloud-helpers.mjs';
import { openPage, until } from './harness.mjs';
import { TURN_MS, boundSession, draftPage, explained, pane, send } from './pane.mjs';

const SCOPE = 'lab-e2e:user-e2e';
let rig;
let cloud;
let model;
let app;
let server;
let browser;

before(async () => {
  rig = await startCloudRig({
    model: true,
    signIn: { lab_id: 'lab-e2e', user_id: 'user-e2e', lab_name: 'Fake Lab E2E', cloud_history_enabled: true },
  });
  ({ cloud, model, app, server, browser } = rig);
});
after(() => rig?.stop());

const stored = () => cloud.control('POST', '/module/history_stored', {});
const rejected = async () => (await cloud.requests()).filter((r) => r.rejected).map((r) => `${r.method} ${r.target}: ${r.rejected}`);

// The same conversation under other identifiers, as another computer's own conversation:
// every engine identifier of the document (the conversation's, its events', messages' and
// parts') is changed in its last character, consistently, so the copy is a whole
// conversation of its own.
function asAnotherConversation(document) {
  const renamed = new Map();
  const text = document.replace(/\b[a-z]{2,5}_[0-9A-Za-z]{12,}\b/g, (id) => {
    if (!renamed.has(id)) {
      const last = id.at(-1);
      renamed.set(id, id.slice(0, -1) + (last === 'z' ? 'y' : 'z'));
    }
    return renamed.get(id);
  });
  return { text, renamed };
}

test('the cloud history pass pushes a conversation after its turn and pulls another computer’s copy into the engine', async () => {
  const { page, context, errors } = await draftPage(browser, server, { overrides: { quamor_status: { args: {} } } });
  await send(page, 'Words to keep in the cloud');
  const id = await boundSession(page);
  await explained(page, pane(page).getByText('The work is finished.'), TURN_MS);

  // The turn's end runs the pass: the conversation goes up, gzip and hash checked by the fake.
  // A pass that ran while the first prompt waited for the engine may have pushed the
  // conversation before its turn; the copy pushed after the turn replaces it.
  const pushed = await until(
    async () => {
      const copy = (await stored()).conversations[id];
      return copy?.document.includes('Words to keep in the cloud') ? copy : undefined;
    },
    `the cloud history pass did not push ${id} with its turn within 60 seconds`,
    60000,
  );
  assert.ok(pushed.document.includes('Words to keep in the cloud'), 'the pushed copy holds the turn');
  assert.equal(JSON.parse(pushed.document).info.id, id);

  // Another computer's conversation waits in the cloud; the page's next pass (the window
  // regaining focus is one of its triggers) pulls it into the real engine.
  const { text, renamed } = asAnotherConversation(pushed.document);
  const other = renamed.get(id);
  assert.ok(other && other !== id);
  await cloud.control('POST', '/module/history_store', { document: text });
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await until(
    async () => (await cloud.requests()).some((r) => r.method === 'GET' && r.target === `/api/desktop/lab/conversations/${other}`),
    `the pass never asked for the cloud copy ${other}`,
    60000,
  );
  // The pass logs what it did: the copy pulled, and no error.
  const logged = await until(
    () => {
      const file = path.join(app.dataDir, 'debug.log');
      const lines = existsSync(file) ? readFileSync(file, 'utf8').split('\n') : [];
      return lines.find((line) => line.includes('cloud history:') && (line.includes(other) || !/errors=$/.test(line)));
    },
    'the cloud history pass logged nothing about the pull',
    60000,
  );
  assert.match(logged, new RegExp(`pulledIds=[^ ]*${other}`), logged);
  assert.match(logged, /errors=$/, `${logged}\nrenamed: ${[...renamed.keys()].join(' ')}\n${text.slice(0, 3000)}`);
  // The engine lists the pulled conversation, and so does the page.
  await explained(page, page.locator(`a[href="/live/${other}"]`).first(), 60000);
  assert.deepEqual(await rejected(), []);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the gateway web client reads a private transcript and copies it into a continued session', async () => {
  await cloud.control('POST', '/module/history_transcript', {
    scope: SCOPE,
    engine: 'codex',
    sessionId: 'thread-7',
    answer: { title: 'Spectra notes', transcript: '# Spectra notes\n\nuser: which peaks?\nagent: the two at 410 nm.\n', revision: 'r1' },
  });
  const configured = await app.answer('set_gateway_config', { enabled: true, lan: false, mode: 'full', port: 0 });
  assert.equal(configured.running, true);

  const context = await browser.newContext();
  await context.addInitScript(() => localStorage.setItem('vexa.onboarding.tour.v1', '1'));
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${configured.loopbackUrl}/#token=${configured.token}`);
  await page.waitForFunction(() => window.__TW_WEB__ === true, null, { timeout: 20000 });
  await page.waitForFunction(() => !location.hash.includes('token') && !!localStorage.getItem('tw_gateway_token'), null, { timeout: 20000 });

  // The web client's transcript requests (agentTranscript in ui/src/bridge/commands/
  // history.ts: list, read with the three keys, copy with the whole request), sent from its
  // own page with its own token.
  const answers = await page.evaluate(async (scope) => {
    const headers = { Authorization: `Bearer ${localStorage.getItem('tw_gateway_token')}` };
    const get = async (target) => {
      const r = await fetch(target, { headers });
      return { status: r.status, body: await r.json() };
    };
    const list = await get('/v1/agent-transcripts');
    const read = await get(`/v1/agent-transcripts?${new URLSearchParams({ scope, engine: 'codex', sessionId: 'thread-7' })}`);
    const copied = await fetch('/v1/agent-transcripts/copy', {
      method: 'POST',
      headers: { ...headers, 'Content-Type': 'application/json' },
      body: JSON.stringify({ action: 'copy', scope, engine: 'codex', sessionId: 'thread-7' }),
    });
    const refused = await fetch('/v1/agent-transcripts/copy', {
      method: 'POST',
      headers: { ...headers, 'Content-Type': 'application/json' },
      body: JSON.stringify({ action: 'forget', scope, engine: 'codex', sessionId: 'thread-7' }),
    });
    return { list, read, copy: { status: copied.status, body: await copied.json() }, refused: { status: refused.status, body: await refused.json() } };
  }, SCOPE);

  assert.equal(answers.list.status, 200, JSON.stringify(answers.list));
  assert.deepEqual(answers.list.body, { scope: SCOPE, transcripts: [{ engine: 'codex', sessionId: 'thread-7', title: 'Spectra notes' }] });
  assert.equal(answers.read.status, 200, JSON.stringify(answers.read));
  assert.equal(answers.read.body.title, 'Spectra notes');
  assert.equal(answers.copy.status, 200, JSON.stringify(answers.copy));
  assert.equal(answers.refused.status, 400, JSON.stringify(answers.refused));

  // The copy is a new folder of the library's sessions with the handoff note in it.
  const source = answers.copy.body.source;
  assert.match(path.basename(source), /^continued-[0-9a-f]{16}$/);
  assert.equal(answers.copy.body.title, 'Spectra notes');
  assert.ok(existsSync(source), `${source} does not exist`);
  const handoff = answers.copy.body.handoff;
  assert.match(handoff, /^\.quamor\/handoffs\/[^/]+$/);
  const note = readFileSync(path.join(source, handoff), 'utf8');
  assert.ok(note.includes('agent: the two at 410 nm.'), `the handoff note lacks the transcript:\n${note}`);
  assert.deepEqual(await rejected(), []);
  assert.deepEqual(errors, []);
  await context.close();
});

test('History lists another device’s transcript, reads it and continues it here; a codex row syncs to my devices', async () => {
  await cloud.control('POST', '/module/history_transcript', {
    scope: SCOPE,
    engine: 'codex',
    sessionId: 'thread-8',
    answer: { title: 'Absorbance run', transcript: '# Absorbance run\n\nuser: plot it\nagent: plotted at 600 nm.\n', revision: 'r2' },
  });
  // An outside-agent conversation of this window, not yet given to the account.
  const folder = await app.baseWorkspace();
  const bindings = {
    'codex-local-1': { agentId: 'cli-codex~acct-e2e', title: 'Local codex notes', directory: folder, created: Date.now(), updated: Date.now() },
  };
  const { page, context, errors } = await openPage(browser, server, {
    path: '/history',
    overrides: { quamor_status: { args: {} } },
    storage: { 'vexa.acp.sessionBindings.v2': JSON.stringify(bindings) },
  });

  // "Sync to my devices" gives the conversation to the signed-in account's history.
  const row = page.getByTestId('history-row-codex-local-1');
  await row.waitFor({ timeout: 60000 });
  await row.getByTestId('history-sync').click();
  await row.getByTestId('history-sync').waitFor({ state: 'detached' });
  const owner = await page.evaluate(() => JSON.parse(localStorage.getItem('vexa.acp.sessionBindings.v2'))['codex-local-1'].historyOwner);
  assert.equal(owner, SCOPE);

  // The other devices' transcripts, read through the real agent_transcript command.
  const section = page.getByTestId('history-devices');
  await section.getByText('From your other devices').waitFor({ timeout: 60000 });
  await section.getByRole('button', { name: 'Absorbance run' }).click();
  const reader = page.getByTestId('history-transcript');
  await reader.getByText('agent: plotted at 600 nm.').waitFor({ timeout: 30000 });
  await reader.getByText('Codex').waitFor();

  // "Continue here" copies it into a new folder with its hand-off note and opens a draft.
  await reader.getByTestId('history-continue').click();
  await page.waitForFunction(() => location.pathname.startsWith('/live'), null, { timeout: 60000 });
  const draft = await until(
    async () => {
      const value = await page.evaluate(() => document.querySelector('[data-testid="conversation-pane"] textarea')?.value ?? '');
      return value.includes('Absorbance run') ? value : null;
    },
    'the continued transcript never reached the composer',
    60000,
  );
  assert.match(draft, /held so far with Codex/);
  const note = /`(\.quamor\/handoffs\/[^`]+)`/.exec(draft)?.[1];
  assert.ok(note, `the draft names no hand-off note:\n${draft}`);
  // The copy is a new folder of the base workspace's sessions holding the note it names.
  const sessions = path.join(folder, 'sessions');
  const copied = readdirSync(sessions).filter((f) => /^continued-[0-9a-f]{16}$/.test(f) && existsSync(path.join(sessions, f, note)));
  assert.equal(copied.length, 1, `no continued folder holds ${note}: ${readdirSync(sessions).join(', ')}`);
  assert.ok(readFileSync(path.join(sessions, copied[0], note), 'utf8').includes('agent: plotted at 600 nm.'));
  assert.ok((await rejected()).length === 0, (await rejected()).join('\n'));
  assert.deepEqual(errors, []);
  await context.close();
});
