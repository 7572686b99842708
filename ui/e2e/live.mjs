// Helpers of the Live screen's end-to-end suites: the scripted fake model server, the engine
// configuration that points the engine at it (each provider given is served by the same
// fake server), and a fresh page whose pane is a draft the engine is ready to take.
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openPage } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const MODEL_SERVER = path.resolve(here, '../../tests/acp/fake_model_server.py');

// The fake model server prints its port on its first line.
export function startModelServer() {
  return new Promise((resolve, reject) => {
    const child = spawn('python3', [MODEL_SERVER], { stdio: ['ignore', 'pipe', 'ignore'] });
    let text = '';
    const timer = setTimeout(() => reject(new Error('The fake model server did not print its port within 20 s.')), 20000);
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) {
        clearTimeout(timer);
        resolve({ child, port: Number(text.slice(0, end).trim()) });
      }
    });
    child.once('exit', () => reject(new Error('The fake model server ended before printing its port.')));
  });
}

// providers: id → {name, models: {id: display name}}; the first model of the first provider
// is the default. The application adds its own permission rules when it starts the engine.
export function writeEngineConfig(dataDir, port, providers, permission = { bash: 'ask', edit: 'allow' }) {
  const folder = path.join(dataDir, 'runtime', 'xdg-config', 'opencode');
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  const options = { baseURL: `http://127.0.0.1:${port}/v1`, apiKey: 'loopback' };
  const provider = {};
  for (const [id, p] of Object.entries(providers)) {
    const models = {};
    for (const [model, name] of Object.entries(p.models)) models[model] = { name, tool_call: true };
    provider[id] = { npm: '@ai-sdk/openai-compatible', name: p.name, options, models };
  }
  const [firstId, first] = Object.entries(providers)[0];
  const model = `${firstId}/${Object.keys(first.models)[0]}`;
  const config = { provider, model, small_model: model, autoupdate: false, share: 'disabled', permission };
  writeFileSync(path.join(folder, 'opencode.json'), JSON.stringify(config), { mode: 0o600 });
}

export const ENGINE_READY_MS = 120000;

export async function draftPage(browser, server) {
  const opened = await openPage(browser, server, { path: '/live' });
  const box = opened.page.getByTestId('conversation-pane').getByRole('textbox', { name: 'Message' });
  await box.waitFor({ timeout: 30000 });
  await opened.page
    .waitForFunction(() => {
      const area = document.querySelector('[data-testid="conversation-pane"] textarea');
      return area && !area.disabled;
    }, null, { timeout: ENGINE_READY_MS })
    .catch(() => {
      throw new Error('The composer never became enabled: the engine did not reach "ready".');
    });
  return opened;
}
