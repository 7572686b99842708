// Every settings section, the conversations list, the agents screen and the builder's
// proposal card, opened in the real WebKitGTK window under Xvfb: the sidebar link
// is clicked through the X server, the section's title and first card must be drawn, and
// a screenshot of each is kept (WINDOW_SHOT_DIR, default a temporary folder) for a person
// to look at; a screenshot of one flat colour fails the test.
// Needs xdotool and xwd (scripts/setup installs them).
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startApp, startModelServer, until, writeEngineConfig } from './harness.mjs';
import { cloudOffLayout, readDebugLog, windowDriver, xdotool } from './window-helpers.mjs';

let app;

before(async () => {
  // Under Xvfb, WebKit's accelerated compositing never reaches the X window.
  app = await startApp({ WEBKIT_DISABLE_COMPOSITING_MODE: '1', WEBKIT_DISABLE_DMABUF_RENDERER: '1' });
});
after(async () => {
  await app?.stop();
});

const { pageShows, clickOn, screenshot } = windowDriver(() => app);

const SECTIONS = [
  ['general', 'General'],
  ['appearance', 'Appearance'],
  ['models', 'Models'],
  ['memory', 'Memory'],
  ['runtime', 'Runtime'],
  ['browser', 'Browser'],
  ['computer', 'Computer Use'],
  ['compute', 'Compute'],
  ['remote', 'Remote Access'],
  ['privacy', 'Privacy'],
  ['beta', 'Beta features'],
];

test('each settings section draws its title and first card in the real window', async () => {
  await until(() => readDebugLog(app).includes('interface loaded'), 'the page never loaded', 30000);
  // The first-launch tour opens on the home screen the later cases pass through and would
  // take their clicks: it is marked seen (read at each of its checks).
  await app.evaluate(`localStorage.setItem('vexa.onboarding.tour.v1', '1'); return true;`);
  await cloudOffLayout(app);
  await clickOn('[data-testid="rail-settings"]');
  for (const [key, title] of SECTIONS) {
    await clickOn(`[data-testid="settings-nav"] a[href="/settings/${key}"]`);
    const drawn = await pageShows(
      `const screen = document.querySelector('[data-screen="settings"][data-section="${key}"]');
       const card = screen?.querySelector('.settings-card');
       const heading = screen?.querySelector('h1')?.textContent;
       return card && card.getBoundingClientRect().height > 0 ? { heading, card: card.querySelector('h2')?.textContent } : null;`,
      `the ${key} section`,
    );
    assert.equal(drawn.heading, title);
    assert.ok(drawn.card, `the first card of ${key} has no title`);
    await until(() => screenshot(`quamor-settings-${key}`) > 20, `the ${key} section drew nothing within 20 seconds`, 20000);
  }
  // Connectors has a rail entry of its own, with the catalogue and the active connectors
  // in the sidebar.
  await clickOn('[data-testid="rail-connectors"]');
  const catalogue = await pageShows(
    `const screen = document.querySelector('[data-screen="settings"][data-section="connectors"]');
     const card = screen?.querySelector('.settings-card');
     const column = document.querySelector('[data-testid="connectors-column"]');
     return card && column && card.getBoundingClientRect().height > 0 ? { heading: screen.querySelector('h1')?.textContent, column: column.textContent } : null;`,
    'the connectors section',
  );
  assert.equal(catalogue.heading, 'Connectors');
  assert.match(catalogue.column, /Active connectors/);
  await until(() => screenshot('quamor-settings-connectors') > 20, 'the connectors section drew nothing within 20 seconds', 20000);
});

