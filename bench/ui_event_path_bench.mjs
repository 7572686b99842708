// The interface's event path: a stream recorded from the real engine, scaled to a 200 KB
// reply (5,000 text deltas and 500 tool updates), read frame by frame and turned into
// thread blocks by the engine client's event table, the store's once-per-frame text
// delivery and the thread model, against reading and JSON.parse-ing the same frames alone.
// Runs in Node (the same V8 as Chromium's page script): `node bench/ui_event_path_bench.mjs`.
// Prints the rate of both, the path with every update folded for comparison, their ratio,
// and the longest single task (one chunk of the stream, or one frame's delivery). Goal: at
// least 0.3x the bare rate and no task over 50 ms.
import { build } from '../ui/node_modules/esbuild/lib/main.js';
import { textCatalogues } from '../ui/e2e/esbuild-texts.mjs';
import { readFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
const out = mkdtempSync(join(tmpdir(), 'event-path-'));
const entry = join(out, 'entry.ts');
writeFileSync(
  entry,
  `export { EventNormalizer } from '${root}ui/src/agents/engine/events';\nexport { FrameReader } from '${root}ui/src/agents/engine/sse';\nexport { emptyThread, foldEvent } from '${root}ui/src/agents/conversation/thread';\nexport { TextCoalescer } from '${root}ui/src/agents/conversation/coalesce';\n`,
);
await build({ plugins: [textCatalogues], entryPoints: [entry], bundle: true, format: 'esm', platform: 'node', outfile: join(out, 'path.mjs'), logLevel: 'error' });
const { EventNormalizer, FrameReader, emptyThread, foldEvent, TextCoalescer } = await import(join(out, 'path.mjs'));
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

// The store's path: streamed texts wait for the next frame (every 16 ms of this loop's own
// time, as a page busy with the stream would see them), everything else is folded at once.
// A task is one chunk read from the stream or one frame's flush.
const FRAME_MS = 16;
function full() {
  const normalizer = new EventNormalizer();
  const reader = new FrameReader();
  let thread = emptyThread();
  let longest = 0;
  let frame = null;
  const coalescer = new TextCoalescer(
    (e) => {
      if (e.type !== 'catalog.updated') thread = foldEvent(thread, e);
    },
    (flush) => (frame = flush),
  );
  let lastFrame = performance.now();
  for (const c of chunks) {
    const t0 = performance.now();
    for (const event of reader.push(c)) for (const runtime of normalizer.normalize(event)) coalescer.push(runtime);
    const t1 = performance.now();
    longest = Math.max(longest, t1 - t0);
    if (frame && t1 - lastFrame >= FRAME_MS) {
      const run = frame;
      frame = null;
      run();
      lastFrame = performance.now();
      longest = Math.max(longest, lastFrame - t1);
    }
  }
  coalescer.flush();
  return { blocks: thread.blocks.length, longest };
}

// Every update folded as it comes, for comparison.
function unbatched() {
  const normalizer = new EventNormalizer();
  const reader = new FrameReader();
  let thread = emptyThread();
  for (const c of chunks) for (const event of reader.push(c)) for (const runtime of normalizer.normalize(event)) thread = foldEvent(thread, runtime);
  return { blocks: thread.blocks.length };
}

const rounds = 7;
const time = (fn) => {
  const t0 = performance.now();
  const r = fn();
  return { ms: performance.now() - t0, r };
};
time(bare);
time(full);
if (full().blocks !== unbatched().blocks) throw new Error('The batched path ended in another thread than folding every update.');
const bareMs = [];
const fullMs = [];
const unbatchedMs = [];
let longest = 0;
for (let i = 0; i < rounds; i += 1) {
  bareMs.push(time(bare).ms);
  const f = time(full);
  fullMs.push(f.ms);
  unbatchedMs.push(time(unbatched).ms);
  longest = Math.max(longest, f.r.longest);
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mb = wire.length / 1e6;
console.log(`stream: ${frames.length} frames, ${(wire.length / 1024).toFixed(0)} KB`);
console.log(`bare read + JSON.parse: ${median(bareMs).toFixed(1)} ms (${(mb / (median(bareMs) / 1000)).toFixed(1)} MB/s)`);
console.log(`client + store path:    ${median(fullMs).toFixed(1)} ms (${(mb / (median(fullMs) / 1000)).toFixed(1)} MB/s)`);
console.log(`every update folded:     ${median(unbatchedMs).toFixed(1)} ms (${(mb / (median(unbatchedMs) / 1000)).toFixed(1)} MB/s)`);
console.log(`rate ratio (path / bare): ${(median(bareMs) / median(fullMs)).toFixed(2)}x; longest single event: ${longest.toFixed(2)} ms`);
