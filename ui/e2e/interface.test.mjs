// The built interface in Chromium against the real backend, through the test bridge.
// Run: xvfb-run -a npm run e2e (VEXA_BIN names the executable).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { builtInterface, launchBrowser, openPage, quamorStatus, startApp, startServer } from './harness.mjs';

let app;
let server;
let browser;

before(async () => {
  const dist = builtInterface();
  app = await startApp();
  server = await startServer(dist, app);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
  await app?.stop();
});

const layout = (page) => page.getByTestId('main-layout');

describe('start-up', () => {
  test('initializes the library, then reaches the main layout and the galaxy view', async () => {
    const { page, context, errors } = await openPage(browser, server);
    await layout(page).waitFor();
    const calls = await page.evaluate(() => window.__vexaCalls);
    const init = calls.find((c) => c.cmd === 'initialize_library');
    // Without a folder of its own the page leaves the stored sync folder as it is.
    assert.deepEqual(init.args, {});
    assert.ok(calls.some((c) => c.cmd === 'log_debug' && c.args.message === 'interface loaded'));
    // The start route opened a new draft in the galaxy view.
    assert.equal(new URL(page.url()).pathname + new URL(page.url()).search, '/live?vevevo');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a failed library start shows the backend sentence and Retry, and Retry starts again', async () => {
    const sentence = 'The library folder could not be created; your files were left as they were.';
    const { page, context } = await openPage(browser, server, {
      overrides: { initialize_library: { error: sentence, once: true } },
      storage: { 'vexa.sync.dir.v1': '/tmp/mirror' },
    });
    await page.getByRole('heading', { name: 'Quamor could not prepare your library' }).waitFor();
    assert.equal(await page.getByRole('alert').textContent(), sentence);
    const calls = await page.evaluate(() => window.__vexaCalls.filter((c) => c.cmd === 'initialize_library'));
    assert.deepEqual(calls[0].args, { syncDirectory: '/tmp/mirror' });
    await page.getByRole('button', { name: 'Retry' }).click();
    await layout(page).waitFor();
    await context.close();
  });
});

describe('library notice', () => {
  test('a relocation shows its notice once and remaps the saved layout', async () => {
    const layoutBefore = {
      groups: [{ tree: { kind: 'leaf', content: { kind: 'files', path: '/home/u/Documents/Quamor/b1' } } }],
    };
    const { page, context } = await openPage(browser, server, {
      path: '/live',
      overrides: {
        initialize_library: {
          ok: { root: '/lib', mappings: [{ from: '/home/u/Documents/Quamor', to: '/lib/biomes' }], migration: 'Complete', warnings: [] },
        },
      },
      storage: { 'vexa.layout.v2': JSON.stringify(layoutBefore) },
    });
    const notice = page.locator('.toast[data-tone="success"]');
    await notice.waitFor();
    assert.match(await notice.innerText(), /Your biomes are now stored inside Quamor/);
    const layoutAfter = JSON.parse(await page.evaluate(() => localStorage.getItem('vexa.layout.v2')));
    assert.equal(layoutAfter.groups[0].tree.content.path, '/lib/biomes/b1');
    await page.reload();
    await layout(page).waitFor();
    await page.waitForTimeout(300);
    assert.equal(await notice.count(), 0);
    await context.close();
  });
});

