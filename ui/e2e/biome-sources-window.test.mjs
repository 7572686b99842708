// A linked biome's Sources and Brain tabs in the real WebKitGTK window under Xvfb, against
// the shared fake cloud: the linked service unfolds into its listing, and the brain reading
// that waits on its question before 500 documents shows it. The tabs are clicked through the
// X server, each must be drawn, and a screenshot of each is kept (WINDOW_SHOT_DIR, default
// a temporary folder) for a person to look at. Needs xdotool and xwd (scripts/setup
// installs them).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startCloudRig } from './cloud-helpers.mjs';
import { until } from './harness.mjs';
import { readDebugLog, windowDriver } from './window-helpers.mjs';

const mail = { kind: 'service', service: 'gmail', name: 'Mail' };
// Two of the biome's files, one of them in the brain.
const brainFiles = [
  { origin: 'biome', id: 'casts/ctd.csv', path: 'casts/ctd.csv', inBrain: true, state: 'ready' },
  { origin: 'biome', id: 'notes.md', path: 'notes.md', inBrain: false, state: 'not_added' },
];
let rig;
let cloud;
let app;
let biome;

before(async () => {
  rig = await startCloudRig({ window: true, page: false, signIn: { lab_name: 'Fake Lab E2E', cloud_history_enabled: true } });
  ({ cloud, app } = rig);
  await app.answer('initialize_library', {});
  // Service listings go through the connected services, a beta feature.
  await app.answer('quamor_connectors', { body: { action: 'beta', enabled: true } });
  const created = await app.answer('create_project', { name: 'Plankton survey' });
  biome = await until(
    async () => (await app.answer('list_projects')).find((p) => p.id === created.id && p.webWorkspaceId),
    'the new project was not linked to a lab project within 60 seconds',
    60000,
  );
  await app.answer('change_biome_source', { projectId: biome.id, source: mail, add: true });
  fs.mkdirSync(path.join(biome.path, 'casts'), { recursive: true });
  fs.writeFileSync(path.join(biome.path, 'casts', 'ctd.csv'), 'depth,t\n1,4\n');
  fs.writeFileSync(path.join(biome.path, 'notes.md'), '# Notes\n');
  const brain = `/api/desktop/lab/projects/${biome.webWorkspaceId}/brain`;
  await cloud.control('POST', '/script', {
    method: 'GET',
    path: brain,
    answer: { status: 200, body: { enabled: true, role: 'editor', documents: brainFiles } },
  });
  const items = Array.from({ length: 501 }, (_, i) => ({ source: mail, entry: `q${i}`, name: `Message ${i}` }));
  await app.answer('biome_request', { id: biome.id, request: { action: 'brainSourceRead', items } });
});
after(() => rig?.stop());

const { pageShows, clickOn, screenshot } = windowDriver(() => app);

test('the Sources and Brain tabs of a linked biome draw in the real window', async () => {
  await until(() => readDebugLog(app).includes('interface loaded'), 'the page never loaded', 30000);
  await until(() => readDebugLog(app).includes('interface interactive'), 'the main layout never showed', 90000);
  await app.evaluate(`localStorage.setItem('vexa.onboarding.tour.v1', '1'); setTimeout(() => location.reload(), 50); return true;`);
  await until(() => readDebugLog(app).split('interface interactive').length > 2, 'the main layout never showed after the reload', 60000);
  await clickOn('[data-testid="rail-home"]');
  await until(
    async () => {
      await clickOn('a[href="/projects"]');
      const end = Date.now() + 5000;
      while (Date.now() < end) {
        if (readDebugLog(app).includes('route /projects')) return true;
        await new Promise((r) => setTimeout(r, 100));
      }
      return false;
    },
    'the Biomes link never opened the screen',
    30000,
  );
  await clickOn(`[data-testid="biome-row-${biome.id}"] .biomes-open`);
  await pageShows(`return !!document.querySelector('[data-testid="biome-page"] [data-tour="biome-tab-files"]');`, 'the biome page', 120000);
  await clickOn('[data-tour="biome-tab-files"]');
  await clickOn('[data-testid="biome-sources"] section[aria-label="Mail"] header button.link');
  const row = await pageShows(
    `const row = document.querySelector('[data-testid="biome-sources"] .biome-source-row');
     return row && row.getBoundingClientRect().height > 0 ? row.textContent : null;`,
    'the unfolded source',
  );
  assert.match(row, /^Notes/);
  const tree = await pageShows(
    `const items = [...document.querySelectorAll('[data-testid="biome-files"] [role="treeitem"]')];
     return items.length >= 2 ? items.map((i) => i.querySelector('.biome-tree-name').textContent).join('|') : null;`,
    'the files tree',
  );
  assert.equal(tree, '▸ casts|· notes.md');
  await until(() => screenshot('quamor-biome-sources') > 20, 'the Sources tab drew nothing within 20 seconds', 20000);

  await clickOn('[data-tour="biome-tab-brain"]');
  const line = await pageShows(
    `const r = document.querySelector('[data-testid="biome-reading"]');
     return r && r.getBoundingClientRect().height > 0 ? r.querySelector('p').textContent : null;`,
    'the reading status',
    60000,
  );
  assert.equal(line, '501 documents from Mail to read. Continue?');
  // The biome's own files first, then each linked source's documents under their source.
  const boxes = await pageShows(
    `const boxes = [...document.querySelectorAll('[data-testid="biome-brain"] input[type="checkbox"]')];
     const shown = (list) => list.map((b) => b.getAttribute('aria-label') + '=' + b.checked).join('|');
     const linked = boxes.filter((b) => b.closest('.biome-brain-linked'));
     return boxes.length >= 4 ? shown(boxes.filter((b) => !linked.includes(b))) + ' / ' + shown(linked) : null;`,
    'the brain file switches',
  );
  assert.equal(boxes, 'casts=true|casts/ctd.csv=true|notes.md=false / Notes=false');
  await until(() => screenshot('quamor-biome-reading') > 20, 'the Brain tab drew nothing within 20 seconds', 20000);
});
