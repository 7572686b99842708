// The Bench in Chromium against the real executable, over experiment folders written by the
// shipped experiment-tracking script (resources/skills): the list shows every biome's
// experiments with their phase, steps and timer, flags a folder it cannot read, and a row
// opens the record with its report and journal, read through the real workspace commands.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { builtInterface, launchBrowser, openPage, startApp, startServer } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const SCRIPT = path.resolve(here, '../../resources/skills/experiment-tracking/experiment_tracking.py');
let app;
let server;
let browser;
let cells;
let lysis;

const track = (biome, ...args) => JSON.parse(execFileSync('python3', [SCRIPT, args[0], '--biome', biome.path, ...args.slice(1)], { encoding: 'utf8' }));

before(async () => {
  const dist = builtInterface();
  app = await startApp();
  cells = await app.answer('create_project', { name: 'Cell culture' });
  const soil = await app.answer('create_project', { name: 'Soil' });
  const protocol = path.join(cells.path, 'lysis-protocol.json');
  writeFileSync(
    protocol,
    JSON.stringify({
      protocol_id: 'lysis',
      title: 'Lysis',
      steps: [
        { step_id: 'lyse', order: 1, title: 'Lyse' },
        { step_id: 'spin', order: 2, title: 'Spin' },
      ],
    }),
  );
  lysis = track(cells, 'create', '--title', 'Cell lysis', '--protocol', protocol);
  track(cells, 'status', '--folder', lysis.folder, '--status', 'active');
  track(cells, 'step', '--folder', lysis.folder, '--step', 'lyse');
  track(cells, 'event', '--folder', lysis.folder, '--type', 'measurement', '--payload', '{"name": "volume", "value": 3.2, "unit": "uL"}', '--step', 'lyse');
  track(cells, 'step', '--folder', lysis.folder, '--step', 'lyse', '--status', 'done');
  track(cells, 'timer', '--folder', lysis.folder, '--label', 'Spin', '--seconds', '600');
  track(cells, 'report', '--folder', lysis.folder, '--path', 'reports/summary.md', '--text', 'Lysis went to plan.\n');
  track(soil, 'create', '--title', 'Core drying');
  // A folder whose record cannot be read is listed as such, never as an experiment.
  mkdirSync(path.join(soil.path, 'experiments', 'broken'), { recursive: true });
  writeFileSync(path.join(soil.path, 'experiments', 'broken', 'experiment.json'), '{"title": "no id"}');
  server = await startServer(dist, app);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
  await app?.stop();
});

test('the Bench lists the experiments the tracking script wrote and opens a record', async () => {
  const { page, context, errors } = await openPage(browser, server, { path: '/experiments', storage: { 'vexa.beta.experiments': '1' } });
  const screen = page.locator('[data-screen="experiments"]');
  await screen.getByRole('heading', { name: 'Experiments' }).waitFor({ timeout: 30000 });
  const row = page.getByTestId(`bench-row-${lysis.folder}`);
  await row.waitFor({ timeout: 30000 });
  // Running experiments come first.
  assert.equal(await screen.locator('.bench-row').first().getAttribute('data-testid'), `bench-row-${lysis.folder}`);
  await row.getByText('Running').waitFor();
  await row.getByText('1 of 2 steps').waitFor();
  await row.getByText(/^Spin at /).waitFor();
  await row.getByText('Cell culture').waitFor();
  await screen.locator('.bench-row', { hasText: 'Core drying' }).getByText('In preparation').waitFor();
  // The Bench column lists the running experiment under its heading.
  await page
    .getByTestId('bench-sidebar')
    .getByRole('button', { name: /Cell lysis/ })
    .waitFor();
  await page.getByTestId('bench-unreadable').getByText('Soil · experiments/broken/experiment.json').waitFor();

  // The filters: the activity and the search narrow the list.
  await screen.getByRole('combobox', { name: 'Activity' }).selectOption('idle');
  await row.waitFor({ state: 'detached' });
  await screen.getByRole('combobox', { name: 'Activity' }).selectOption('all');
  await screen.getByRole('searchbox', { name: 'Search' }).fill('nothing like it');
  await screen.getByText('Nothing matches.').waitFor();
  await screen.getByRole('searchbox', { name: 'Search' }).fill('lysis');

  await row.getByRole('button', { name: /Cell lysis/ }).click();
  const record = page.locator('[data-screen="experiment-record"]');
  await record.getByRole('heading', { name: 'Cell lysis' }).waitFor({ timeout: 30000 });
  await page.getByTestId('bench-report').getByText('Lysis went to plan.').waitFor();
  const journal = page.getByTestId('bench-journal');
  await journal.getByText('volume = 3.2 µL').waitFor();
  await journal.getByText('Step done').waitFor();
  await journal.getByRole('heading', { name: /^Journal · \d+ facts$/ }).waitFor();
  // The protocol the experiment follows, with its done step, and the files it recorded.
  const protocol = page.getByTestId('bench-protocol');
  await protocol.getByRole('heading', { name: 'Protocol · Lysis' }).waitFor();
  assert.deepEqual(await protocol.locator('.exp-step-marker').allInnerTexts(), ['✓', '2']);
  await page.getByTestId('bench-details').getByText('No objective or field set yet.').waitFor();
  await page.getByTestId('bench-files').getByText('No file recorded.').waitFor();

  // The home sidebar counts the running experiment on its biome's row, and only there.
  await page.getByTestId('rail-home').click();
  const sidebar = page.getByTestId('home-sidebar');
  const badge = sidebar.locator('.home-row.biome', { hasText: 'Cell culture' }).getByTestId('biome-running');
  await badge.waitFor({ timeout: 30000 });
  assert.equal(await badge.innerText(), '1');
  assert.equal(await badge.getAttribute('title'), '1 experiment running');
  assert.equal(await sidebar.locator('.home-row.biome', { hasText: 'Soil' }).getByTestId('biome-running').count(), 0);
  assert.deepEqual(errors, []);
  await context.close();
});
