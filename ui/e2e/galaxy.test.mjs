// The personal galaxy of the start route in Chromium against the real executable: every
// biome's folder is walked through the real list_dir, never into hidden folders or installed
// packages, each biome gets its floating name, and choosing one aims the draft at its folder.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { openPage, startConversationRig, until } from './harness.mjs';

let rig;
let plankton;
let soil;

before(async () => {
  rig = await startConversationRig();
  plankton = await rig.app.answer('create_project', { name: 'Plankton' });
  soil = await rig.app.answer('create_project', { name: 'Soil cores' });
  for (const rel of ['data/station-1.csv', 'data/station-2.csv', 'figures/map.png', 'README.md', 'node_modules/pkg/index.js', '.cache/blob.bin']) {
    mkdirSync(path.dirname(path.join(plankton.path, rel)), { recursive: true });
    writeFileSync(path.join(plankton.path, rel), 'x');
  }
  writeFileSync(path.join(soil.path, 'cores.csv'), 'depth\n1\n');
});
after(async () => {
  await rig?.stop();
});

test('the start route draws every biome as stars and a name aims the draft', async () => {
  const { page, context, errors } = await openPage(rig.browser, rig.server, { path: '/' });
  await page.waitForURL(/\/live\?vevevo/);
  const galaxy = page.getByTestId('personal-galaxy');
  await galaxy.getByRole('heading', { name: 'Personal galaxy' }).waitFor({ timeout: 60000 });
  // Four files of Plankton and one of Soil cores; the package and the hidden folder are skipped.
  await until(
    async () => (await galaxy.locator('canvas').getAttribute('aria-label')) === 'Personal galaxy: 5 files',
    'the galaxy never counted the five files',
    30000,
  );
  const listed = await page.evaluate(() => window.__vexaCalls.filter((c) => c.cmd === 'list_dir').map((c) => c.args.rel));
  assert.ok(!listed.some((rel) => /node_modules|\.cache/.test(rel)), `the walk entered a skipped folder: ${listed.join(', ')}`);
  // The canvas drew stars: its pixels are not one colour.
  const colours = await galaxy.locator('canvas').evaluate((c) => {
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const seen = new Set();
    for (let i = 0; i < data.length; i += 4 * 13) seen.add(`${data[i]},${data[i + 1]},${data[i + 2]}`);
    return seen.size;
  });
  assert.ok(colours > 3, `the galaxy canvas holds ${colours} colours`);

  const name = page.getByTestId(`galaxy-name-${soil.id}`);
  await name.click();
  await galaxy.getByRole('heading', { name: 'Soil cores' }).waitFor({ timeout: 60000 });
  assert.equal(await name.getAttribute('aria-pressed'), 'true');
  assert.deepEqual(errors, []);
  await context.close();
});
