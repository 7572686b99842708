// The History screen in Chromium over conversations the real engine holds: one turn is
// run against the scripted model, then the row is renamed, archived, restored, exported to
// Markdown through the real write_export_file and finally deleted; an outside-agent
// conversation whose account is gone joins the export as one that could not be read. Only
// the folder picker is answered by the page (a desktop dialog cannot be driven from
// Chromium).
// Run: xvfb-run -a node --test e2e/history.test.mjs (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { openPage, startConversationRig, until } from './harness.mjs';
import { boundSession, draftPage, send } from './pane.mjs';

let rig;
let out;

before(async () => {
  rig = await startConversationRig();
  out = mkdtempSync(path.join(tmpdir(), 'history-export-'));
});
after(async () => {
  await rig?.stop();
  if (out) rmSync(out, { recursive: true, force: true });
});

test('a real conversation is renamed, archived, restored, exported and deleted from History', async () => {
  const { page, context } = await draftPage(rig.browser, rig.server);
  await send(page, 'Count the cells in plate 3.');
  const id = await boundSession(page);
  await context.close();

  const opened = await openPage(rig.browser, rig.server, { path: '/history', overrides: { pick_folder: { ok: out } } });
  const history = opened.page;
  const row = history.getByTestId(`history-row-${id}`);
  await row.waitFor({ timeout: 60000 });
  await history.getByRole('heading', { name: 'Today' }).waitFor();

  // Rename: Escape leaves the title, Enter saves the new one.
  const before = await row.locator('.history-title').innerText();
  await row.getByTestId('history-rename').click();
  await row.getByTestId('history-rename-field').fill('Plate three');
  await row.getByTestId('history-rename-field').press('Escape');
  assert.equal(await row.locator('.history-title').innerText(), before);
  await row.getByTestId('history-rename').click();
  await row.getByTestId('history-rename-field').fill('Plate | three');
  await row.getByTestId('history-rename-field').press('Enter');
  await row.locator('.history-title', { hasText: 'Plate | three' }).waitFor();

  // Archive hides the row; "Show archived" brings it back marked; Restore clears the mark.
  await row.getByTestId('history-archive').click();
  await row.waitFor({ state: 'detached' });
  await history.getByTestId('history-archived').check();
  await row.waitFor();
  await row.locator('.settings-badge', { hasText: 'archived' }).waitFor();
  await row.getByTestId('history-archive').click();
  await row.locator('.settings-badge', { hasText: 'archived' }).waitFor({ state: 'detached' });
  await history.getByTestId('history-archived').uncheck();
  await row.waitFor();

  // Export writes one Markdown file per conversation and the index, into the chosen folder.
  await history.getByTestId('history-export').click();
  await history.getByTestId('history-export-choose').click();
  await until(() => readdirSync(out).some((f) => f.startsWith('index')), 'the export wrote no index', 60000);
  const files = readdirSync(out);
  const index = readFileSync(
    path.join(
      out,
      files.find((f) => f.startsWith('index')),
    ),
    'utf8',
  );
  assert.match(index, /^# Exported conversations\n\n\d+ conversations?, exported /);
  assert.match(index, /\| Plate \\\| three \| \[/);
  const file = files.find((f) => !f.startsWith('index'));
  const markdown = readFileSync(path.join(out, file), 'utf8');
  assert.match(markdown, /^---\ntitle: "Plate \| three"\nid: /);
  assert.match(markdown, /## You\n\nCount the cells in plate 3\.\n/);
  await history.locator('.toast', { hasText: /^Exported \d+ conversations?\.$/ }).waitFor();

  // Delete asks first, then the row goes.
  await row.getByTestId('history-delete').click();
  await history.getByText('"Plate | three" and its messages will be deleted. This cannot be undone.').waitFor();
  await history.getByTestId('history-delete-confirm').click();
  await row.waitFor({ state: 'detached' });
  await history.reload();
  await history.getByTestId('history-search').waitFor();
  await until(async () => (await history.getByTestId('history-status').count()) === 0, 'the list never loaded again', 60000);
  assert.equal(await row.count(), 0, 'the deleted conversation came back');
  await opened.context.close();
});

test('"Add to biome" files a real conversation under a registered biome, and the row stays', async () => {
  const project = await rig.app.answer('create_project', { name: 'Plates' });
  const { page, context } = await draftPage(rig.browser, rig.server);
  await send(page, 'Count the cells in plate 4.');
  const id = await boundSession(page);
  await context.close();

  const opened = await openPage(rig.browser, rig.server, { path: '/history' });
  const history = opened.page;
  const row = history.getByTestId(`history-row-${id}`);
  await row.waitFor({ timeout: 60000 });
  const picker = row.getByTestId('history-add-to-biome');
  await picker.locator('option', { hasText: 'Plates' }).waitFor({ state: 'attached', timeout: 30000 });
  await picker.selectOption(project.path);
  // The row moves at once and stays listed whatever the engine answers.
  await row.getByTestId('history-project').filter({ hasText: 'Plates' }).waitFor();
  // The engine keeps the new folder: after a reload the row is still listed, under the biome.
  // A reloaded page reads the folder from the engine again.
  await until(
    async () => {
      await history.reload();
      await row.waitFor({ timeout: 60000 });
      return (await row.getByTestId('history-project').filter({ hasText: 'Plates' }).count()) > 0;
    },
    'the engine never kept the conversation in the biome',
    120000,
  );
  assert.equal(await row.count(), 1, 'the row left the list');
  await opened.context.close();
});

test('an outside-agent conversation joins the export, and one whose agent is gone counts as unread', async () => {
  const folder = await rig.app.baseWorkspace();
  const into = mkdtempSync(path.join(tmpdir(), 'history-export-agent-'));
  const bindings = {
    'codex-gone-1': { agentId: 'cli-codex~gone', title: 'Notes of a removed account', directory: folder, created: Date.now(), updated: Date.now() },
  };
  const opened = await openPage(rig.browser, rig.server, {
    path: '/history',
    overrides: { pick_folder: { ok: into } },
    storage: { 'vexa.acp.sessionBindings.v2': JSON.stringify(bindings) },
  });
  const history = opened.page;
  await history.getByTestId('history-row-codex-gone-1').getByText('Codex').waitFor({ timeout: 60000 });
  await until(async () => (await history.getByTestId('history-status').count()) === 0, 'the list never loaded', 60000);
  await history.getByTestId('history-export').click();
  await history.getByTestId('history-export-choose').click();
  await history.locator('.toast', { hasText: /^Exported \d+ conversations?; 1 could not be read\.$/ }).waitFor({ timeout: 60000 });
  const files = readdirSync(into);
  assert.ok(
    files.some((f) => f.startsWith('index')),
    `no index among ${files.join(', ')}`,
  );
  assert.ok(!files.some((f) => f.startsWith('Notes of a removed account')), 'the unreadable conversation was written');
  rmSync(into, { recursive: true, force: true });
  await opened.context.close();
});
