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

// Counts the sky's paints (each frame starts with one fill of the whole canvas) over a span
// of the page's own time, so a loop that still runs shows as a growing count.
const COUNT_SKY_PAINTS = () => {
  window.__skyPaints = 0;
  const fill = CanvasRenderingContext2D.prototype.fillRect;
  CanvasRenderingContext2D.prototype.fillRect = function (...args) {
    if (this.canvas.closest?.('[data-testid="personal-galaxy"]')) window.__skyPaints++;
    return fill.apply(this, args);
  };
};
const paintsOver = (page, ms) =>
  page.evaluate(async (span) => {
    const before = window.__skyPaints;
    await new Promise((r) => setTimeout(r, span));
    return window.__skyPaints - before;
  }, ms);

test('the sky paints only while it turns: a still one sleeps until something changes', async () => {
  const { page, context, errors } = await openPage(rig.browser, rig.server, { path: '/' });
  await context.addInitScript(COUNT_SKY_PAINTS);
  await page.reload();
  const galaxy = page.getByTestId('personal-galaxy');
  await until(
    async () => (await galaxy.locator('canvas').getAttribute('aria-label')) === 'Personal galaxy: 5 files',
    'the turning galaxy never counted the five files',
    60000,
  );
  // A sky that only turns paints about twenty times a second, not at the display's rate
  // (sixty here). Measured once every biome's name is on it, so that no late map restarts
  // the loop inside the span, and as a rate over the span the page really waited, which a
  // loaded machine stretches.
  await page.getByTestId(`galaxy-name-${plankton.id}`).waitFor({ timeout: 30000 });
  const { count, ms } = await page.evaluate(async () => {
    const before = window.__skyPaints;
    const start = performance.now();
    await new Promise((r) => setTimeout(r, 2000));
    return { count: window.__skyPaints - before, ms: performance.now() - start };
  });
  const rate = (count * 1000) / ms;
  assert.ok(rate >= 3, `the turning sky painted ${count} times in ${Math.round(ms)} ms`);
  assert.ok(rate <= 40, `the turning sky painted ${count} times in ${Math.round(ms)} ms, at the display's rate`);

  // With reduced motion the sky stands still: painted with its names, then no more frames.
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.reload();
  await until(
    async () => (await galaxy.locator('canvas').getAttribute('aria-label')) === 'Personal galaxy: 5 files',
    'the still galaxy never counted the five files',
    60000,
  );
  const name = page.getByTestId(`galaxy-name-${plankton.id}`);
  await name.waitFor({ timeout: 30000 });
  // The last of the biomes' maps may still arrive and paint it once more; then it sleeps.
  await until(async () => (await paintsOver(page, 200)) === 0, 'the still sky kept painting every frame', 10000);

  // Choosing a biome and a new window size each paint the still sky again.
  let painted = await page.evaluate(() => window.__skyPaints);
  await name.click();
  await galaxy.getByRole('heading', { name: 'Plankton' }).waitFor({ timeout: 60000 });
  await until(async () => (await page.evaluate(() => window.__skyPaints)) > painted, 'choosing a biome did not repaint the sky');
  painted = await page.evaluate(() => window.__skyPaints);
  const size = page.viewportSize();
  await page.setViewportSize({ width: size.width - 120, height: size.height - 80 });
  await until(async () => (await page.evaluate(() => window.__skyPaints)) > painted, 'a new window size did not repaint the sky');
  // The new size may arrive in more than one step; the sky settles once it has arrived.
  await until(async () => (await paintsOver(page, 200)) === 0, 'the still sky kept painting after the new size');
  assert.deepEqual(errors, []);
  await context.close();
});
