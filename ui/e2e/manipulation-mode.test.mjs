// Manipulation mode end to end: the web client, served through the real local gateway of the
// real executable, opens "/experiment/<id>" for a conversation that started an experiment
// written by the experiment-tracking script. The pane shows the conversation alone under the
// mode's header, the experiment agent becomes its job agent while it is idle, and what is
// said there reaches that agent on the real engine the application supervises (answered by
// the scripted fake model). The web client reads no experiment record yet (the gateway has
// no road for read_detached_artifact), so the experiment panel itself is not drawn here.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { engineJson, engineTurns, launchBrowser, startApp, startModelServer, until, writeEngineConfig } from './harness.mjs';
import { ENGINE_READY_MS, TURN_MS, explained, send } from './pane.mjs';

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

test('manipulation mode shows the conversation alone and its turns go to the experiment agent', async () => {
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

  await send(page, 'SAY:Step 1 (Warm the vial) is done.');
  await until(
    () => model.requests().some((r) => r.tools && r.lastUser.includes('Step 1 (Warm the vial) is done.')),
    'the sentence never reached the model',
    TURN_MS,
  );
  // The engine ran the turn on the experiment agent.
  const rows = await engineTurns(app, id, biome.path);
  assert.ok(
    rows.some((m) => m.type === 'user' && m.text?.includes('is done.')),
    `the engine kept no sentence: ${JSON.stringify(rows).slice(0, 1200)}`,
  );
  await until(
    async () => (await engineTurns(app, id, biome.path)).find((m) => m.type === 'assistant')?.agent === 'experiment',
    'the turn was not answered by the experiment agent',
    TURN_MS,
  );
  assert.deepEqual(errors, []);
  await context.close();
});
