// The engine's start with the shipped tool folder: the pinned engine started bare on fresh
// folders three ways, in turn, each timed from the spawn to its answer listing its tools
// (`/experimental/tool/ids`, asked once the health route answers; a tool folder delays it): without a tool folder,
// with the tool folder alone (the engine then installs its plugin package from the network
// first), and with the tool folder and the engine's packages placed beforehand as the
// application places them (tools/engine/packages, installed by scripts/setup).
// Prints each way's median. Goal: the third no slower than the first by more than noise.
// Run: `node bench/engine_tool_folder_start.mjs [--rounds 3]` (needs tools/engine installed).
import { spawn } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';

const ROOT = fileURLToPath(new URL('..', import.meta.url));
const BIN = join(ROOT, 'tools/engine/node_modules/opencode-ai/bin/opencode.exe');
const PACKAGES = join(ROOT, 'tools/engine/packages');
const at = process.argv.indexOf('--rounds');
const ROUNDS = at > 0 ? Number(process.argv[at + 1]) : 3;

const freePort = () =>
  new Promise((done) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });

async function once(way) {
  const folder = mkdtempSync(join(tmpdir(), 'engine-tools-bench-'));
  for (const sub of ['home', 'config/opencode', 'data', 'cache', 'state', 'workspace']) mkdirSync(join(folder, sub), { recursive: true });
  const config = join(folder, 'config/opencode');
  writeFileSync(join(config, 'opencode.json'), JSON.stringify({ autoupdate: false, share: 'disabled' }));
  if (way !== 'none')
    cpSync(join(ROOT, 'resources/profile/tool'), join(config, 'tool'), {
      recursive: true,
    });
  if (way === 'packages') {
    cpSync(join(PACKAGES, 'node_modules'), join(config, 'node_modules'), {
      recursive: true,
    });
    for (const file of ['package.json', 'package-lock.json']) cpSync(join(PACKAGES, file), join(config, file));
  }
  const port = await freePort();
  const start = performance.now();
  const child = spawn(BIN, ['serve', '--hostname', '127.0.0.1', '--port', String(port)], {
    cwd: join(folder, 'workspace'),
    stdio: 'ignore',
    detached: true,
    env: {
      ...process.env,
      HOME: join(folder, 'home'),
      XDG_CONFIG_HOME: join(folder, 'config'),
      XDG_DATA_HOME: join(folder, 'data'),
      XDG_CACHE_HOME: join(folder, 'cache'),
      XDG_STATE_HOME: join(folder, 'state'),
      OPENCODE_DISABLE_PROJECT_CONFIG: '1',
      OPENCODE_DISABLE_CLAUDE_CODE: '1',
    },
  });
  try {
    // Health first, with short tries: a request taken while the engine is still starting can
    // wait far longer than the start itself.
    const end = Date.now() + 180000;
    for (;;) {
      if (child.exitCode !== null) throw new Error(`The engine ended (${child.exitCode}).`);
      try {
        const answer = await fetch(`http://127.0.0.1:${port}/global/health`, { signal: AbortSignal.timeout(2000) });
        if (answer.ok) break;
      } catch {
        // Not listening yet.
      }
      if (Date.now() > end) throw new Error('The engine did not answer its health route within 180 s.');
      await new Promise((r) => setTimeout(r, 50));
    }
    const health = performance.now() - start;
    const answer = await fetch(`http://127.0.0.1:${port}/experimental/tool/ids`, { signal: AbortSignal.timeout(180000) });
    if (!answer.ok || !Array.isArray(await answer.json())) throw new Error(`The engine did not list its tools (${answer.status}).`);
    return { health, tools: performance.now() - start };
  } finally {
    process.kill(-child.pid, 'SIGKILL');
    rmSync(folder, { recursive: true, force: true });
  }
}

const ways = ['none', 'tools', 'packages'];
const times = Object.fromEntries(ways.map((w) => [w, []]));
for (let round = 0; round < ROUNDS; round += 1) for (const way of ways) times[way].push(await once(way));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
for (const way of ways) {
  const tools = times[way].map((t) => t.tools);
  const health = times[way].map((t) => t.health);
  console.log(
    `${way.padEnd(9)} tools listed: median ${median(tools).toFixed(0)} ms (${tools.map((t) => t.toFixed(0)).join(', ')}); health ${median(health).toFixed(0)} ms`,
  );
}
