// The library's narrow form in Chromium against the real backend: the sidebar column of the
// library section lists the base workspace with the narrow file browser and opens a file.
// Run: xvfb-run -a node --test e2e/library-column.test.mjs (VEXA_BIN names the executable).
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { builtInterface, launchBrowser, openPage, startApp, startServer } from './harness.mjs';

let app;
let server;
let browser;
let base;

before(async () => {
  const dist = builtInterface();
  app = await startApp();
  server = await startServer(dist, app);
  browser = await launchBrowser();
  base = await app.baseWorkspace();
});

after(async () => {
  await browser?.close();
  await server?.close();
  await app?.stop();
});

test('the library column lists the base workspace and opens a file', async () => {
  writeFileSync(path.join(base, 'column-note.md'), '# Seen from the column\n');
  const { page, context } = await openPage(browser, server, { path: '/files' });
  const column = page.getByTestId('library-sidebar');
  const row = column.locator('.fb-row', { hasText: 'column-note.md' });
  await row.waitFor({ timeout: 20000 });
  await row.click();
  await column.getByText('Seen from the column').waitFor({ timeout: 20000 });
  await context.close();
});
