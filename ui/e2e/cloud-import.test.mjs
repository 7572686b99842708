// Cloud import and the web workspace copy end to end: the real executable talks to the
// shared fake cloud over TLS and keeps its device in a Secret Service of its own; the built
// interface runs in Chromium against it through the test bridge. The home sidebar's web
// workspaces dialog lists the lab's workspaces through quamor_lab_projects, downloads one
// through quamor_web_download while it follows the "quamor-web-download" events, and the
// new biome appears in the sidebar; a second download cancelled from the dialog leaves
// nothing. Files dropped on the window go up through the scan and the import commands,
// the fake's plain HTTP port playing the object storage.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startCloudRig } from './cloud-helpers.mjs';
import { openPage, until } from './harness.mjs';

// The two lab projects the fake's lab routes list (tests/fake_cloud/routes_lab.py).
const ALPHA = '6f1c2a4e-0b1d-4c55-9e2a-1d2c3b4a5f60';
const BETA = '7a2d3b5f-1c2e-4d66-8f3b-2e3d4c5b6a71';
const TABLE_FILE = '0b8c4f52-2a1e-4f0e-9d33-5c7a8e1f2b40';
const SLOW_FILE = '1c9d5a63-3b2f-4a1f-8e44-6d8b9f2a3c51';
const exportUrl = (workspace, file) => `/api/projects/${workspace}/export/files/${file}`;

let rig;
let cloud;
let app;
let server;
let browser;
let drop;

before(async () => {
  // The web workspaces entry is offered to accounts without cloud history, whose biomes
  // are not brought over on their own.
  rig = await startCloudRig({ signIn: { lab_name: 'Fake Lab E2E', cloud_history_enabled: false } });
  ({ cloud, app, server, browser } = rig);
  drop = mkdtempSync(path.join(tmpdir(), 'ui-e2e-drop-'));
});
after(async () => {
  await rig?.stop();
  if (drop) rmSync(drop, { recursive: true, force: true });
});

// The page with the real cloud status (the harness reads the cloud as off unless told).
async function cloudPage() {
  const opened = await openPage(browser, server, {
    path: '/live',
    overrides: { quamor_status: { args: {} } },
    storage: { 'vexa.sidebar.collapsed': '0' },
  });
  await opened.page.getByTestId('home-sidebar').getByRole('button', { name: 'New biome' }).waitFor({ timeout: 60000 });
  return opened;
}

async function requestsTo(method, target) {
  return (await cloud.requests()).filter((r) => r.method === method && r.target.startsWith(target));
}

const projects = () => app.answer('list_projects');

test('the web workspaces dialog downloads a workspace as a new biome, and a cancelled one leaves nothing', async () => {
  await cloud.control('POST', '/module/download_workspace', {
    id: ALPHA,
    manifest: {
      workspace: { id: ALPHA, name: 'Alpha notes' },
      entries: [
        { path: 'Notes/intro.md', fileId: 'ABCdef', content: '# Intro\n' },
        { path: 'data/table.csv', fileId: null, url: exportUrl(ALPHA, TABLE_FILE) },
      ],
    },
    files: { [exportUrl(ALPHA, TABLE_FILE)]: [{ status: 200, body: 'a,b\n1,2\n' }] },
  });
  await cloud.control('POST', '/module/download_workspace', {
    id: BETA,
    manifest: { workspace: { id: BETA, name: 'Beta notes' }, entries: [{ path: 'slow.bin', url: exportUrl(BETA, SLOW_FILE) }] },
  });
  // Beta's file starts and then stalls, so the download is still running when the dialog
  // cancels it.
  await cloud.control('POST', '/script', { method: 'GET', path: exportUrl(BETA, SLOW_FILE), answer: { chunks: [{ data: 'part', pause: 120 }] } });

  const { page, context, errors } = await cloudPage();
  const sidebar = page.getByTestId('home-sidebar');
  await sidebar.getByRole('button', { name: 'New biome' }).click();
  await page.getByRole('menuitem', { name: 'From the Quamor web app…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Workspaces in the Quamor web app' });
  // The list is the lab's own, read through quamor_lab_projects.
  await dialog.getByRole('button', { name: 'Download Alpha' }).waitFor({ timeout: 30000 });
  await dialog.getByRole('button', { name: 'Download Beta' }).waitFor();
  assert.equal((await requestsTo('GET', '/api/desktop/lab/projects')).length > 0, true);

  await dialog.getByRole('button', { name: 'Download Alpha' }).click();
  // The dialog follows the events to the end: the workspace is on this computer, and the
  // new biome shows in the home sidebar beside it.
  await dialog.getByRole('button', { name: 'Open Alpha' }).waitFor({ timeout: 60000 });
  await dialog.getByText('On this computer', { exact: true }).waitFor();
  await sidebar.locator('.home-row.biome', { hasText: 'Alpha notes' }).waitFor({ timeout: 10000 });

  const listed = await projects();
  const alpha = listed.filter((p) => p.webWorkspaceId === ALPHA);
  assert.equal(alpha.length, 1, `one project for the workspace, got ${JSON.stringify(listed)}`);
  assert.equal(alpha[0].name, 'Alpha notes');
  assert.equal(readFileSync(path.join(alpha[0].path, 'Notes', 'intro.md'), 'utf8'), '# Intro\n');
  assert.equal(readFileSync(path.join(alpha[0].path, 'data', 'table.csv'), 'utf8'), 'a,b\n1,2\n');
  const index = JSON.parse(readFileSync(path.join(alpha[0].path, '.tepwork', 'quamor-web.json'), 'utf8'));
  assert.equal(index.workspaceId, ALPHA);
  assert.deepEqual(index.missing, []);
  const projectsFolder = path.dirname(alpha[0].path);
  const before = readdirSync(projectsFolder).sort();

  // The second download is cancelled from the dialog while its file is on the way.
  await dialog.getByRole('button', { name: 'Download Beta' }).click();
  await until(async () => (await requestsTo('GET', exportUrl(BETA, SLOW_FILE))).length > 0, 'the Beta download never asked for its file', 30000);
  await dialog.getByRole('button', { name: 'Cancel the download of Beta' }).click();
  await dialog.getByRole('button', { name: 'Download Beta' }).waitFor({ timeout: 20000 });
  assert.equal(await dialog.getByRole('alert').count(), 0, 'a cancelled download shows no error');
  assert.deepEqual(
    (await projects()).filter((p) => p.webWorkspaceId === BETA),
    [],
  );
  // No project, staging folder or partial file of it stays in the projects folder.
  assert.deepEqual(readdirSync(projectsFolder).sort(), before);

  // Nothing was refused for its shape, and the storage was never sent the credential.
  assert.deepEqual(
    (await cloud.requests()).filter((r) => r.rejected).map((r) => `${r.method} ${r.target}: ${r.rejected}`),
    [],
  );
  assert.deepEqual(errors, []);
  await context.close();
});

