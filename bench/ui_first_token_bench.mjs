// First token: how much later the store shows the first words of an answer than a bare
// stream reader sees them. A loopback server streams 300 turns as server-sent events in
// the engine's format (a step start, then the first text delta, then more text and the end);
// two readers share the same run and clock: the bare one only splits frames and parses
// JSON, the other is the interface's path (the stream reader, the event table, the store's
// once-per-frame text delivery and the thread model) and notes when the turn's first agent
// block exists. Prints the median and p99 of the added time. Goal: p99 added at most 16 ms.
// Runs in Node (the same V8 as Chromium's page script): `node bench/ui_first_token_bench.mjs`.
import { build } from '../ui/node_modules/esbuild/lib/main.js';
import { textCatalogues } from '../ui/e2e/esbuild-texts.mjs';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
const out = mkdtempSync(join(tmpdir(), 'first-token-'));
const entry = join(out, 'entry.ts');
writeFileSync(
  entry,
  `export { EventNormalizer } from '${root}ui/src/agents/engine/events';\nexport { FrameReader } from '${root}ui/src/agents/engine/sse';\nexport { emptyThread, foldEvent } from '${root}ui/src/agents/conversation/thread';\nexport { TextCoalescer } from '${root}ui/src/agents/conversation/coalesce';\n`,
);
await build({ plugins: [textCatalogues], entryPoints: [entry], bundle: true, format: 'esm', platform: 'node', outfile: join(out, 'path.mjs'), logLevel: 'error' });
const { EventNormalizer, FrameReader, emptyThread, foldEvent, TextCoalescer } = await import(join(out, 'path.mjs'));
rmSync(out, { recursive: true, force: true });

const TURNS = 300;
const frame = (type, data) => `data: ${JSON.stringify({ type, data: { timestamp: Date.now(), ...data } })}\n\n`;

// ---- the server: every connection gets the same turns at the same moments ----
const clients = new Set();
const server = createServer((req, res) => {
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
  res.write(': connected\n\n');
  clients.add(res);
  req.on('close', () => clients.delete(res));
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${server.address().port}/api/event`;
const broadcast = (text) => {
  for (const c of clients) c.write(text);
};

// ---- the two readers ----
const bareSeen = new Map();
const pathSeen = new Map();

async function read(onChunk) {
  const response = await fetch(url);
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    onChunk(decoder.decode(value, { stream: true }));
  }
}

let bareBuffer = '';
void read((chunk) => {
  bareBuffer += chunk;
  let end = bareBuffer.indexOf('\n\n');
  while (end >= 0) {
    const f = bareBuffer.slice(0, end);
    bareBuffer = bareBuffer.slice(end + 2);
    if (f.startsWith('data:')) {
      const event = JSON.parse(f.slice(5));
      if (event.type === 'session.next.text.delta' && event.data.first && !bareSeen.has(event.data.sessionID)) bareSeen.set(event.data.sessionID, performance.now());
    }
    end = bareBuffer.indexOf('\n\n');
  }
});

const frameReader = new FrameReader();
const normalizer = new EventNormalizer();
const threads = new Map();
const coalescer = new TextCoalescer((e) => {
  if (e.type === 'catalog.updated') return;
  const before = threads.get(e.sessionId) ?? emptyThread();
  const after = foldEvent(before, e);
  threads.set(e.sessionId, after);
  if (!pathSeen.has(e.sessionId) && after.blocks.some((b) => b.kind === 'agent')) pathSeen.set(e.sessionId, performance.now());
});
void read((chunk) => {
  for (const event of frameReader.push(chunk)) for (const runtime of normalizer.normalize(event)) coalescer.push(runtime);
});

while (clients.size < 2) await new Promise((r) => setTimeout(r, 10));

// ---- the turns: a little apart, as a person's turns are ----
const delay = (ms) => new Promise((r) => setTimeout(r, ms));
for (let i = 0; i < TURNS; i += 1) {
  const sessionID = `ses_${i}`;
  const base = { sessionID, assistantMessageID: `msg_${i}` };
  broadcast(frame('session.next.step.started', { ...base, agent: 'build', model: { providerID: 'fake', id: 'm' } }));
  broadcast(frame('session.next.text.started', { ...base, textID: 'text-0' }));
  await delay(2);
  broadcast(frame('session.next.text.delta', { ...base, textID: 'text-0', delta: 'The first words', first: true }));
  for (let k = 0; k < 20; k += 1) broadcast(frame('session.next.text.delta', { ...base, textID: 'text-0', delta: ` and more ${k}` }));
  broadcast(frame('session.next.step.ended', { ...base, finish: 'stop', cost: 0, tokens: { input: 1, output: 1 } }));
  await delay(5);
}
await delay(200);
for (const c of clients) c.end();
server.close();

const added = [];
for (const [session, bare] of bareSeen) {
  const path = pathSeen.get(session);
  if (path !== undefined) added.push(path - bare);
}
added.sort((a, b) => a - b);
const at = (q) => added[Math.min(added.length - 1, Math.floor(q * added.length))];
console.log(`turns measured: ${added.length} of ${TURNS}`);
console.log(`added before the first agent block: median ${at(0.5).toFixed(2)} ms, p99 ${at(0.99).toFixed(2)} ms (goal: p99 at most 16 ms)`);
process.exit(added.length === TURNS ? 0 : 1);
