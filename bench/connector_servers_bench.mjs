// The two connector tool servers of the executable beside the protocol SDK's own stdio
// server (tests/agent_tools/echo_server.mjs), each driven by the SDK's client in the same
// run: the time from the start of the process to an answered initialize, and the p50 and
// p99 of sequential tools/call round trips. The servers' relay answers at once, and its
// own handling time is measured too, so the figure above the relay can be read off.
//
//   node connector_servers_bench.mjs VEXA_BIN [--calls N] [--starts N]
//
// Every figure is printed as "name value" on a line of its own.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const peers = path.join(here, '..', 'tests', 'agent_tools');
// The SDK pinned for the tests (tests/agent_tools, installed by scripts/setup).
const sdk = path.join(peers, 'node_modules', '@modelcontextprotocol', 'sdk', 'dist', 'esm', 'client');
const { Client } = await import(path.join(sdk, 'index.js'));
const { StdioClientTransport } = await import(path.join(sdk, 'stdio.js'));
const [bin, ...rest] = process.argv.slice(2);
const calls = Number(rest[rest.indexOf('--calls') + 1] || 500);
const startRounds = Math.max(1, Number(rest.includes('--starts') ? rest[rest.indexOf('--starts') + 1] : 5));
const dir = mkdtempSync(path.join(os.tmpdir(), 'connector-bench-'));
const deviceFile = path.join(dir, 'device.json');
writeFileSync(deviceFile, JSON.stringify({ access_token: 'cap' }));

let relayNs = 0n;
let relayed = 0;
const relay = http.createServer((req, res) => {
  const start = process.hrtime.bigint();
  let body = '';
  req.on('data', (c) => (body += c));
  req.on('end', () => {
    const answer = req.url === '/api/google/drive' ? { files: [], more: false } : { ok: true };
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify(answer));
    relayNs += process.hrtime.bigint() - start;
    relayed += 1;
  });
});
await new Promise((resolve) => relay.listen(0, '127.0.0.1', resolve));
const env = { ...process.env, QUAMOR_SERVER_URL: `http://127.0.0.1:${relay.address().port}`, QUAMOR_DEVICE_FILE: deviceFile, QUAMOR_DRIVE_DIR: dir };

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};

// The start is timed over several starts and its median printed: the first start of an
// executable also pays for reading it from disk, which says nothing about the server.
async function measure(name, command, args, call) {
  const starts = [];
  let client;
  for (let k = 0; k < startRounds; k += 1) {
    if (client) await client.close();
    const started = performance.now();
    const transport = new StdioClientTransport({ command, args, env, stderr: 'ignore' });
    client = new Client({ name: 'bench', version: '1.0.0' });
    await client.connect(transport);
    starts.push(performance.now() - started);
  }
  const initialized = quantile(starts, 0.5);
  const times = [];
  for (let i = 0; i < calls; i += 1) {
    const t = performance.now();
    await client.callTool(call);
    times.push(performance.now() - t);
  }
  await client.close();
  process.stdout.write(`${name}_initialized_ms ${initialized.toFixed(2)}\n`);
  process.stdout.write(`${name}_first_start_ms ${starts[0].toFixed(2)}\n`);
  process.stdout.write(`${name}_p50_ms ${quantile(times, 0.5).toFixed(3)}\n`);
  process.stdout.write(`${name}_p99_ms ${quantile(times, 0.99).toFixed(3)}\n`);
}

try {
  await measure('sdk', process.execPath, [path.join(peers, 'echo_server.mjs')], { name: 'echo', arguments: { text: 'hi' } });
  relayNs = 0n;
  relayed = 0;
  await measure('drive', bin, ['--google-drive-mcp'], { name: 'list', arguments: {} });
  process.stdout.write(`drive_relay_ms ${(Number(relayNs / BigInt(Math.max(relayed, 1))) / 1e6).toFixed(3)}\n`);
  relayNs = 0n;
  relayed = 0;
  await measure('composio', bin, ['--composio-mcp'], { name: 'list_connections', arguments: {} });
  process.stdout.write(`composio_relay_ms ${(Number(relayNs / BigInt(Math.max(relayed, 1))) / 1e6).toFixed(3)}\n`);
} finally {
  relay.close();
  rmSync(dir, { recursive: true, force: true });
}