describe('shell', () => {
  test('the rail navigates between sections and marks the current one', async () => {
    const { page, context } = await openPage(browser, server, { path: '/live' });
    await layout(page).waitFor();
    await page.getByTestId('rail-agents').click();
    await page.waitForURL(/\/agents$/);
    // The address changes at once; the screen and the rail's mark follow once the agents
    // screen's code has loaded and the rail has drawn again.
    await page.getByTestId('agents-screen').waitFor();
    await page.locator('[data-testid="rail-agents"][aria-current="page"]').waitFor();
    await page.getByTestId('rail-settings').click();
    await page.waitForURL(/\/settings\/general$/);
    await page.getByTestId('export-library').waitFor();
    // Mod+B closes and opens the sidebar, and the choice is stored.
    const sidebar = page.locator('aside.sidebar');
    await page.keyboard.press('Control+b');
    await page.waitForFunction(() => document.querySelector('aside.sidebar').classList.contains('collapsed'));
    assert.equal(await page.evaluate(() => localStorage.getItem('vexa.sidebar.collapsed')), '1');
    await page.keyboard.press('Control+b');
    assert.equal(await sidebar.evaluate((el) => el.classList.contains('collapsed')), false);
    // Unknown addresses show the not-found screen inside the layout.
    await page.goto(server.url + '/nowhere');
    await page.getByRole('heading', { name: '404 — Not found' }).waitFor();
    await context.close();
  });

  test('switching the language re-renders every visible text', async () => {
    const { page, context } = await openPage(browser, server, { path: '/settings/general' });
    await page.getByTestId('export-library').waitFor();
    const english = await page.locator('body').innerText();
    assert.match(english, /Export my data/);
    // The language is chosen under Appearance; General is read again in German.
    await page.getByTestId('settings-nav').getByRole('link', { name: 'Appearance' }).click();
    await page.getByTestId('language-select').selectOption('de');
    await page.waitForFunction(() => document.documentElement.lang === 'de');
    assert.equal(await page.evaluate(() => document.documentElement.dir), 'ltr');
    await page.getByTestId('settings-nav').getByRole('link', { name: 'Allgemein' }).click();
    await page.getByTestId('export-library').waitFor();
    const german = await page.locator('body').innerText();
    for (const text of ['Allgemein', 'Meine Daten exportieren', 'Ihr Vorname']) {
      assert.ok(german.includes(text), `missing German text: ${text}`);
    }
    for (const line of english
      .split('\n')
      .map((l) => l.trim())
      .filter(Boolean)) {
      // Only native language names and the product's own names stay as they are.
      if (['English', 'Deutsch', 'Español', 'Français', '简体中文', '日本語', '한국어', 'Quamor Cloud'].includes(line)) continue;
      assert.ok(
        !german
          .split('\n')
          .map((l) => l.trim())
          .includes(line),
        `still English: ${line}`,
      );
    }
    const labels = await page.locator('nav .rail-button').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
    assert.ok(labels.includes('Start') && labels.includes('Einstellungen'), labels.join(', '));
    assert.equal(await page.evaluate(() => localStorage.getItem('vexa.locale')), 'de');
    // A start in the saved language loads its texts before the first screen.
    await page.reload();
    await page.getByTestId('settings-nav').getByRole('link', { name: 'Allgemein' }).waitFor();
    assert.ok((await page.locator('body').innerText()).includes('Meine Daten exportieren'));
    await context.close();
  });

  test('a backend error sentence is shown as an error toast and the screen keeps working', async () => {
    // The export goes to the real backend with an argument object it must refuse, so
    // the answer is a real backend sentence and no folder dialog can open.
    const { page, context } = await openPage(browser, server, {
      path: '/settings',
      overrides: { export_library: { args: { preferences: 'not an object' } } },
    });
    await page.getByTestId('export-library').click();
    const toast = page.locator('.toast[data-tone="error"]');
    await toast.waitFor();
    const direct = await app.invoke('export_library', { preferences: 'not an object' });
    assert.ok('error' in direct, JSON.stringify(direct));
    assert.equal((await toast.innerText()).trim(), String(direct.error));
    await page.waitForFunction(() => !document.querySelector('[data-testid="export-library"]').disabled);
    await toast.click();
    await toast.waitFor({ state: 'detached' });
    await page.getByTestId('rail-home').click();
    await page.waitForURL(/\/live$/);
    await context.close();
  });
});

