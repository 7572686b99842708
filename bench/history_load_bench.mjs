// History load of a long conversation: a 2,000-turn conversation is seeded in the real
// engine (one real turn answered by the scripted model server, whose stored rows are then
// repeated under fresh ids in the engine's own store: neither its server nor its command
// line imports the messages of a conversation). In the same run and against
// the same engine, the interface's path (`EngineClient.getMessages`, which pages the
// messages and converts them, plus `historyToThread`) is timed against paging the same
// messages with plain fetches that only parse the JSON. The two alternate, after a warm-up
// of each. Prints both medians and their ratio. Goal: at most 1.5× the plain paging.
// Run: `node bench/history_load_bench.mjs` (needs the engine of tools/engine and python3).
import { build } from '../ui/node_modules/esbuild/lib/main.js';
import { textCatalogues } from '../ui/e2e/esbuild-texts.mjs';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const TURNS = 2000;
const ROUNDS = 7;

const root = fileURLToPath(new URL('..', import.meta.url));
const out = mkdtempSync(join(tmpdir(), 'history-load-'));
const entry = join(out, 'entry.ts');
writeFileSync(
  entry,
  [
    `export { RealEngine, until } from '${root}ui/src/test/realEngine';`,
    `export { EngineClient } from '${root}ui/src/agents/engine/client';`,
    `export { historyToThread } from '${root}ui/src/agents/conversation/thread';`,
    `export { messageId } from '${root}ui/src/agents/engine/ids';`,
  ].join('\n'),
);
// The engine helper finds the engine and the model server beside its own source file.
const helper = pathToFileURL(join(root, 'ui/src/test/realEngine.ts')).href;
await build({ plugins: [textCatalogues], entryPoints: [entry], bundle: true, format: 'esm', platform: 'node', outfile: join(out, 'path.mjs'), logLevel: 'error', define: { 'import.meta.url': JSON.stringify(helper) } });
const { RealEngine, until, EngineClient, historyToThread, messageId } = await import(join(out, 'path.mjs'));
rmSync(out, { recursive: true, force: true });

const engine = await RealEngine.start();
const json = { ...engine.headers(), 'Content-Type': 'application/json' };
const call = async (method, path, body) => {
  const answer = await fetch(`${engine.baseUrl}${path}`, { method, headers: json, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await answer.text();
  if (!answer.ok) throw new Error(`${method} ${path}: HTTP ${answer.status} ${text.slice(0, 300)}`);
  return text ? JSON.parse(text) : null;
};

try {
  const client = new EngineClient({ baseUrl: engine.baseUrl, password: engine.password, directory: engine.workspace, log: () => {} });
  // One real turn: the user's question and the model's answer, as the engine stores them.
  const first = await client.createSession();
  await client.sendPrompt(first, 'SAY:The measured value is 42 and the fit converged after 12 iterations.');
  await until('the seeded turn', async () => {
    const messages = await client.getMessages(first);
    return messages.some((m) => m.role === 'assistant' && m.completed !== undefined) ? true : undefined;
  }, 170000);
  // The engine keeps a conversation's messages as rows of its store, in sequence order. With
  // the server stopped, the seeded turn's two rows are repeated under fresh, ascending ids
  // until the conversation has 2,000 turns; the server then reads them like any others.
  engine.kill();
  const seed = `
import json, sqlite3, sys
db, session, ids = sys.argv[1], sys.argv[2], json.load(sys.stdin)
c = sqlite3.connect(db)
rows = c.execute("select type, seq, time_created, data from session_message where session_id = ? order by seq", (session,)).fetchall()
seq = rows[-1][1]
start = rows[-1][2] + 1000
for t, pair in enumerate(ids):
    for (kind, _, _, data), mid in zip(rows, pair):
        seq += 1
        at = start + t * 1000
        c.execute("insert into session_message (id, session_id, type, seq, time_created, time_updated, data) values (?, ?, ?, ?, ?, ?, ?)", (mid, session, kind, seq, at, at, data))
c.execute("update event_sequence set seq = ? where aggregate_id = ?", (seq, session))
c.commit()
print(c.execute("select count(*) from session_message where session_id = ?", (session,)).fetchone()[0])
`;
  const base = Date.now() + 1000;
  const ids = Array.from({ length: TURNS - 1 }, (_, t) => [messageId(base + t * 1000), messageId(base + t * 1000 + 1)]);
  const db = join(engine.folder, 'data', 'opencode', 'opencode.db');
  const stored = Number(execFileSync('python3', ['-c', seed, db, first], { input: JSON.stringify(ids), maxBuffer: 1 << 26 }).toString().trim());
  if (stored !== TURNS * 2) throw new Error(`The seeded conversation has ${stored} messages, not ${TURNS * 2}.`);
  await engine.startEngine();
  const session = first;

  // Plain paging: the engine's pages of 200, parsed and nothing more.
  const plain = async () => {
    let cursor;
    let count = 0;
    for (;;) {
      const query = cursor ? `limit=200&cursor=${encodeURIComponent(cursor)}` : 'limit=200&order=asc';
      const page = await call('GET', `/api/session/${session}/message?${query}`);
      const rows = Array.isArray(page.data) ? page.data : [];
      count += rows.length;
      cursor = page.cursor?.next;
      if (rows.length < 200 || !cursor) return count;
    }
  };
  const store = async () => {
    const history = await client.getMessages(session);
    return historyToThread(history).blocks.length;
  };

  const rows = await plain();
  const blocks = await store();
  if (rows !== TURNS * 2) throw new Error(`Plain paging read ${rows} messages, not ${TURNS * 2}.`);
  const times = { plain: [], store: [] };
  for (let r = 0; r < ROUNDS; r += 1) {
    for (const [name, run] of r % 2 ? [['store', store], ['plain', plain]] : [['plain', plain], ['store', store]]) {
      const t0 = performance.now();
      await run();
      times[name].push(performance.now() - t0);
    }
  }
  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  const p = median(times.plain);
  const s = median(times.store);
  console.log(`conversation: ${TURNS} turns, ${rows} messages, ${blocks} thread blocks`);
  console.log(`plain paging: median ${p.toFixed(0)} ms over ${ROUNDS} rounds`);
  console.log(`getMessages + historyToThread: median ${s.toFixed(0)} ms over ${ROUNDS} rounds`);
  console.log(`ratio: ${(s / p).toFixed(2)}× (goal: at most 1.5×)`);
} finally {
  engine.dispose();
}
