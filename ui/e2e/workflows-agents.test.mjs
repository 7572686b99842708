// Agent workflows in Chromium against the real backend and the real engine, whose only model
// is the scripted one (tests/acp/fake_model_server.py): three boxes with a question run as
// turns of the run's own conversation, "Oui." follows the yes wire and the step prompts reach
// the model as the runner wrote them; "Maybe" fails the run with its sentence in the panel;
// "/workflow <name>" in a conversation starts a run whose card shows in its thread.
// Run: xvfb-run -a node --test --test-concurrency=1 e2e/workflows-agents.test.mjs (VEXA_BIN, UI_DIST).
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { builtInterface, launchBrowser, noteRig, openPage, startApp, startModelServer, startServer, until, writeEngineConfig } from './harness.mjs';
import { boundSession, draftPage, explained, pane, send, TURN_MS } from './pane.mjs';

const ON = { storage: { 'vexa.beta.workflows': '1' } };
let model;
let app;
let server;
let browser;
let unnote;

before(async () => {
  const dist = builtInterface();
  model = await startModelServer();
  app = await startApp();
  unnote = noteRig(model, app);
  writeEngineConfig(app.dataDir, model.port);
  server = await startServer(dist, app);
  browser = await launchBrowser();
  await app.baseWorkspace();
});

after(async () => {
  unnote?.();
  await browser?.close();
  await server?.close();
  await app?.stop();
  model?.child.kill('SIGKILL');
});

const agentFlow = (id, boxes, edges) => ({
  version: 1,
  id,
  name: `Flow ${id}`,
  trigger: { type: 'manual' },
  active: false,
  nodes: [{ id: 'trigger', type: 'trigger', prompt: '', x: 20, y: 40 }, ...boxes.map((b) => ({ agent: 'build', x: 0, y: 0, ...b }))],
  edges,
});

async function save(def) {
  const reply = await app.invoke('workflow_save', { id: def.id, json: JSON.stringify(def, null, 2) });
  assert.ok(!('error' in reply), JSON.stringify(reply));
}

const debugTail = () => {
  const file = path.join(app.dataDir, 'debug.log');
  return existsSync(file) ? readFileSync(file, 'utf8').slice(-4000) : '(no debug log)';
};

const runsOnDisk = async (id) => ((await app.invoke('workflow_runs', { id, limit: 20 })).ok ?? []).map((t) => JSON.parse(t));

// Opens the editor and runs the workflow once the engine is ready (the button waits for it).
async function runInEditor(id, { run: start = true } = {}) {
  const opened = await openPage(browser, server, { ...ON, path: `/workflows/${id}` });
  const run = opened.page.getByRole('button', { name: 'Run', exact: true });
  await run.waitFor({ timeout: 30000 }).catch(async (error) => {
    const shown = await opened.page
      .locator('body')
      .innerText()
      .catch(() => '(no page)');
    throw new Error(`${error.message}\nThe page showed:\n${shown.slice(0, 1500)}\nErrors: ${opened.errors.join('; ')}`);
  });
  await until(async () => !(await run.isDisabled()), `the Run button of ${id} never became enabled (engine not ready?)`, 120000);
  if (start) await run.click();
  return opened;
}

async function finished(id) {
  return until(
    async () => {
      const [run] = await runsOnDisk(id);
      return run && run.status !== 'running' ? run : null;
    },
    `the run of ${id} never ended on disk`,
    120000,
  );
}