test('files dropped on the window are scanned and uploaded through the signed storage', async () => {
  writeFileSync(path.join(drop, 'report.csv'), 'x,y\n1,2\n3,4\n');
  mkdirSync(path.join(drop, 'sub'));
  writeFileSync(path.join(drop, 'sub', 'notes.md'), '# Notes\n\nMeasured twice.\n');
  writeFileSync(path.join(drop, '.hidden'), 'not for the lab');
  writeFileSync(path.join(drop, 'Thumbs.db'), 'not for the lab');

  const { page, context, errors } = await cloudPage();
  // No screen of the interface starts an import yet: the page drives the commands through
  // the window's bridge, as a drop handler would, and hears each import's own events.
  const outcome = await page.evaluate(
    async ({ folder, project }) => {
      const bridge = window.__vexa;
      const scanned = await bridge.invoke('quamor_import_scan', { paths: [folder] });
      const accepted = scanned.entries.filter((e) => !('rejected' in e));
      const events = {};
      const finished = accepted.map(
        (entry, n) =>
          new Promise((resolve, reject) => {
            const id = `drop-${n + 1}`;
            events[id] = [];
            const timer = setTimeout(() => reject(new Error(`the import of ${entry.name} sent no "done" within 60 s`)), 60000);
            bridge.listen(`quamor-import:${id}`, (e) => {
              events[id].push(e.payload);
              if (e.payload.kind === 'done') {
                clearTimeout(timer);
                resolve();
              }
            });
            bridge.invoke('quamor_import_start', { id, path: entry.path, projectId: project, accountKey: scanned.accountKey }).catch(reject);
          }),
      );
      await Promise.all(finished);
      return { scanned, events };
    },
    { folder: drop, project: ALPHA },
  );

  // The scan names the two files for the lab and leaves hidden and system files out.
  const names = outcome.scanned.entries.map((e) => e.name).sort();
  assert.deepEqual(names, ['notes.md', 'report.csv']);
  for (const entry of outcome.scanned.entries) assert.equal('rejected' in entry, false);
  assert.match(outcome.scanned.accountKey, /^[0-9a-f]{64}$/);

  // Each import told its job first, then one "done" with the same job and no error.
  for (const [id, events] of Object.entries(outcome.events)) {
    assert.deepEqual(
      events.map((e) => e.kind),
      ['job', 'done'],
      `${id}: ${JSON.stringify(events)}`,
    );
    assert.equal(events[1].outcome, 'ok', `${id}: ${JSON.stringify(events[1])}`);
    assert.equal(events[1].jobId, events[0].jobId);
    assert.equal('error' in events[1], false);
  }

  // The storage holds the bytes of each file, sent without the cloud credential.
  const { objects, jobs } = await cloud.control('POST', '/module/import_objects', {});
  const stored = Object.values(objects)
    .map((o) => o.sha256)
    .sort();
  const expected = ['report.csv', path.join('sub', 'notes.md')]
    .map((f) =>
      createHash('sha256')
        .update(readFileSync(path.join(drop, f)))
        .digest('hex'),
    )
    .sort();
  assert.deepEqual(stored, expected);
  for (const put of await requestsTo('PUT', '/storage/')) {
    assert.equal(put.scheme, 'http');
    assert.equal(
      put.headers.some(([name]) => name === 'authorization'),
      false,
    );
  }
  // The service's job list, read through the job command, names both jobs as processing.
  const listed = await page.evaluate((project) => window.__vexa.invoke('quamor_import_jobs', { projectId: project }), ALPHA);
  const ids = Object.values(outcome.events).map((events) => events[0].jobId);
  assert.deepEqual(listed.map((j) => j.id).sort(), [...ids].sort());
  for (const job of listed) assert.equal(job.status, 'processing', JSON.stringify(job));
  assert.equal(Object.keys(jobs).length, 2);
  assert.deepEqual(
    (await cloud.requests()).filter((r) => r.rejected).map((r) => `${r.method} ${r.target}: ${r.rejected}`),
    [],
  );
  assert.deepEqual(errors, []);
  await context.close();
});
