// The cloud account end to end through the real window: the real executable talks to the
// shared fake cloud over TLS (its throwaway authority trusted through SSL_CERT_FILE) and
// keeps the device in a real Secret Service of its own. The page's own sign-in gate starts
// the sign-in, the fake approves the code the page opened, and the page shows the account
// that quamor_status reads; the cloud store turns the switch off and on, and the page
// follows "quamor-cloud-changed" when the switch changes elsewhere.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startCloudRig } from './cloud-helpers.mjs';
import { windowDriver } from './window-helpers.mjs';

let rig;
let cloud;
let opener;
let app;

before(async () => {
  rig = await startCloudRig({ window: true, opener: true, page: false });
  ({ cloud, opener, app } = rig);
});
after(() => rig?.stop());

// Sign-in answers and the settings card can take a while on a loaded machine: the page
// waits here are bounded at 60 s.
const driver = windowDriver(() => app);
const pageShows = (script, what, ms = 60000) => driver.pageShows(script, what, ms);
const { clickOn, drawnScreenshot } = driver;

const cardState = `const card = document.querySelector('[data-testid="cloud-card"]');
  if (!card) return null;
  return { account: card.querySelector('[data-testid="cloud-account"]')?.textContent ?? null,
           on: card.querySelector('input[role="switch"]').checked,
           state: card.querySelector('small')?.textContent ?? null };`;

async function cardShows(expected, what) {
  return pageShows(
    `const s = (() => { ${cardState} })();
     return s && s.on === ${expected.on} && s.state === ${JSON.stringify(expected.state)} &&
       s.account === ${JSON.stringify(expected.account)} ? s : null;`,
    what,
  );
}

// Files below `folder` whose bytes hold `needle`.
function filesHolding(folder, needle) {
  const found = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const file = path.join(dir, name);
      let info;
      try {
        info = statSync(file);
      } catch {
        continue;
      }
      if (info.isDirectory()) walk(file);
      else if (info.isFile() && info.size < 64 * 1024 * 1024 && readFileSync(file).includes(needle)) found.push(file);
    }
  };
  walk(folder);
  return found;
}

test('sign-in through the page, the account shown, the switch off and on', async () => {
  // The main layout, not just a first element: a page still starting may not yet listen
  // for the switch's event. A first start on a loaded machine can take a while.
  await pageShows(`return !!document.querySelector('[data-testid="rail-settings"]');`, 'the main layout', 120000);
  // The first-launch tour would open over the conversation screen the sign-in lands on and
  // take the clicks meant for the settings card: it is marked seen (read at each check).
  await app.evaluate(`localStorage.setItem('vexa.onboarding.tour.v1', '1'); return true;`);
  // A fresh data folder has no device, so the switch reads off.
  assert.deepEqual(await app.answer('quamor_status'), {
    managed: true,
    cloudEnabled: false,
    signedIn: false,
    labName: null,
    historyOwner: null,
    role: null,
    cloudHistoryEnabled: false,
  });

  // Switched on from outside the page: the page hears "quamor-cloud-changed" and shows
  // its sign-in gate.
  await app.answer('quamor_set_cloud_enabled', { enabled: true });
  await pageShows(`return !!document.querySelector('[data-testid="sign-in"]');`, 'the sign-in gate');
  await drawnScreenshot('quamor-sign-in-gate', 'the sign-in gate');

  await clickOn('[data-testid="sign-in"] button.primary');
  const address = await opener.waitForOpened('the page never opened the verification address');
  const userCode = new URL(address).searchParams.get('user_code');
  assert.ok(userCode, `no user code in ${address}`);
  await pageShows(`return document.querySelector('.device-code')?.textContent === ${JSON.stringify(userCode)};`, 'the user code on the gate');
  const { device } = await cloud.control('POST', '/device', {
    action: 'approve',
    device: { lab_name: 'Fake Lab E2E', role: 'leader', user_id: 'user-e2e', lab_id: 'lab-e2e' },
  });

  // The page polls on its own, gets "granted" and leaves the gate.
  await pageShows(
    `return !document.querySelector('[data-testid="sign-in"]') && !!document.querySelector('[data-testid="rail-settings"]');`,
    'the main layout after the sign-in',
  );
  assert.deepEqual(await app.answer('quamor_status'), {
    managed: true,
    cloudEnabled: true,
    signedIn: true,
    labName: 'Fake Lab E2E',
    historyOwner: 'lab-e2e:user-e2e',
    role: 'leader',
    cloudHistoryEnabled: true,
  });

  await clickOn('[data-testid="rail-settings"]');
  await cardShows({ on: true, state: 'Cloud enabled', account: 'Signed in to Fake Lab E2E' }, 'the account in settings');
  await drawnScreenshot('quamor-cloud-card', 'the settings page');

  // The page's cloud store turns the switch off and on; the account stays shown.
  await clickOn('[data-testid="cloud-card"] input[role="switch"]');
  await cardShows({ on: false, state: 'Cloud disabled', account: 'Signed in to Fake Lab E2E' }, 'the switch off');
  assert.equal((await app.answer('quamor_status')).cloudEnabled, false);
  await clickOn('[data-testid="cloud-card"] input[role="switch"]');
  await cardShows({ on: true, state: 'Cloud enabled', account: 'Signed in to Fake Lab E2E' }, 'the switch on again');

  // A change made elsewhere reaches the page through the event alone.
  await app.answer('quamor_set_cloud_enabled', { enabled: false });
  await cardShows({ on: false, state: 'Cloud disabled', account: 'Signed in to Fake Lab E2E' }, 'the event of the switch off');
  await app.answer('quamor_set_cloud_enabled', { enabled: true });
  await cardShows({ on: true, state: 'Cloud enabled', account: 'Signed in to Fake Lab E2E' }, 'the event of the switch on');

  // Every request had the shape the service expects, and the token reached no file: it
  // lives in the Secret Service only.
  const log = await cloud.requests();
  assert.deepEqual(
    log.filter((r) => r.rejected).map((r) => r.rejected),
    [],
  );
  assert.ok(log.some((r) => r.target === '/api/desktop/device/poll'));
  assert.deepEqual(filesHolding(app.root, device.access_token), []);
});

test('History shows another device’s transcripts in the real window', async () => {
  await cloud.control('POST', '/module/history_transcript', {
    scope: 'lab-e2e:user-e2e',
    engine: 'claude-code',
    sessionId: 'thread-window',
    answer: { title: 'Growth curves from the lab laptop', transcript: '# Growth curves\n\nuser: fit them\nagent: done.\n', revision: 'r1' },
  });
  // The router follows the address the page is sent to, as a link would.
  await app.evaluate(`history.pushState({}, '', '/history'); dispatchEvent(new PopStateEvent('popstate')); return true;`);
  const shown = await pageShows(
    `const section = document.querySelector('[data-testid="history-devices"]');
     return section && section.getBoundingClientRect().height > 0 && section.textContent.includes('Growth curves from the lab laptop')
       ? { heading: document.querySelector('[data-screen="history"] h1')?.textContent, text: section.textContent } : null;`,
    'the other-devices section of History',
    120000,
  );
  assert.equal(shown.heading, 'All sessions');
  assert.match(shown.text, /From your other devices/);
  assert.match(shown.text, /Claude Code/);
  await drawnScreenshot('quamor-history-other-devices', 'the other-devices section');
});