test('three boxes with a question run as engine turns and follow the yes wire', async () => {
  await save(
    agentFlow(
      'agents-yes',
      [
        { id: 'a', type: 'agent', prompt: 'SAY:Counted the samples.' },
        { id: 'q', type: 'question', prompt: 'SAY:Oui.' },
        { id: 'n', type: 'agent', prompt: 'SAY:Took the no road.' },
        { id: 'y', type: 'agent', prompt: 'SAY:Took the yes road.' },
      ],
      [
        { from: 'trigger', to: 'a' },
        { from: 'a', to: 'q' },
        { from: 'q', to: 'n', branch: 'no' },
        { from: 'q', to: 'y', branch: 'yes' },
      ],
    ),
  );
  const { page, context } = await runInEditor('agents-yes');
  const run = await finished('agents-yes');
  assert.equal(run.status, 'done', `${JSON.stringify(run)}\n${debugTail()}`);
  assert.deepEqual(
    run.steps.map((s) => [s.nodeId, s.from, s.agent, s.status, s.answer ?? null]),
    [
      ['a', 'trigger', 'build', 'done', null],
      ['q', 'a', 'build', 'done', 'yes'],
      ['y', 'q', 'build', 'done', null],
    ],
  );
  assert.equal(run.steps[2].output.trim(), 'Took the yes road.');
  // The question's prompt as the model received it: the box's text, then the workflow's lines.
  const asked = model.requests().map((r) => r.lastUser);
  const question = asked.find((t) => t.startsWith('SAY:Oui.'));
  assert.ok(question, `the model never received the question; it was asked: ${JSON.stringify(asked.slice(-6))}`);
  assert.ok(
    question.includes(
      `SAY:Oui.\n\n---\nQuamor Workflow "Flow agents-yes", step 2. This message comes from the workflow, not from a person: nobody is watching, so do the work without asking questions. Save the files you make in runs/${run.id}/.\nWork from your answer to the previous step ("SAY:Counted the samples.").\nAnswer with exactly one word: yes or no.`,
    ),
    question,
  );
  assert.ok(!asked.some((t) => t.startsWith('SAY:Took the no road.')), 'the no branch ran');
  await page.locator('.run-panel[data-status="done"]').waitFor({ timeout: 20000 });
  // The panel takes the finished run's steps a moment after its status: wait for them.
  await until(
    async () => /Step 3 of 3[\s\S]*Done/.test(await page.locator('.run-panel').innerText()),
    "The run panel never showed the finished run's three steps.",
    20000,
  );
  // The transcript reads the run's conversation: each step prompt under "Workflow" with its answer.
  await page.getByRole('button', { name: 'Open conversation' }).click();
  const transcript = page.locator(`[data-transcript="${run.id}"]`);
  await transcript.waitFor({ timeout: 30000 });
  await until(async () => /Took the yes road\./.test(await transcript.innerText()), 'the transcript never showed the last answer');
  assert.equal(await transcript.locator('li').count(), 3);
  // The yes box's details: what it received is the question's answer; the no box did not run.
  await page.locator('.run-panel-steps [data-step="y"] button').click();
  const details = page.locator('.run-box-details[data-details="y"]');
  await details.waitFor({ timeout: 10000 });
  assert.match(await details.innerText(), /What it received\s+Oui\.[\s\S]*What it produced\s+Nothing written[\s\S]*What it answered\s+Took the yes road\./);
  // The box may sit under the open card: the click goes to the box itself.
  await page.locator('.workflow-box[data-box="n"]').dispatchEvent('click');
  await page.locator('.run-box-details[data-details="n"]', { hasText: 'This box did not run in this run.' }).waitFor({ timeout: 10000 });
  await context.close();
  // A run whose conversation's metadata names another run is refused.
  const other = { ...run, id: '20260101-000000-fake', steps: [] };
  const saved = await app.invoke('workflow_save_run', { id: 'agents-yes', runId: other.id, json: JSON.stringify(other) });
  assert.ok(!('error' in saved), JSON.stringify(saved));
  const linked = await openPage(browser, server, { ...ON, path: `/workflows/agents-yes?run=${other.id}&transcript=1` });
  await linked.page.getByRole('alert').filter({ hasText: 'The conversation could not be opened.' }).waitFor({ timeout: 30000 });
  await linked.context.close();
});

test('"Maybe" to a question fails the run with the unclear-answer sentence', async () => {
  await save(
    agentFlow(
      'agents-maybe',
      [
        { id: 'q', type: 'question', prompt: 'SAY:Maybe' },
        { id: 'y', type: 'agent', prompt: 'SAY:never' },
      ],
      [
        { from: 'trigger', to: 'q' },
        { from: 'q', to: 'y', branch: 'yes' },
      ],
    ),
  );
  const { page, context } = await runInEditor('agents-maybe');
  const run = await finished('agents-maybe');
  assert.equal(run.status, 'failed');
  assert.equal(run.error, 'unclearAnswer');
  assert.deepEqual(
    run.steps.map((s) => [s.nodeId, s.status]),
    [['q', 'failed']],
  );
  await page.getByRole('alert').filter({ hasText: 'The question got no clear answer (yes or no): the run stopped.' }).waitFor({ timeout: 20000 });
  await context.close();
});

