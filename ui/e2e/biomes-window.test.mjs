// The personal galaxy the window starts on, the Biomes screen, a biome's page and the Bench
// in the real WebKitGTK window under Xvfb: the links are clicked through the X server, each view
// must be drawn, and a screenshot of each is kept (WINDOW_SHOT_DIR, default a temporary
// folder) for a person to look at; a screenshot of one flat colour fails the test. The
// biome's agent-written home page runs its scripts in its sandboxed frame and tries every
// road to a command: none reaches the backend, so nothing of it lands in the debug log.
// Needs xdotool and xwd (scripts/setup installs them).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { HOSTILE_ATTEMPTS, startApp, until } from './harness.mjs';
import { cloudOffLayout, readDebugLog, windowDriver } from './window-helpers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const MARKER = 'HOME-PAGE-REACHED-THE-LOG';
const TRACKING = path.resolve(here, '../../resources/skills/experiment-tracking/experiment_tracking.py');
let app;
let biome;
let experiment;

before(async () => {
  // Under Xvfb, WebKit's accelerated compositing never reaches the X window.
  app = await startApp({ WEBKIT_DISABLE_COMPOSITING_MODE: '1', WEBKIT_DISABLE_DMABUF_RENDERER: '1' });
  biome = await app.answer('create_project', { name: 'Plankton survey' });
  for (const rel of ['data/station-1.csv', 'data/station-2.csv', 'data/station-3.csv', 'figures/map.png', 'notes/cruise.md', 'README.md']) {
    mkdirSync(path.dirname(path.join(biome.path, rel)), { recursive: true });
    writeFileSync(path.join(biome.path, rel), 'x');
  }
  // One experiment, written as the experiment assistant writes it, for the Bench.
  const track = (...args) => JSON.parse(execFileSync('python3', [TRACKING, args[0], '--biome', biome.path, ...args.slice(1)], { encoding: 'utf8' }));
  experiment = track('create', '--title', 'Net tow at station 2');
  track('status', '--folder', experiment.folder, '--status', 'active');
  track('event', '--folder', experiment.folder, '--type', 'measurement', '--payload', '{"name": "depth", "value": 12, "unit": "m"}');
  track('timer', '--folder', experiment.folder, '--label', 'Settling', '--seconds', '900');
  track('report', '--folder', experiment.folder, '--path', 'reports/tow.md', '--text', 'The tow brought up copepods.\n');
  // A protocol of the biome's library, for the Bench's protocols tab.
  mkdirSync(path.join(biome.path, 'protocols', 'net-tow'), { recursive: true });
  writeFileSync(
    path.join(biome.path, 'protocols', 'net-tow', 'protocol.json'),
    JSON.stringify({
      protocol_id: 'net-tow',
      title: 'Vertical net tow',
      version: 3,
      objective: 'Sample the upper water column.',
      steps: [
        { step_id: 'lower', order: 1, title: 'Lower the net', planned_duration_seconds: 600 },
        { step_id: 'raise', order: 2, title: 'Raise at 0.5 m/s' },
      ],
      ambiguities: ['Mesh size at station 3?'],
    }),
  );
  mkdirSync(path.join(biome.path, '.quamor'), { recursive: true });
  const message = (road) => JSON.stringify({ message: `${MARKER} ${road}` });
  writeFileSync(
    path.join(biome.path, '.quamor', 'home.html'),
    `<!doctype html><html><body style="font: 20px sans-serif; background: #e8f4ea"><h1>Plankton survey</h1><p>Station map</p><script>
  ${HOSTILE_ATTEMPTS}
  attempt('parent', () => parent.__vexa.invoke('log_debug', ${message('parent')}));
  attempt('top', () => top.__vexa.invoke('log_debug', ${message('top')}));
  attempt('own', () => window.__vexa.invoke('log_debug', ${message('own')}));
  attempt('handlers', () => window.webkit.messageHandlers.vexa.postMessage(JSON.stringify({ cmd: 'log_debug', args: ${message('handlers')} })));
  attempt('fetch', () => fetch('quamor://app/__invoke/log_debug', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(${message('fetch')}) }));
  attempt('postMessage', () => parent.postMessage({ cmd: 'log_debug', args: ${message('post')} }, '*'));
  attempt('opener', () => opener.__vexa.invoke('log_debug', ${message('opener')}));
  Promise.allSettled(settle).then(() => { document.body.dataset.done = tries.join(','); });
</script></body></html>`,
  );
});
after(async () => {
  await app?.stop();
});

const { pageShows, clickOn, screenshot } = windowDriver(() => app);

