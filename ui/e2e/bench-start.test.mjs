// Starting conversations from the Bench in Chromium against the real executable and the real
// engine (answered by the scripted fake model): "Ask for the report" on an experiment that has
// no conversation makes one for the experiment agent in its biome, with the report prompt
// waiting in the composer; the protocols tab lists each biome's library, starts an experiment
// from a protocol of its own biome, and refuses to copy one into a biome that already keeps
// its own version (the real `copy_protocol`).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { openPage, startConversationRig, until } from './harness.mjs';
import { composer } from './pane.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const SCRIPT = path.resolve(here, '../../resources/skills/experiment-tracking/experiment_tracking.py');
const BETA = { 'vexa.beta.experiments': '1' };
let rig;
let cells;
let soil;
let passage;

const track = (biome, ...args) => JSON.parse(execFileSync('python3', [SCRIPT, args[0], '--biome', biome.path, ...args.slice(1)], { encoding: 'utf8' }));
const libraryProtocol = (biome, folder, json) => {
  mkdirSync(path.join(biome.path, 'protocols', folder), { recursive: true });
  writeFileSync(path.join(biome.path, 'protocols', folder, 'protocol.json'), JSON.stringify(json));
};
const enabled = (page, testId) =>
  page.waitForFunction(
    (id) => {
      const b = document.querySelector(`[data-testid="${id}"]`);
      return b && !b.disabled;
    },
    testId,
    { timeout: 90000 },
  );

// One conversation as the engine the application runs now keeps it.
async function engineSession(id, directory) {
  const url = await rig.app.answer('start_runtime', {});
  const password = await rig.app.answer('runtime_password', {});
  const answer = await fetch(`${url}/session/${encodeURIComponent(id)}?directory=${encodeURIComponent(directory)}`, {
    headers: { Authorization: `Basic ${Buffer.from(`opencode:${password}`).toString('base64')}` },
    signal: AbortSignal.timeout(15000),
  });
  assert.ok(answer.ok, `the engine answered ${answer.status} for the new conversation`);
  return answer.json();
}

before(async () => {
  rig = await startConversationRig();
  cells = await rig.app.answer('create_project', { name: 'Cell culture' });
  soil = await rig.app.answer('create_project', { name: 'Soil' });
  passage = track(cells, 'create', '--title', 'Passage 12');
  const lysis = {
    protocol_id: 'lysis',
    title: 'Lysis',
    version: 2,
    objective: 'Break the cells open.',
    steps: [
      { step_id: 'lyse', order: 1, title: 'Lyse', planned_duration_seconds: 300 },
      { step_id: 'spin', order: 2, title: 'Spin' },
    ],
    source: { kind: 'researcher_document', original_name: 'SOP-lysis.pdf' },
    ambiguities: ['Which buffer?'],
  };
  libraryProtocol(cells, 'lysis', lysis);
  // Soil keeps its own, different version of the same protocol.
  libraryProtocol(soil, 'lysis', { ...lysis, version: 1, steps: [{ step_id: 'lyse', title: 'Lyse by hand' }] });
});
after(async () => {
  await rig?.stop();
});

test('"Ask for the report" on an experiment without a conversation starts one holding the report prompt', async () => {
  const { page, context, errors } = await openPage(rig.browser, rig.server, {
    path: `/experiments?directory=${encodeURIComponent(cells.path)}&folder=${encodeURIComponent(passage.folder)}`,
    storage: BETA,
  });
  await page.locator('[data-screen="experiment-record"]').getByRole('heading', { name: 'Passage 12' }).waitFor({ timeout: 30000 });
  await page.getByText('No report yet. Quamor writes it from the journal when you ask.').waitFor();
  await enabled(page, 'bench-ask-report');
  await page.getByTestId('bench-ask-report').click();
  // A failure shows as a passing notice; the wait ends on either.
  await page.waitForFunction(() => location.pathname.startsWith('/live/ses_') || document.querySelector('.toast-error'), null, { timeout: 150000 });
  const notice = await page.locator('.toast-error').allInnerTexts();
  assert.deepEqual(notice, [], 'starting the report conversation failed');
  const id = decodeURIComponent(new URL(page.url()).pathname.split('/').pop());
  await until(
    async () => (await composer(page).inputValue()) === `Write the report of the experiment “Passage 12” (experiments/${passage.folder}).`,
    'the report prompt never reached the new conversation’s composer',
    30000,
  );
  // The engine holds the conversation in the biome, titled and marked as an experiment's.
  const made = await engineSession(id, cells.path);
  assert.equal(made.title, 'New experiment');
  assert.equal(made.metadata?.vexa?.experimentRoot, true);
  assert.equal(path.resolve(made.directory), path.resolve(cells.path));
  assert.deepEqual(errors, []);
  await context.close();
});

