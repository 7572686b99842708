// Drives both connector tool servers of the real executable (`--google-drive-mcp`,
// `--composio-mcp`) with the protocol SDK's own client over stdio, against a stand-in
// relay on 127.0.0.1 that checks the bearer against a capability file this script rewrites
// mid-run. The SDK validates every answer; the script checks the texts and exits non-zero
// with a sentence on the first mismatch.
//
//   node connector_servers.mjs VEXA_BIN
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, readdirSync, rmSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const [bin] = process.argv.slice(2);
const dir = mkdtempSync(path.join(os.tmpdir(), 'connector-servers-'));
const deviceFile = path.join(dir, 'device.json');
let capability = 'cap-1';
const writeCapability = (token) => {
  capability = token;
  writeFileSync(deviceFile, JSON.stringify({ access_token: token }));
};
writeCapability('cap-1');

const seen = [];
const long = 'x'.repeat(100000);
const relay = http.createServer((req, res) => {
  let body = '';
  req.on('data', (c) => (body += c));
  req.on('end', () => {
    const send = (status, value, type = 'application/json') => {
      res.writeHead(status, { 'content-type': type });
      res.end(typeof value === 'string' ? value : JSON.stringify(value));
    };
    if (req.headers.authorization !== `Bearer ${capability}`) return send(401, { error: { code: 'unauthorized' } });
    const request = JSON.parse(body);
    seen.push({ path: req.url, body: request });
    if (req.url === '/api/google/drive') {
      if (request.action === 'list') return send(200, { files: [{ id: 'f1', name: 'Plan', mimeType: 'application/pdf' }], more: false });
      if (request.action === 'read' && request.id === 'doc1') return send(200, { kind: 'text', name: 'Doc', text: long });
      if (request.action === 'read') return send(200, { kind: 'file', name: 'Report', mimeType: 'application/pdf' });
      if (request.action === 'download') return send(200, 'PDF bytes', 'application/octet-stream');
      return send(502, { error: { code: 'google_not_configured', message: 'm' } });
    }
    if (req.url === '/api/desktop/lab/composio/agent') return send(200, { echoed: request });
    send(404, 'no');
  });
});
await new Promise((resolve) => relay.listen(0, '127.0.0.1', resolve));
const relayUrl = `http://127.0.0.1:${relay.address().port}`;

async function connect(mode, url = relayUrl) {
  const env = { ...process.env, QUAMOR_SERVER_URL: url, QUAMOR_DEVICE_FILE: deviceFile, QUAMOR_DRIVE_DIR: dir };
  const transport = new StdioClientTransport({ command: bin, args: [mode], env, stderr: 'pipe' });
  const client = new Client({ name: 'connector-test', version: '1.0.0' });
  await client.connect(transport);
  return client;
}
const text = (result) => result.content[0].text;

try {
  // The Drive server: catalogue, listing, paging from its cache, a copy.
  const drive = await connect('--google-drive-mcp');
  assert.equal(drive.getServerVersion().name, 'google-drive');
  assert.deepEqual((await drive.listTools()).tools.map((t) => t.name), ['search', 'list', 'read']);
  const listed = await drive.callTool({ name: 'list', arguments: {} });
  assert.equal(listed.isError, false);
  assert.equal(text(listed), '- Plan (PDF) id: f1\nSource URL: https://drive.google.com/open?id=f1');
  const first = await drive.callTool({ name: 'read', arguments: { id: 'doc1' } });
  assert.ok(text(first).endsWith('[Characters 0-40000 of 100000. Call read again with offset=40000 to continue.]'));
  const before = seen.length;
  writeCapability('cap-2');
  const second = await drive.callTool({ name: 'read', arguments: { id: 'doc1', offset: 40000 } });
  assert.ok(text(second).includes('[Characters 40000-80000 of 100000.'));
  assert.equal(seen.length, before, 'the second page came from the cache');
  const copied = await drive.callTool({ name: 'read', arguments: { id: 'pdf1' } });
  assert.equal(copied.isError, false, text(copied));
  assert.ok(text(copied).startsWith('Copied "Report" from Google Drive to google-drive/Report.pdf'));
  assert.deepEqual(readdirSync(path.join(dir, 'google-drive')), ['Report.pdf']);
  const unknown = await drive.callTool({ name: 'nothing', arguments: {} });
  assert.equal(unknown.isError, true);
  await drive.close();

  // The connected-services server: the provider forced for edits, bodies passed whole.
  const composio = await connect('--composio-mcp');
  assert.equal(composio.getServerVersion().name, 'quamor-composio');
  assert.deepEqual((await composio.listTools()).tools.map((t) => t.name), ['list_connections', 'find_tools', 'call_tool', 'edit_drive_file']);
  const edit = await composio.callTool({ name: 'edit_drive_file', arguments: { provider: 'x', tool: 'T', input: { a: 1 } } });
  assert.equal(edit.isError, false);
  assert.deepEqual(JSON.parse(text(edit)), { echoed: { action: 'edit', provider: 'googledrive', tool: 'T', input: { a: 1 } } });
  await composio.close();

  // An address other than the loopback relay's form gets nothing, from either server.
  const count = seen.length;
  for (const url of [`http://localhost:${relay.address().port}`, `https://127.0.0.1:${relay.address().port}`, `${relayUrl}/path`, `http://u:p@127.0.0.1:${relay.address().port}`, `${relayUrl}/?q=1`, `http://192.0.2.1:${relay.address().port}`]) {
    const d = await connect('--google-drive-mcp', url);
    const r = await d.callTool({ name: 'list', arguments: {} });
    assert.equal(r.isError, true);
    assert.match(text(r), /could not be reached through Quamor/);
    await d.close();
    const c = await connect('--composio-mcp', url);
    const s = await c.callTool({ name: 'list_connections', arguments: {} });
    assert.deepEqual([s.isError, text(s)], [true, 'Invalid Quamor relay.']);
    await c.close();
  }
  assert.equal(seen.length, count, 'no request reached the relay from a refused address');
  process.stdout.write('ok\n');
} catch (error) {
  process.stderr.write(`${error.stack ?? error}\n`);
  process.exitCode = 1;
} finally {
  relay.close();
  rmSync(dir, { recursive: true, force: true });
}