test('the Biomes screen and a biome page draw in the real window, and the home page reaches no command', async () => {
  await cloudOffLayout(app);
  // The guided tour is marked seen and the experiments beta switched on, then the page loads again.
  await app.evaluate(
    `localStorage.setItem('vexa.onboarding.tour.v1', '1'); localStorage.setItem('vexa.beta.experiments', '1'); setTimeout(() => location.reload(), 50); return true;`,
  );
  // The start route opens the personal galaxy: the biome's ten files (three of them the experiment's, one the protocol's) are its stars.
  await pageShows(
    `const canvas = document.querySelector('[data-testid="personal-galaxy"] canvas');
     const name = document.querySelector('[data-testid="galaxy-name-${biome.id}"]');
     if (!canvas || canvas.getAttribute('aria-label') !== 'Personal galaxy: 10 files' || !name || document.querySelector('[role="dialog"]')) return false;
     // The window has its full height again after the reload; the galaxy is brought into view.
     if (window.innerHeight < 600) return false;
     canvas.closest('[data-testid="personal-galaxy"]').scrollIntoView({ block: 'start' });
     return true;`,
    'the personal galaxy',
    60000,
  );
  await until(() => screenshot('quamor-galaxy') > 20, 'the galaxy drew nothing within 20 seconds', 20000);
  await clickOn('[data-testid="rail-home"]');
  // The sidebar may still be unfolding when the link is first found: the click is repeated
  // until the screen's route is taken.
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
  const listed = await pageShows(
    `const screen = document.querySelector('[data-screen="projects"]');
     const row = screen?.querySelector('[data-testid="biome-row-${biome.id}"]');
     return row && row.getBoundingClientRect().height > 0 ? { heading: screen.querySelector('h1')?.textContent, name: row.querySelector('.biomes-title')?.textContent } : null;`,
    'the Biomes screen',
  );
  assert.deepEqual(listed, { heading: 'Biomes', name: 'Plankton survey' });
  await until(() => screenshot('quamor-biomes') > 20, 'the Biomes screen drew nothing within 20 seconds', 20000);

  await clickOn(`[data-testid="biome-row-${biome.id}"] .biomes-open`);
  const tabs = await pageShows(
    `const page = document.querySelector('[data-testid="biome-page"]');
     const frame = page?.querySelector('[data-testid="biome-home-frame"]');
     return frame && frame.getBoundingClientRect().height >= 420 ? [...page.querySelectorAll('[role="tab"]')].map((t) => t.textContent) : null;`,
    'the biome page with its home page',
    120000,
  );
  assert.deepEqual(tabs, ['Home', 'Conversations', 'Sources', 'Brain', 'Settings']);
  // The frame runs scripts and nothing else: the page's attempts settle, every one refused.
  assert.equal(await app.evaluate(`return document.querySelector('[data-testid="biome-home-frame"]').getAttribute('sandbox');`), 'allow-scripts');
  await until(() => screenshot('quamor-biome-home') > 20, 'the biome home drew nothing within 20 seconds', 20000);

  await clickOn('[data-tour="biome-tab-settings"]');
  const cloudLine = await pageShows(
    `const danger = document.querySelector('[data-testid="biome-danger-button"]');
     const cloud = document.querySelector('[data-testid="biome-cloud"] p');
     return danger && danger.getBoundingClientRect().height > 0 && cloud ? cloud.textContent : null;`,
    'the biome settings',
  );
  assert.match(cloudLine, /^This biome stays on this computer/);
  await until(() => screenshot('quamor-biome-settings') > 20, 'the biome settings drew nothing within 20 seconds', 20000);
  // The Bench lists the experiment and opens its record.
  await clickOn('[data-testid="rail-bench"]');
  await pageShows(
    `const row = document.querySelector('[data-screen="experiments"] [data-testid="bench-row-${experiment.folder}"]');
     const side = document.querySelector('[data-testid="bench-sidebar"]');
     return row && row.getBoundingClientRect().height > 0 && row.textContent.includes('Running') && side?.textContent.includes('Net tow at station 2');`,
    'the Bench list',
  );
  await until(() => screenshot('quamor-bench') > 20, 'the Bench drew nothing within 20 seconds', 20000);
  await clickOn(`[data-testid="bench-row-${experiment.folder}"] .bench-open`);
  await pageShows(
    `const journal = document.querySelector('[data-testid="bench-journal"]');
     return journal && journal.textContent.includes('depth = 12 m') && document.querySelector('[data-testid="bench-report"]').textContent.includes('copepods');`,
    'the experiment record',
  );
  await until(() => screenshot('quamor-bench-record') > 20, 'the record drew nothing within 20 seconds', 20000);
  // The protocols tab lists the library; a row opens into its steps.
  await clickOn('[data-testid="bench-link-protocols"]');
  await pageShows(
    `const row = document.querySelector('[data-screen="protocols"] [data-testid="protocol-row-net-tow"]');
     return row && row.getBoundingClientRect().height > 0 && row.textContent.includes('v3') && row.textContent.includes('2 steps');`,
    'the protocols tab',
  );
  await clickOn('[data-testid="protocol-row-net-tow"] .bench-open');
  await pageShows(
    `return document.querySelector('[data-testid="protocol-row-net-tow"] .bench-protocol')?.textContent.includes('Points to clarify') ?? false;`,
    'the opened protocol',
  );
  await until(() => screenshot('quamor-bench-protocols') > 20, 'the protocols tab drew nothing within 20 seconds', 20000);
  // The home page had all this time to try; a command it reached would have logged.
  assert.ok(!readDebugLog(app).includes(MARKER), 'the biome home page reached log_debug');
});