test('the creator on the workflow-builder agent: a fenced answer previewed, applied, saved and undone', async () => {
  await save(agentFlow('creator-flow', [{ id: 'a', type: 'agent', prompt: 'SAY:first' }], [{ from: 'trigger', to: 'a' }]));
  const proposal = {
    version: 1,
    id: 'creator-flow',
    name: 'Flow creator-flow',
    active: false,
    trigger: { type: 'manual' },
    nodes: [
      { id: 'trigger', type: 'trigger', prompt: '' },
      { id: 'a', type: 'agent', agent: 'build', prompt: 'SAY:first' },
      { id: 'b', type: 'agent', agent: 'no-such-agent', prompt: 'Summarise the answer' },
    ],
    edges: [
      { from: 'trigger', to: 'a' },
      { from: 'a', to: 'b' },
    ],
  };
  const { page, context, errors } = await openPage(browser, server, { ...ON, path: '/workflows/creator-flow' });
  const box = page.getByLabel('Describe the workflow');
  await box.waitFor({ timeout: 30000 });
  await until(async () => !(await box.isDisabled()), 'the creator composer never became enabled (engine not ready?)', 120000);
  await box.fill(`PROPOSE:${JSON.stringify(proposal)}`);
  await box.press('Enter');
  const apply = page.getByRole('button', { name: 'Apply' });
  await apply.waitFor({ timeout: 120000 }).catch(async (error) => {
    const shown = await page
      .locator('body')
      .innerText({ timeout: 2000 })
      .catch(() => '(nothing)');
    throw new Error(`${error.message}\nThe page showed: ${shown.slice(0, 1500)}\nErrors: ${errors.map((e) => e.message ?? e).join('; ')}\n${debugTail()}`);
  });
  // The prose shows without the block; the map previews the proposal, the file is unchanged.
  assert.match(await page.locator('.workflow-creator').innerText(), /Here is the map\./);
  assert.ok(!(await page.locator('.workflow-creator').innerText()).includes('quamor-workflow'));
  await page.locator('.workflow-map[data-preview="1"] [data-box="b"]').waitFor({ timeout: 5000 });
  const read = async () => JSON.parse((await app.invoke('workflow_read', { id: 'creator-flow' })).ok);
  assert.equal((await read()).nodes.length, 2);
  const asked = model.requests().map((r) => r.lastUser);
  assert.ok(
    asked.some((t) => t.startsWith('You help a person build a workflow in Quamor') && t.includes('"id": "creator-flow"')),
    'the creator prompt never reached the model',
  );
  await apply.click();
  const applied = await until(async () => {
    const def = await read();
    return def.nodes.length === 3 ? def : null;
  }, 'the applied proposal was never saved');
  // An agent the engine does not offer became "build".
  assert.equal(applied.nodes.find((n) => n.id === 'b').agent, 'build');
  await page.getByRole('button', { name: 'Undo' }).click();
  await until(async () => (await read()).nodes.length === 2, 'Undo never saved the previous workflow');
  await context.close();
});

test('the box card chooses who works, the model and which box feeds it, saved to disk', async () => {
  await save(
    agentFlow(
      'agents-card',
      [
        { id: 'a', type: 'agent', prompt: 'Count the samples' },
        { id: 'b', type: 'agent', prompt: 'Summarise the count', agent: 'retired-agent' },
      ],
      [
        { from: 'trigger', to: 'a' },
        { from: 'a', to: 'b' },
      ],
    ),
  );
  const { page, context } = await runInEditor('agents-card', { run: false });
  const read = async () => JSON.parse((await app.invoke('workflow_read', { id: 'agents-card' })).ok);
  await page.locator('.workflow-box[data-box="b"]').click();
  const card = page.locator('[data-card="b"]');
  // The box's own agent is offered beside the engine's, the creator's own agent never.
  const who = card.getByLabel('Who works');
  const offered = await who.locator('option').evaluateAll((os) => os.map((o) => o.value));
  assert.ok(offered.includes('retired-agent') && offered.includes('build'), `offered: ${offered}`);
  assert.ok(!offered.some((o) => /workflow-builder|^builder$|^help$/.test(o)), `offered: ${offered}`);
  assert.equal(await who.inputValue(), 'retired-agent');
  await who.selectOption('build');
  // The model list comes from the engine: the scripted model is offered beside the default.
  const model = card.getByLabel('Model');
  const models = await until(
    async () => {
      const values = (await model.count()) ? await model.locator('option').evaluateAll((os) => os.map((o) => o.value).filter(Boolean)) : [];
      return values.length ? values : null;
    },
    'the card never offered a model',
    30000,
  );
  await model.selectOption(models[0]);
  await card.getByLabel('Receives').selectOption({ label: 'Trigger' });
  const saved = await until(async () => {
    const def = await read();
    const b = def.nodes.find((n) => n.id === 'b');
    return b.agent === 'build' && b.model === models[0] && def.edges.some((e) => e.from === 'trigger' && e.to === 'b') ? def : null;
  }, "the card's choices never reached the disk");
  assert.equal(saved.edges.filter((e) => e.to === 'b').length, 1);
  await context.close();
});

