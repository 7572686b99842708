// Runs the official conformance suite's server scenarios against a tool server that speaks
// the protocol on its standard streams. The suite reaches servers over the protocol's HTTP
// transport, so this script puts a plain bridge in front: each session the suite opens gets
// a fresh server process, and every message passes through unchanged in both directions.
// The bridge answers nothing itself; what the suite checks is the server's own answers.
//
// Usage: node run.mjs <scenario,scenario,...> <command> [arguments...]
// The server inherits this process's environment. Prints one JSON line: each scenario with
// its outcome and the checks that did not succeed. Exits 0 only when every scenario passed.
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const [scenarioList, command, ...args] = process.argv.slice(2);
if (!scenarioList || !command) {
  process.stderr.write('usage: node run.mjs <scenario,...> <command> [arguments...]\n');
  process.exit(2);
}

const sessions = new Map();
const children = new Set();

function openSession() {
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  children.add(child);
  const transport = new StreamableHTTPServerTransport({
    sessionIdGenerator: () => randomUUID(),
    enableJsonResponse: true,
    onsessioninitialized: (id) => sessions.set(id, transport),
  });
  transport.onmessage = (message) => {
    if (child.stdin.writable) child.stdin.write(JSON.stringify(message) + '\n');
  };
  transport.onclose = () => {
    if (transport.sessionId) sessions.delete(transport.sessionId);
    child.kill('SIGTERM');
  };
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      process.stderr.write(`the server wrote a line that is not JSON: ${line}\n`);
      return;
    }
    transport.send(message).catch((error) => {
      process.stderr.write(`the bridge could not pass on an answer: ${error.message}\n`);
    });
  });
  child.on('exit', () => {
    children.delete(child);
    transport.close().catch(() => {});
  });
  // The transport's start is a formality for HTTP; it only has to be called once.
  transport.start().catch(() => {});
  return transport;
}

async function readBody(request) {
  const chunks = [];
  for await (const chunk of request) chunks.push(chunk);
  const text = Buffer.concat(chunks).toString('utf8');
  if (!text) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

const server = http.createServer(async (request, response) => {
  try {
    const id = request.headers['mcp-session-id'];
    const body = request.method === 'POST' ? await readBody(request) : undefined;
    let transport = typeof id === 'string' ? sessions.get(id) : undefined;
    if (!transport) {
      const opening =
        request.method === 'POST' && body && typeof body === 'object' && body.method === 'initialize';
      if (!opening) {
        response.writeHead(404, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify({ jsonrpc: '2.0', id: null, error: { code: -32001, message: 'Session not found' } }));
        return;
      }
      transport = openSession();
    }
    await transport.handleRequest(request, response, body);
  } catch (error) {
    if (!response.headersSent) response.writeHead(500);
    response.end(String(error));
  }
});

await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/mcp`;
const suite = path.join(here, 'node_modules', '@modelcontextprotocol', 'conformance', 'dist', 'index.js');

function runScenario(scenario, outputDir) {
  return new Promise((resolve) => {
    const run = spawn(
      process.execPath,
      [suite, 'server', '--url', url, '--scenario', scenario, '--output-dir', outputDir],
      { stdio: ['ignore', 'pipe', 'pipe'] },
    );
    let output = '';
    run.stdout.on('data', (d) => (output += d));
    run.stderr.on('data', (d) => (output += d));
    const timer = setTimeout(() => run.kill('SIGKILL'), 120_000);
    run.on('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, output });
    });
  });
}

function checksIn(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (entry.isFile() && entry.name === 'checks.json') {
      out.push(...JSON.parse(readFileSync(path.join(entry.parentPath ?? entry.path, entry.name), 'utf8')));
    }
  }
  return out;
}

const report = {};
let allPassed = true;
for (const scenario of scenarioList.split(',')) {
  const outputDir = mkdtempSync(path.join(tmpdir(), 'mcp-conformance-'));
  const { code, output } = await runScenario(scenario, outputDir);
  const checks = checksIn(outputDir);
  rmSync(outputDir, { recursive: true, force: true });
  const failed = checks.filter((c) => c.status === 'FAILURE' || c.status === 'WARNING');
  const passed = code === 0 && checks.length > 0 && failed.length === 0;
  if (!passed) allPassed = false;
  report[scenario] = {
    passed,
    exitCode: code,
    checks: checks.filter((c) => c.status !== 'INFO').map((c) => `${c.id}: ${c.status}`),
    failures: failed.map((c) => `${c.id}: ${c.errorMessage ?? c.status}`),
    ...(passed ? {} : { output: output.slice(-2000) }),
  };
}

for (const child of children) child.kill('SIGKILL');
server.close();
process.stdout.write(JSON.stringify(report) + '\n');
process.exit(allPassed ? 0 : 1);
