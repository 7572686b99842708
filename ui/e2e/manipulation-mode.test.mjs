// Manipulation mode end to end: the web client, served through the real local gateway of the
// real executable, opens "/experiment/<id>" for a conversation that started an experiment
// written by the experiment-tracking script. The pane shows the conversation alone under the
// mode's header with the experiment panel beside its thread (above it in a narrow window),
// read from the record's files through the
// gateway; the experiment agent becomes its job agent while it is idle, and the panel's
// buttons say their sentences in that conversation, which reach the experiment agent on the
// real engine the application supervises (answered by the scripted fake model).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { engineJson, engineTurns, launchBrowser, startApp, startModelServer, until, writeEngineConfig } from './harness.mjs';
import { ENGINE_READY_MS, TURN_MS, explained } from './pane.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const TRACKING = path.resolve(here, '../../resources/skills/experiment-tracking/experiment_tracking.py');
let app;
let model;
let browser;
let gateway;
let biome;

before(async () => {
  model = await startModelServer();
  app = await startApp();
  writeEngineConfig(app.dataDir, model.port);
  biome = await app.answer('create_project', { name: 'Cell culture' });
  const answer = await app.invoke('set_gateway_config', { enabled: true, lan: false, mode: 'full', port: 0 });
  assert.ok('ok' in answer, `set_gateway_config failed: ${JSON.stringify(answer)}`);
  gateway = answer.ok;
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await app?.stop();
  model?.child.kill('SIGKILL');
});