describe('cloud gate', () => {
  test('the sign-in screen shows while the cloud is on and signed out; using it without Cloud opens the layout', async () => {
    const { page, context } = await openPage(browser, server, {
      path: '/live',
      overrides: {
        quamor_status: { ok: quamorStatus({ cloudEnabled: true }) },
        quamor_set_cloud_enabled: { ok: quamorStatus({ cloudEnabled: false }) },
      },
    });
    await page.getByRole('heading', { name: 'Sign in to Quamor' }).waitFor();
    assert.equal(await layout(page).count(), 0);
    await page.evaluate(
      (off) => {
        window.__vexaOverrides.quamor_status = { ok: off };
      },
      quamorStatus({ cloudEnabled: false }),
    );
    await page.getByRole('button', { name: 'Use without Cloud' }).click();
    await layout(page).waitFor();
    const calls = await page.evaluate(() => window.__vexaCalls.filter((c) => c.cmd === 'quamor_set_cloud_enabled'));
    assert.deepEqual(
      calls.map((c) => c.args),
      [{ enabled: false }],
    );
    await context.close();
  });

  test('pressing "Sign in" again leaves only the newer polling loop', async () => {
    const code = (n) => ({
      device_code: `dev-${n}`,
      user_code: `CODE-${n}`,
      verification_uri: 'https://example.invalid/device',
      verification_uri_complete: 'https://example.invalid/device',
      expires_in: 600,
      interval: 1,
    });
    const { page, context } = await openPage(browser, server, {
      path: '/live',
      overrides: {
        quamor_status: { ok: quamorStatus({ cloudEnabled: true }) },
        quamor_device_start: { ok: code(1) },
        quamor_device_poll: { ok: 'pending' },
        open_url: { ok: null },
      },
    });
    const signIn = page.getByRole('button', { name: 'Sign in with Quamor' });
    await signIn.click();
    await page.getByText('CODE-1').waitFor();
    await page.evaluate((c) => (window.__vexaOverrides.quamor_device_start = { ok: c }), code(2));
    await signIn.click();
    await page.getByText('CODE-2').waitFor();
    const secondAt = await page.evaluate(() => performance.now());
    await page.waitForTimeout(2500);
    const polls = await page.evaluate(
      (since) => window.__vexaCalls.filter((c) => c.cmd === 'quamor_device_poll' && c.at > since).map((c) => c.args.deviceCode),
      secondAt,
    );
    assert.ok(polls.length >= 1);
    assert.deepEqual([...new Set(polls)], ['dev-2']);
    await context.close();
  });

  test('a device sign-in shows the code, polls, and lets the layout take over once granted', async () => {
    const { page, context } = await openPage(browser, server, {
      path: '/live',
      overrides: {
        quamor_status: { ok: quamorStatus({ cloudEnabled: true }) },
        quamor_device_start: {
          ok: {
            device_code: 'dev-1',
            user_code: 'QX7-42B',
            verification_uri: 'https://example.invalid/device',
            verification_uri_complete: 'https://example.invalid/device?code=QX7-42B',
            expires_in: 600,
            interval: 0,
          },
        },
        quamor_device_poll: { ok: 'pending' },
        open_url: { ok: null },
      },
    });
    await page.getByRole('button', { name: 'Sign in with Quamor' }).click();
    await page.getByText('QX7-42B').waitFor();
    // Still waiting after a first "pending" answer; the next poll is granted.
    await page.waitForFunction(() => window.__vexaCalls.some((c) => c.cmd === 'quamor_device_poll'));
    assert.equal(await layout(page).count(), 0);
    await page.evaluate(
      (signedIn) => {
        window.__vexaOverrides.quamor_device_poll = { ok: 'granted' };
        window.__vexaOverrides.quamor_status = { ok: signedIn };
        window.__vexaOverrides.quamor_refresh_account = { ok: signedIn };
      },
      quamorStatus({ signedIn: true, labName: 'Lab' }),
    );
    await layout(page).waitFor();
    const calls = await page.evaluate(() => window.__vexaCalls.map((c) => c.cmd));
    assert.ok(calls.includes('open_url'));
    assert.ok(calls.filter((c) => c === 'quamor_device_poll').length >= 2);
    await context.close();
  });
});
