// The interface's event path: a stream recorded from the real engine, scaled to a 200 KB
// reply (5,000 text deltas and 500 tool updates), read frame by frame and turned into
// thread blocks by the engine client's event table and the thread model, against reading
// and JSON.parse-ing the same frames alone. Runs in Node (the same V8 as Chromium's page
// script): `node bench/ui_event_path_bench.mjs`. Prints the rate of both, their ratio, and
// the longest single event through the whole path.
import { build } from '../ui/node_modules/esbuild/lib/main.js';
import { readFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
const out = mkdtempSync(join(tmpdir(), 'event-path-'));
const entry = join(out, 'entry.ts');
writeFileSync(
  entry,
  `export { EventNormalizer } from '${root}ui/src/agents/engine/events';\nexport { FrameReader } from '${root}ui/src/agents/engine/sse';\nexport { emptyThread, foldEvent } from '${root}ui/src/agents/conversation/thread';\n`,
);
await build({ entryPoints: [entry], bundle: true, format: 'esm', platform: 'node', outfile: join(out, 'path.mjs'), logLevel: 'error' });
const { EventNormalizer, FrameReader, emptyThread, foldEvent } = await import(join(out, 'path.mjs'));
rmSync(out, { recursive: true, force: true });

// The recorded turn's shape, scaled: 5,000 deltas of 40 characters and 500 tool updates.
const session = 'ses_bench';
const base = { sessionID: session, assistantMessageID: 'msg_bench', timestamp: 1 };
const frames = [];
const push = (type, data) => frames.push(`data: ${JSON.stringify({ type, data: { ...base, ...data } })}\n\n`);
push('session.next.prompted', { messageID: 'msg_user', prompt: { text: 'go' } });
push('session.next.step.started', { agent: 'build', model: { providerID: 'fake', id: 'fake-model' } });
for (let i = 0; i < 5000; i += 1) {
  push('session.next.text.delta', { textID: 'text-0', delta: `word ${String(i).padStart(5, '0')} of the long reply, more. ` });
  if (i % 10 === 0) {
    const callID = `call_${i}`;
    push(i % 20 === 0 ? 'session.next.tool.called' : 'session.next.tool.success', { callID, tool: 'bash', input: { command: `echo ${i}` }, content: [{ type: 'text', text: `${i}\n` }] });
  }
}
push('session.next.step.ended', { finish: 'stop', cost: 0, tokens: { input: 1, output: 1 } });
const wire = frames.join('');
const chunks = [];
for (let at = 0; at < wire.length; at += 4096) chunks.push(wire.slice(at, at + 4096));

function bare() {
  let n = 0;
  const reader = new FrameReaderBare();
  for (const c of chunks) n += reader.push(c);
  return n;
}
// The same frame splitting and JSON.parse, nothing else.
class FrameReaderBare {
  buffer = '';
  push(chunk) {
    this.buffer += chunk;
    let n = 0;
    let end = this.buffer.indexOf('\n\n');
    while (end >= 0) {
      const frame = this.buffer.slice(0, end);
      this.buffer = this.buffer.slice(end + 2);
      JSON.parse(frame.slice(5));
      n += 1;
      end = this.buffer.indexOf('\n\n');
    }
    return n;
  }
}

function full() {
  const normalizer = new EventNormalizer();
  const reader = new FrameReader();
  let thread = emptyThread();
  let longest = 0;
  for (const c of chunks) {
    for (const event of reader.push(c)) {
      const t0 = performance.now();
      for (const runtime of normalizer.normalize(event)) thread = foldEvent(thread, runtime);
      longest = Math.max(longest, performance.now() - t0);
    }
  }
  return { blocks: thread.blocks.length, longest };
}

const rounds = 7;
const time = (fn) => {
  const t0 = performance.now();
  const r = fn();
  return { ms: performance.now() - t0, r };
};
time(bare);
time(full);
const bareMs = [];
const fullMs = [];
let longest = 0;
for (let i = 0; i < rounds; i += 1) {
  bareMs.push(time(bare).ms);
  const f = time(full);
  fullMs.push(f.ms);
  longest = Math.max(longest, f.r.longest);
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mb = wire.length / 1e6;
console.log(`stream: ${frames.length} frames, ${(wire.length / 1024).toFixed(0)} KB`);
console.log(`bare read + JSON.parse: ${median(bareMs).toFixed(1)} ms (${(mb / (median(bareMs) / 1000)).toFixed(1)} MB/s)`);
console.log(`client + store path:    ${median(fullMs).toFixed(1)} ms (${(mb / (median(fullMs) / 1000)).toFixed(1)} MB/s)`);
console.log(`rate ratio (path / bare): ${(median(bareMs) / median(fullMs)).toFixed(2)}x; longest single event: ${longest.toFixed(2)} ms`);