test("the Providers card's add block draws a catalogue provider with its key and region fields", async () => {
  await clickOn('[data-testid="rail-settings"]');
  await clickOn('[data-testid="settings-nav"] a[href="/settings/models"]');
  // The search names the catalogue's size once the engine has answered it.
  await pageShows(
    `const input = document.querySelector('[data-testid="provider-search"]');
     return input && /search \\d{2,}/.test(input.placeholder) ? true : null;`,
    'the provider search with the catalogue',
    120000,
  );
  await clickOn('[data-testid="provider-search"]');
  xdotool('type', '--delay', '30', 'amazon-bedrock');
  const block = await pageShows(
    `const block = document.querySelector('[data-testid="provider-match-amazon-bedrock"]');
     if (!block) return null;
     block.scrollIntoView({ block: 'center' });
     const key = block.querySelector('[data-testid="provider-key"]');
     return block.querySelector('[data-testid="provider-region"]') && key ? { placeholder: key.placeholder, type: key.type } : null;`,
    'the Bedrock block with its region and key fields',
  );
  assert.equal(block.type, 'password');
  assert.match(block.placeholder, /^Amazon Bedrock API key \(AWS_/);
  await until(() => screenshot('quamor-settings-providers-add') > 20, 'the add block drew nothing within 20 seconds', 20000);
});

test('the conversations list draws its heading and filters in the real window', async () => {
  await clickOn('[data-testid="rail-home"]');
  await clickOn('a[href="/conversations"]');
  const drawn = await pageShows(
    `const screen = document.querySelector('[data-screen="conversations"]');
     const search = screen?.querySelector('[data-testid="history-search"]');
     return search && search.getBoundingClientRect().height > 0 ? { heading: screen.querySelector('h1')?.textContent } : null;`,
    'the conversations screen',
  );
  assert.equal(drawn.heading, 'Conversations');
  await until(() => screenshot('quamor-conversations') > 20, 'the conversations screen drew nothing within 20 seconds', 20000);
});

test('the agents screen draws its cards and the skills tab its list in the real window', async () => {
  await clickOn('[data-testid="rail-agents"]');
  // The builder card shows once the engine lists the shipped builder agent.
  const drawn = await pageShows(
    `const screen = document.querySelector('[data-screen="agents"]');
     const card = screen?.querySelector('[data-testid="agent-card-builder"]');
     return card && card.getBoundingClientRect().height > 0 ? { heading: screen.querySelector('h1')?.textContent, cards: screen.querySelectorAll('.agent-card').length } : null;`,
    'the agents screen with the builder card',
    120000,
  );
  assert.equal(drawn.heading, 'All agents');
  assert.ok(drawn.cards >= 2, `only ${drawn.cards} agent cards`);
  await until(() => screenshot('quamor-agents') > 20, 'the agents screen drew nothing within 20 seconds', 20000);
  await clickOn('[data-screen="agents"] [role="tab"]:nth-child(2)');
  const skills = await pageShows(
    `const screen = document.querySelector('[data-screen="agents"]');
     const row = screen?.querySelector('.skills-table tbody tr');
     return row && row.getBoundingClientRect().height > 0 ? { heading: screen.querySelector('h1')?.textContent } : null;`,
    'the skills tab with its first row',
    60000,
  );
  assert.equal(skills.heading, 'Skills');
  await until(() => screenshot('quamor-agents-skills') > 20, 'the skills tab drew nothing within 20 seconds', 20000);
});

test('the agent editor and the connector dialog draw their builder panels in the real window', async () => {
  await clickOn('[data-testid="rail-agents"]');
  await clickOn('[data-screen="agents"] [role="tab"]:nth-child(1)');
  await clickOn('[data-testid="agents-create"]:not([disabled])');
  await clickOn('[data-testid="agents-create-scratch"]');
  const editor = await pageShows(
    `const panel = document.querySelector('[role="dialog"] [data-testid="agent-builder-panel"]');
     const form = document.querySelector('[role="dialog"] #agent-name');
     return panel && form && panel.getBoundingClientRect().height > 200 ? { title: panel.querySelector('strong')?.textContent, greeting: panel.querySelector('h3')?.textContent } : null;`,
    'the agent editor with the builder panel',
    60000,
  );
  assert.deepEqual(editor, { title: 'Agent Builder', greeting: 'What should your agent do?' });
  await until(() => screenshot('quamor-agent-editor-builder') > 20, 'the agent editor drew nothing within 20 seconds', 20000);
  await clickOn('[role="dialog"] .dialog-actions button[type="button"]');

  await clickOn('[data-testid="rail-connectors"]');
  await clickOn('[data-testid="connector-create"]');
  const dialog = await pageShows(
    `const panel = document.querySelector('[data-testid="connector-builder-panel"]');
     const form = document.querySelector('[data-testid="connector-dialog"]');
     return panel && form && panel.getBoundingClientRect().height > 200 ? { title: panel.querySelector('strong')?.textContent, greeting: panel.querySelector('h3')?.textContent } : null;`,
    'the connector dialog with the builder panel',
    60000,
  );
  assert.deepEqual(dialog, { title: 'Connector Builder', greeting: 'Which platform would you like to connect?' });
  await until(() => screenshot('quamor-connector-builder') > 20, 'the connector dialog drew nothing within 20 seconds', 20000);
});

test("a builder conversation's proposal card draws its drafts in the real window", async () => {
  // The engine starts again with the scripted model server as its model and a skill of the
  // person's own, so that the skill's "Improve" opens a builder conversation whose turn runs.
  const model = await startModelServer();
  try {
    writeEngineConfig(app.dataDir, model.port);
    await app.answer('install_skill_markdown', { text: '---\nname: plate-counter\ndescription: Counts wells.\n---\nCount the wells.\n' });
    await app.answer('stop_runtime');
    await app.answer('start_runtime');
    // Marks the enabled button whose text is `label` inside `scope`, for a click through X.
    const mark = (scope, label, what) =>
      pageShows(
        `const button = [...document.querySelectorAll('${scope} button')].find((b) => b.textContent.trim() === '${label}' && !b.disabled);
         if (!button) return null;
         button.setAttribute('data-window-test', '${label}');
         return true;`,
        what,
        120000,
      );
    await clickOn('[data-testid="rail-agents"]');
    await clickOn('[data-screen="agents"] [role="tab"]:nth-child(2)');
    await mark('[data-screen="agents"] .skills-table tbody tr', 'Improve', 'the skill row with its Improve button');
    await clickOn('[data-window-test="Improve"]');
    await mark('[data-testid="conversation-pane"]', 'Send', 'the builder draft with its request in the composer');
    await clickOn('[data-testid="conversation-pane"] [data-window-test="Send"]');
    // The turn ends; its conversation works in a folder of its own, where the drafts go. The
    // card reads them when the conversation at rest is shown again.
    await pageShows(
      `const pane = document.querySelector('[data-testid="conversation-pane"]');
       return pane && pane.querySelector('.lc-agent') && !pane.querySelector('[data-testid="status-line"]') ? true : null;`,
      'the builder turn at rest',
      120000,
    );
    const workspace = await app.answer('workspace_path');
    mkdirSync(path.join(workspace, 'agent-builder/agents'), { recursive: true });
    writeFileSync(
      path.join(workspace, 'agent-builder/agents/well-counter.md'),
      '---\ndescription: Counts wells on plates.\nskills: [plate-counter]\n---\nCount every well.\n',
    );
    await app.evaluate('setTimeout(() => location.reload(), 50); return true;');
    const card = await pageShows(
      `const card = document.querySelector('[data-testid="builder-proposal-card"]');
       return card && card.getBoundingClientRect().height > 0 && card.textContent.includes('well-counter') ? card.textContent : null;`,
      'the proposal card with its draft',
      180000,
    );
    assert.match(card, /Ready to install/);
    assert.match(card, /Counts wells on plates\./);
    await until(() => screenshot('quamor-builder-proposal-card') > 20, 'the proposal card drew nothing within 20 seconds', 20000);
  } finally {
    model.child.kill('SIGKILL');
  }
});