test('manipulation mode shows the record and its buttons speak to the experiment agent', async () => {
  const created = await engineJson(app, '/session', biome.path, { method: 'POST', body: '{}' });
  const id = (created.data ?? created).id;
  const protocol = path.join(biome.path, 'thaw.json');
  writeFileSync(
    protocol,
    JSON.stringify({
      protocol_id: 'thaw',
      title: 'Thaw',
      steps: [
        { step_id: 'warm', order: 1, title: 'Warm the vial' },
        { step_id: 'seed', order: 2, title: 'Seed into a flask' },
      ],
    }),
  );
  const track = (...args) => JSON.parse(execFileSync('python3', [TRACKING, args[0], '--biome', biome.path, ...args.slice(1)], { encoding: 'utf8' }));
  const experiment = track('create', '--title', 'Thaw of HEK293 cells', '--protocol', protocol, '--conversation', id);
  track('status', '--folder', experiment.folder, '--status', 'active');
  track('step', '--folder', experiment.folder, '--step', 'warm');

  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  await context.addInitScript(() => {
    localStorage.setItem('vexa.onboarding.tour.v1', '1');
    localStorage.setItem('vexa.beta.experiments', '1');
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(`${gateway.loopbackUrl}/#token=${gateway.token}`);
  await page.waitForFunction(() => !location.hash.includes('token') && location.pathname === '/live', null, { timeout: 30000 });
  await page.goto(`${gateway.loopbackUrl}/experiment/${id}`);

  const mode = page.getByTestId('manipulation-mode');
  await explained(page, mode.getByRole('button', { name: 'Open the full conversation' }), ENGINE_READY_MS);
  // The conversation alone, on its experiment address, its turns going to the experiment agent.
  assert.equal(await page.getByTestId('conversation-pane').count(), 1);
  assert.equal(new URL(page.url()).pathname, `/experiment/${id}`);
  await explained(page, page.getByTestId('conversation-pane').getByText('Experiment assistant', { exact: true }), ENGINE_READY_MS);

  // The panel shows the record the script wrote: running, on its first step.
  const panel = mode.getByRole('region', { name: 'Experiment' });
  await explained(page, panel.getByRole('heading', { name: 'Warm the vial' }), ENGINE_READY_MS);
  await explained(page, panel.getByText('Thaw of HEK293 cells'), TURN_MS);
  await explained(page, panel.getByText('Step 1 of 2'), TURN_MS);
  await explained(page, panel.getByText('Running', { exact: true }), TURN_MS);

  // Wide, the panel sits beside the thread, as in the experiment window; narrow, above it.
  const boxes = async () => {
    const [p, t] = await Promise.all([panel.boundingBox(), page.getByTestId('thread-body').boundingBox()]);
    assert.ok(p && t, 'the panel and the thread are both drawn');
    return { p, t };
  };
  const beside = ({ p, t }) => p.x + p.width <= t.x + 1 && p.y < t.y + t.height && t.y < p.y + p.height;
  const above = ({ p, t }) => p.y + p.height <= t.y + 1 && p.x < t.x + t.width && t.x < p.x + p.width;
  for (const [width, placed, where] of [
    [1600, beside, 'beside'],
    [900, above, 'above'],
  ]) {
    await page.setViewportSize({ width, height: 1000 });
    await until(async () => placed(await boxes()), `at ${width} pixels the panel is not ${where} the thread`, TURN_MS).catch(async (error) => {
      throw new Error(`${error.message}: ${JSON.stringify(await boxes())}`);
    });
    await page.screenshot({ path: path.join(process.env.WINDOW_SHOT_DIR ?? tmpdir(), `manipulation-${width}.png`) });
  }
  await page.setViewportSize({ width: 1600, height: 1000 });

  // Each button's sentence is said in the pane's conversation, answered by the experiment agent.
  const userTexts = async () => (await engineTurns(app, id, biome.path)).filter((m) => m.type === 'user').map((m) => m.text ?? '');
  const said = async (button, sentence) => {
    await explained(page, panel.locator('button:not([disabled])', { hasText: new RegExp(`^${button}$`) }), TURN_MS);
    await panel.getByRole('button', { name: button, exact: true }).click();
    await until(() => model.requests().some((r) => r.tools && r.lastUser.includes(sentence)), `the sentence of "${button}" never reached the model`, TURN_MS);
    await until(async () => (await userTexts()).some((t) => t.trim() === sentence), `the engine kept no "${sentence}"`, TURN_MS).catch(async (error) => {
      throw new Error(`${error.message}; it kept ${JSON.stringify(await userTexts())}`);
    });
    // The turn ends before the next button is pressed, so each sentence goes as its own prompt.
    await until(
      async () => {
        const rows = await engineTurns(app, id, biome.path);
        const asked = rows.findLastIndex((m) => m.type === 'user' && m.text?.trim() === sentence);
        return (
          rows.slice(asked + 1).some((m) => m.type === 'assistant') && (await page.locator('[data-testid="conversation-pane"][data-working]').count()) === 0
        );
      },
      `the turn of "${sentence}" never ended`,
      TURN_MS,
    );
  };
  await said('Step done', 'Step 1 (Warm the vial) is done.');
  await until(
    async () => (await engineTurns(app, id, biome.path)).find((m) => m.type === 'assistant')?.agent === 'experiment',
    'the turn was not answered by the experiment agent',
    TURN_MS,
  );
  await said('Pause', "I'm pausing the manipulation.");

  // The assistant records the pause; the panel read again offers to resume and to report.
  track('status', '--folder', experiment.folder, '--status', 'paused');
  await page.reload();
  await explained(page, page.getByTestId('conversation-pane').getByText('Experiment assistant', { exact: true }), ENGINE_READY_MS);
  await explained(page, panel.getByText('Paused', { exact: true }), ENGINE_READY_MS);
  await explained(page, panel.getByRole('button', { name: 'New report' }), TURN_MS);
  await said('Resume', "I'm resuming the manipulation.");
  const assistants = (await engineTurns(app, id, biome.path)).filter((m) => m.type === 'assistant');
  assert.ok(
    assistants.length >= 3 && assistants.every((m) => m.agent === 'experiment'),
    `every turn of the panel goes to the experiment agent: ${JSON.stringify(assistants.map((m) => m.agent))}`,
  );
  assert.deepEqual(errors, []);
  await context.close();
});
