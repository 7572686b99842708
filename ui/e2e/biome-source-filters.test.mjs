// The Sources tab's filters over a linked eLabFTW source, in Chromium against the real
// executable: the connection is a Secret Service entry named by the engine configuration's
// eLabFTW entry (as setup leaves it), the real listing script reads a loopback eLabFTW
// instance over HTTPS, and the tab offers one selector per label the entries fill in, with
// counts over what the other selectors let through, "Not filled in" last, "Clear" and the
// announced count.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { startFakeElabftw, startSecretService } from './cloud-helpers.mjs';
import { builtInterface, launchBrowser, openPage, startApp, startServer } from './harness.mjs';
import { ENGINE_READY_MS } from './pane.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const KEY = `e2e-${randomBytes(12).toString('hex')}`;
const CREDENTIAL = randomBytes(16).toString('hex');

let secrets;
let elab;
let stateDir;
let app;
let server;
let browser;
let biome;

const rows = [
  { id: 1, title: 'Western blot', team_name: 'Lab A', fullname: 'Ada', category_title: 'Assay', tags: 'gel|protein' },
  { id: 2, title: 'PCR run', team_name: 'Lab A', fullname: 'Ben', tags: ['dna'] },
  { id: 3, title: 'Cell count', team_name: 'Lab B', fullname: 'Ada', category_title: 'Assay' },
];

before(async () => {
  const dist = builtInterface();
  secrets = await startSecretService();
  elab = await startFakeElabftw(KEY);
  stateDir = elab.stateDir;
  app = await startApp(secrets.env);
  await app.answer('initialize_library', {});
  biome = await app.answer('create_project', { name: 'Bench notes' });
  const instance = `https://127.0.0.1:${elab.https}`;
  // The connection's interpreter runs with a cleared environment: a wrapper makes it trust
  // the instance's own certificate, as a tool environment built for that instance would.
  const python = path.join(stateDir, 'python');
  writeFileSync(python, `#!/bin/sh\nSSL_CERT_FILE='${elab.cert}' exec /usr/bin/python3 "$@"\n`, { mode: 0o755 });
  execFileSync(
    'python3',
    [path.join(here, 'secret_entry.py'), 'set', 'dev.quamor.workbench.elabftw', CREDENTIAL, JSON.stringify({ instance, key: KEY, python })],
    {
      env: { ...process.env, ...secrets.env },
    },
  );
  // The engine's entry names the connection in use, as setup writes it. The engine may fail
  // to start that tool server here; the listing does not need it.
  await app.answer('patch_opencode_config', {
    patch: { mcp: { elabftw: { type: 'local', command: ['vexa-workbench', '--elabftw-mcp', CREDENTIAL], enabled: true } } },
  });
  await fetch(`http://127.0.0.1:${elab.control}/set`, { method: 'POST', body: JSON.stringify({ rows: { experiments: rows } }) });
  const linked = await app.answer('change_biome_source', { projectId: biome.id, source: { kind: 'elabftw', instance: '', name: '' }, add: true });
  assert.deepEqual(
    linked.map((s) => [s.kind, s.instance]),
    [['elabftw', instance]],
  );
  server = await startServer(dist, app);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
  await app?.stop();
  elab?.child.kill('SIGTERM');
  await secrets?.stop();
  if (stateDir) rmSync(stateDir, { recursive: true, force: true });
});

test('the filters of an eLabFTW listing count, narrow, keep a chosen value and clear', async () => {
  const { page, context, errors } = await openPage(browser, server, { path: '/projects', overrides: { quamor_status: { args: {} } } });
  await page.getByTestId(`biome-row-${biome.id}`).locator('.biomes-open').click();
  const biomePage = page.getByTestId('biome-page');
  await biomePage.waitFor({ timeout: ENGINE_READY_MS });
  await biomePage.getByRole('tab', { name: 'Sources' }).click();
  const sources = page.getByTestId('biome-sources');
  const section = sources.getByRole('region', { name: '127.0.0.1' });
  await section
    .getByRole('button', { name: '▸ 127.0.0.1' })
    .click()
    .catch(async (error) => {
      throw new Error(`${error.message}\nthe tab showed: ${await sources.innerText()}`);
    });
  // The source's two fixed groups, under their own names.
  await section.getByRole('button', { name: '▸ Resources' }).waitFor({ timeout: 30000 });
  await section.getByRole('button', { name: '▸ Experiments' }).click();
  await section
    .getByText('Cell count')
    .waitFor({ timeout: 30000 })
    .catch(async (error) => {
      throw new Error(`${error.message}\nthe section showed: ${await section.innerText()}`);
    });

  const select = (label) => section.locator('label', { hasText: new RegExp(`^${label}`) }).locator('select');
  const options = async (label) => (await select(label).locator('option').allTextContents()).slice(1);
  const count = section.getByRole('status');
  // One selector per label some entry fills in; counts first, "Not filled in" last.
  assert.deepEqual(await section.locator('.biome-source-filters label').evaluateAll((ls) => ls.map((l) => l.firstChild.textContent)), [
    'Team',
    'Author',
    'Category',
    'Tag',
  ]);
  assert.deepEqual(await options('Team'), ['Lab A (2)', 'Lab B (1)']);
  assert.deepEqual(await options('Author'), ['Ada (2)', 'Ben (1)']);
  assert.deepEqual(await options('Category'), ['Assay (2)', 'Not filled in (1)']);
  assert.deepEqual(await options('Tag'), ['dna (1)', 'gel (1)', 'protein (1)', 'Not filled in (1)']);
  assert.equal(await count.textContent(), '3 documents');

  // A choice narrows the rows and the other selectors' counts.
  await select('Team').selectOption({ label: 'Lab A (2)' });
  await section.getByText('Cell count').waitFor({ state: 'detached' });
  assert.equal(await count.textContent(), '2 documents');
  assert.deepEqual(await options('Category'), ['Assay (1)', 'Not filled in (1)']);
  await select('Category').selectOption({ label: 'Not filled in (1)' });
  assert.equal(await count.textContent(), '1 document');
  assert.equal(await section.getByText('PCR run').count(), 1);
  assert.equal(await section.getByText('Western blot').count(), 0);
  assert.deepEqual(await options('Team'), ['Lab A (1)']);

  await section.getByRole('button', { name: 'Clear' }).click();
  assert.equal(await count.textContent(), '3 documents');
  await section.getByText('Cell count').waitFor();
  assert.deepEqual(errors, []);
  await context.close();
});