// "/workflow <name>" in a conversation starts that workflow; the run is filed under the
// conversation and its card follows the conversation's last message in the thread.
test('"/workflow <name>" from a conversation starts a run whose card shows in that thread', async () => {
  await save({
    version: 1,
    id: 'from-chat',
    name: 'Plate summary',
    kernel: 'python',
    trigger: { type: 'manual' },
    active: false,
    nodes: [{ id: 'c0', type: 'code', prompt: 'print("summarised")' }],
    edges: [],
  });
  const { page, context } = await draftPage(browser, server, ON);
  await send(page, 'SAY:Ready when you are.');
  const sessionId = await boundSession(page);
  await explained(page, pane(page).getByText('Ready when you are.'), TURN_MS);
  // Slash commands wait until the turn and its queue are over.
  await explained(page, page.locator('[data-testid="conversation-pane"]:not([data-working]):not([data-queueing])'), TURN_MS);
  await send(page, '/workflow plate summary');
  // The card shows first (a timeout says what the pane read instead), then the run's record.
  await explained(page, pane(page).locator('.bk-workflow-run'), 60000);
  const run = await finished('from-chat');
  assert.equal(run.status, 'done', JSON.stringify(run));
  assert.equal(run.originSessionId, sessionId);
  assert.equal(run.originTurn, 1);
  await explained(page, pane(page).locator(`.bk-workflow-run[data-run="${run.id}"]`), 30000);
  // Read again from the disk after a reload, the card is still there.
  await page.reload();
  await explained(page, pane(page).locator(`.bk-workflow-run[data-run="${run.id}"]`), 60000);
  await context.close();
});

test('answering the question an agent asks during a run lets the run go on to its end', async () => {
  await save(
    agentFlow(
      'agents-answer',
      [
        // The next step quotes the first 60 characters of this prompt: "ASK:" lies beyond them,
        // so the scripted model asks only in this step.
        { id: 'a', type: 'agent', prompt: 'Before counting anything, ask the person whether it is needed. ASK:Count the samples too?' },
        { id: 'b', type: 'agent', prompt: 'SAY:Went on after the answer.' },
      ],
      [
        { from: 'trigger', to: 'a' },
        { from: 'a', to: 'b' },
      ],
    ),
  );
  const { page, context } = await runInEditor('agents-answer');
  const card = page.locator('.run-panel .lc-question');
  await card.locator('legend', { hasText: 'Count the samples too?' }).waitFor({ timeout: 90000 });
  // The answer goes to the engine instance of the workflow's folder, where the question waits.
  await card.getByRole('button', { name: /^Yes/ }).click();
  // The engine offers its own answer beside the options, so a choice is sent with Submit.
  const submit = card.getByRole('button', { name: 'Submit', exact: true });
  if (await submit.count()) await submit.click();
  const run = await finished('agents-answer').catch(async (error) => {
    const asked = model.requests().map((r) => r.lastUser.slice(0, 60));
    throw new Error(
      `${error.message}\nOn disk: ${JSON.stringify(await runsOnDisk('agents-answer'))}\nThe model was asked: ${JSON.stringify(asked.slice(-5))}\nPage errors: ${page.__errors ?? ''}\n${debugTail()}`,
    );
  });
  assert.equal(run.status, 'done', `${JSON.stringify(run)}\n${debugTail()}`);
  assert.deepEqual(
    run.steps.map((s) => [s.nodeId, s.status]),
    [
      ['a', 'done'],
      ['b', 'done'],
    ],
  );
  assert.match(run.steps[1].output, /Went on after the answer\./);
  await page.getByTestId('workflows-waiting').waitFor({ state: 'detached', timeout: 30000 });
  await page.locator('.run-panel[data-status="done"]').waitFor({ timeout: 30000 });
  await context.close();
});

test('a question the agent asks during a run shows the rail dot and its card in the run panel', async () => {
  await save(agentFlow('agents-ask', [{ id: 'a', type: 'agent', prompt: 'ASK:Go on with the samples?' }], [{ from: 'trigger', to: 'a' }]));
  const { page, context } = await runInEditor('agents-ask');
  await page.getByTestId('workflows-waiting').waitFor({ timeout: 90000 });
  assert.equal(await page.getByTestId('workflows-waiting').getAttribute('aria-label'), 'A workflow is waiting for you');
  await page.locator('.run-panel legend', { hasText: 'Go on with the samples?' }).waitFor({ timeout: 10000 });
  // Stopping the run ends it and takes the dot away.
  await page.getByRole('button', { name: 'Stop', exact: true }).click();
  const run = await finished('agents-ask');
  assert.equal(run.status, 'stopped', `${JSON.stringify(run)}\n${debugTail()}`);
  await page.getByTestId('workflows-waiting').waitFor({ state: 'detached', timeout: 30000 });
  await context.close();
});
