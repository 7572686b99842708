// Saving a user agent until the engine lists it: the real `save_user_agent` of the executable
// (it writes the agent file and restarts the engine so that the engine reads it), timed until
// the engine's `/agent` list holds "user/<name>", against a bare restart of the engine
// (`stop_runtime`, then `start_runtime`; `restart_runtime` keeps an engine that answers) timed
// until the restarted engine answers the same list, in the same run against the same application
// and engine. The two alternate, after one warm-up of each. Prints both medians and their
// ratio. Goal: at most 1.2× the bare restart.
// Run: `node bench/agent_save_bench.mjs [--rounds 7]` with VEXA_BIN set to a Release build's
// executable (its interface bundle is the production one), under xvfb-run (the window starts).
import { performance } from 'node:perf_hooks';
import { startApp, startModelServer, writeEngineConfig } from '../ui/e2e/harness.mjs';

const at = process.argv.indexOf('--rounds');
const ROUNDS = at > 0 ? Number(process.argv[at + 1]) : 7;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

const model = await startModelServer();
const app = await startApp();
// The engine starts at the first `start_runtime`, with this configuration.
writeEngineConfig(app.dataDir, model.port);
try {
  const password = await app.answer('runtime_password', {});
  const headers = {
    Authorization: `Basic ${Buffer.from(`opencode:${password}`).toString('base64')}`,
  };
  // The names the running engine lists, or null while it does not answer.
  const listed = async () => {
    try {
      const url = await app.answer('start_runtime', {});
      const answer = await fetch(`${url}/agent`, {
        headers,
        signal: AbortSignal.timeout(15000),
      });
      if (!answer.ok) return null;
      const agents = await answer.json();
      return Array.isArray(agents) ? agents.map((a) => a.name) : null;
    } catch {
      return null;
    }
  };
  const waitFor = async (check, what) => {
    const end = Date.now() + 180000;
    for (;;) {
      const names = await listed();
      if (names && check(names)) return;
      if (Date.now() > end) throw new Error(`The engine never listed ${what} within 180 s.`);
      await new Promise((r) => setTimeout(r, 20));
    }
  };
  await waitFor(() => true, 'its agents');

  let n = 0;
  const save = async () => {
    const name = `Bench Agent ${++n}`;
    const start = performance.now();
    await app.answer('save_user_agent', {
      agent: {
        name,
        description: 'Measures a save.',
        skills: [],
        instructions: 'Say hello.',
      },
      previous: null,
    });
    await waitFor((names) => names.includes(`user/${name}`), `user/${name}`);
    return performance.now() - start;
  };
  // `restart_runtime` keeps an engine that still answers, so the bare restart is the engine
  // stopped and started again, as a save does it.
  const restart = async () => {
    const start = performance.now();
    await app.answer('stop_runtime', {});
    await app.answer('start_runtime', {});
    await waitFor(() => true, 'its agents after the restart');
    return performance.now() - start;
  };

  await save();
  await restart();
  const saves = [];
  const restarts = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    saves.push(await save());
    restarts.push(await restart());
  }
  const s = median(saves);
  const r = median(restarts);
  console.log(`save until listed: median ${s.toFixed(0)} ms (${saves.map((x) => x.toFixed(0)).join(', ')})`);
  console.log(`bare engine restart: median ${r.toFixed(0)} ms (${restarts.map((x) => x.toFixed(0)).join(', ')})`);
  console.log(`ratio ${(s / r).toFixed(2)} (goal <= 1.2: ${s / r <= 1.2 ? 'met' : 'missed'})`);
} finally {
  await app.stop();
  model.child.kill('SIGKILL');
}
