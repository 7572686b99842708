// The Codex protocol adapter as a peer: its loopback model endpoint, its private
// configuration, and a protocol client over the application's agent host. Shared by the
// end-to-end test and the benchmarks.
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
export const CODEX_ACP = path.join(repo, 'tests/acp/codex/node_modules/@zed-industries/codex-acp-linux-x64/bin/codex-acp');
const RESPONSES_SERVER = path.join(repo, 'tests/acp/fake_responses_server.py');

// The loopback Responses endpoint; its first line of output is its port. `extra` adds its
// switches (the TLS pair and the account of the subscription backend it stands in for).
export function startResponsesServer(log, extra = []) {
  return new Promise((resolve, reject) => {
    const child = spawn('python3', [RESPONSES_SERVER, '--log', log, ...extra], { stdio: ['ignore', 'pipe', 'ignore'] });
    const timer = setTimeout(() => reject(new Error('The fake Responses server did not print its port within 20 s.')), 20000);
    child.stdout.once('data', (chunk) => {
      clearTimeout(timer);
      resolve({ child, port: Number(String(chunk).trim()) });
    });
    child.once('exit', () => reject(new Error('The fake Responses server ended before printing its port.')));
  });
}

// The agent's private configuration home: one model provider, the fake endpoint, spoken to
// with the Responses wire format; commands wait for approval unless known to be harmless.
export function writeCodexHome(port) {
  const home = mkdtempSync(path.join(tmpdir(), 'codex-home-'));
  writeFileSync(
    path.join(home, 'config.toml'),
    [
      'model = "fake-model"',
      'model_provider = "fake"',
      'approval_policy = "untrusted"',
      '',
      '[model_providers.fake]',
      'name = "Fake"',
      `base_url = "http://127.0.0.1:${port}/v1"`,
      'wire_api = "responses"',
      '',
    ].join('\n'),
    { mode: 0o600 },
  );
  return home;
}

// The application's event stream, as the window receives it.
export function listenEvents(app, onEvent) {
  const request = http.request({ host: '127.0.0.1', port: app.port, path: '/events?window=main', headers: { Authorization: `Bearer ${app.token}` } });
  request.on('response', (response) => {
    let buffer = '';
    response.setEncoding('utf8');
    response.on('data', (chunk) => {
      buffer += chunk;
      for (let end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n')) {
        const line = buffer.slice(0, end).trim();
        buffer = buffer.slice(end + 1);
        if (!line.startsWith('data:')) continue;
        try {
          onEvent(JSON.parse(line.slice(5)));
        } catch {
          // A partial or foreign line: not an event of ours.
        }
      }
    });
  });
  request.on('error', () => {});
  request.end();
  return () => request.destroy();
}

// A protocol client over the host: lines out with `acp_send`, lines in from "acp:line".
export function agentClient(app, agentId) {
  const client = { lines: [], exits: [], sequences: [], attachment: null, nextId: 1, waiting: new Map(), onRequest: null };
  client.stopListening = listenEvents(app, ({ event, payload }) => {
    if (payload?.agentId !== agentId) return;
    if (event === 'acp:exit') client.exits.push(payload);
    if (event !== 'acp:line' || !client.attachment || payload.generation !== client.attachment.generation) return;
    client.sequences.push(payload.sequence);
    let message;
    try {
      message = JSON.parse(payload.line);
    } catch {
      return;
    }
    client.lines.push({ message, at: performance.now() });
    if (message.method && message.id !== undefined) client.onRequest?.(message);
    else if (message.id !== undefined && client.waiting.has(message.id)) client.waiting.get(message.id)(message);
  });
  client.start = async (command, args = []) => {
    client.attachment = await app.answer('acp_start', { agentId, command, args, attachOnly: false });
  };
  client.send = (message, context = null) =>
    app.answer('acp_send', { agentId, generation: client.attachment.generation, clientId: client.attachment.clientId, line: JSON.stringify(message), context });
  client.reply = (id, result) => client.send({ jsonrpc: '2.0', id, result });
  client.request = async (method, params, ms = 60000) => {
    const id = client.nextId++;
    const answered = new Promise((resolve) => client.waiting.set(id, resolve));
    await client.send({ jsonrpc: '2.0', id, method, params });
    let timer;
    const late = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`The agent did not answer ${method} within ${ms / 1000} s.`)), ms);
    });
    try {
      const answer = await Promise.race([answered, late]);
      if (answer.error) throw new Error(`${method} failed: ${JSON.stringify(answer.error)}`);
      return answer.result;
    } finally {
      clearTimeout(timer);
    }
  };
  client.chunks = (sessionId, from = 0) =>
    client.lines
      .slice(from)
      .filter(
        ({ message }) =>
          message.method === 'session/update' && message.params.sessionId === sessionId && message.params.update.sessionUpdate === 'agent_message_chunk',
      )
      .map(({ message }) => message.params.update.content.text);
  return client;
}