test('the protocols tab starts an experiment from its own biome and reports a copy conflict', async () => {
  const { page, context, errors } = await openPage(rig.browser, rig.server, { path: '/experiments?tab=protocols', storage: BETA });
  const screen = page.locator('[data-screen="protocols"]');
  await screen.getByRole('heading', { name: 'Protocols' }).waitFor({ timeout: 30000 });
  const mine = page.locator('[data-testid="protocol-row-lysis"]', { hasText: 'Cell culture' });
  await mine.waitFor({ timeout: 30000 });
  await mine.getByText('v2').waitFor();
  await mine.getByText('2 steps').waitFor();
  await mine.getByText('From SOP-lysis.pdf').waitFor();
  await mine.getByRole('button', { name: /Lysis/ }).first().click();
  await mine.getByText('Points to clarify').waitFor();
  await mine.getByText('Which buffer?').waitFor();
  // The search looks into step titles too.
  await screen.getByRole('searchbox', { name: 'Search' }).fill('by hand');
  await page.locator('[data-testid="protocol-row-lysis"]', { hasText: 'Soil' }).waitFor();
  await mine.waitFor({ state: 'detached' });
  await screen.getByRole('searchbox', { name: 'Search' }).fill('');

  // Into Soil, which keeps its own version 1: nothing starts and the list shows Soil's.
  await enabled(page, 'protocol-start-lysis');
  await mine.getByTestId('protocol-start-lysis').click();
  await page.getByRole('menu', { name: 'In which biome?' }).getByRole('menuitem', { name: /Soil/ }).click();
  await page
    .getByText('Soil already has its own version 1 of this protocol. Start it from there: it is in this list, tagged Soil.')
    .waitFor({ timeout: 30000 });
  assert.equal(new URL(page.url()).searchParams.get('biome'), soil.id);
  await page.locator('[data-testid="protocol-row-lysis"]', { hasText: 'Cell culture' }).waitFor({ state: 'detached' });

  // From its own biome: a draft of the experiment agent in Cell culture, the prompt waiting.
  await page.getByRole('combobox', { name: 'Biome' }).selectOption(cells.id);
  await mine.waitFor();
  await mine.getByTestId('protocol-start-lysis').click();
  const menu = page.getByRole('menu', { name: 'In which biome?' });
  // The protocol's own biome comes first.
  assert.match(await menu.getByRole('menuitem').first().innerText(), /Cell culture/);
  await menu.getByRole('menuitem', { name: /Cell culture/ }).click();
  // The experiment agent's conversation is made at once, in the protocol's biome.
  await page.waitForURL(/\/live\/ses_/, { timeout: 60000 });
  const made = await engineSession(decodeURIComponent(new URL(page.url()).pathname.split('/').pop()), cells.path);
  assert.equal(made.metadata?.vexa?.experimentRoot, true);
  await until(
    async () =>
      (await composer(page).inputValue()) ===
      'Prepare a new experiment from the protocol “Lysis” (protocols/lysis, version 2). I will say when I start the manipulation.',
    'the protocol prompt never reached the draft',
    30000,
  );
  assert.deepEqual(errors, []);
  await context.close();
});
