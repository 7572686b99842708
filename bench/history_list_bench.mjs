// The History list's first page over 10,000 conversations: the real engine holds 10,000
// conversations (one created through its API, whose stored row is then repeated under fresh,
// ascending ids and times in the engine's own store: its server has no bulk import), and in
// the same run against the same engine the interface's path (`EngineClient.querySessions`
// with the History screen's first request, 100 rows of the classic type, which asks the
// engine and turns its rows into summaries, drops duplicates and sorts) is timed against the
// bare session query (`GET /session?limit=100`, only parsed). The two alternate, after a
// warm-up of each. Prints both medians and their ratio. Goal: at most 1.5× the bare query
// plus one frame (16.7 ms); the screen's own paint is not part of this figure.
// Run: `node bench/history_list_bench.mjs [--rounds 15]` (needs the engine of tools/engine).
import { build } from '../ui/node_modules/esbuild/lib/main.js';
import { textCatalogues } from '../ui/e2e/esbuild-texts.mjs';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { alternate, median } from './alternate.mjs';

const CONVERSATIONS = 10000;
const at = process.argv.indexOf('--rounds');
const ROUNDS = at > 0 ? Number(process.argv[at + 1]) : 15;
const FRAME_MS = 1000 / 60;

const root = fileURLToPath(new URL('..', import.meta.url));
const out = mkdtempSync(join(tmpdir(), 'history-list-'));
const entry = join(out, 'entry.ts');
writeFileSync(
  entry,
  [
    `export { RealEngine } from '${root}ui/src/test/realEngine';`,
    `export { EngineClient } from '${root}ui/src/agents/engine/client';`,
    `export { sessionId } from '${root}ui/src/agents/engine/ids';`,
  ].join('\n'),
);
// The engine helper finds the engine and the model server beside its own source file.
const helper = pathToFileURL(join(root, 'ui/src/test/realEngine.ts')).href;
await build({ plugins: [textCatalogues],
  entryPoints: [entry],
  bundle: true,
  format: 'esm',
  platform: 'node',
  outfile: join(out, 'path.mjs'),
  logLevel: 'error',
  define: { 'import.meta.url': JSON.stringify(helper) },
});
const { RealEngine, EngineClient, sessionId } = await import(join(out, 'path.mjs'));
rmSync(out, { recursive: true, force: true });

const engine = await RealEngine.start();
try {
  const client = new EngineClient({
    baseUrl: engine.baseUrl,
    password: engine.password,
    directory: engine.workspace,
    log: () => {},
  });
  const first = await client.createSession();
  engine.kill();
  // The stored row of the one conversation, repeated under fresh ids, titles and times.
  const seed = `
import json, sqlite3, sys
db, session, ids = sys.argv[1], sys.argv[2], json.load(sys.stdin)
c = sqlite3.connect(db)
cur = c.execute("select * from session where id = ?", (session,))
cols = [d[0] for d in cur.description]
row = dict(zip(cols, cur.fetchone()))
start = row["time_created"]
for n, sid in enumerate(ids):
    r = dict(row)
    r["id"] = sid
    r["time_created"] = r["time_updated"] = start + (n + 1) * 1000
    if "title" in r: r["title"] = "Conversation %d" % n
    if "slug" in r: r["slug"] = "conversation-%d" % n
    c.execute("insert into session (%s) values (%s)" % (", ".join(cols), ", ".join("?" for _ in cols)), [r[k] for k in cols])
c.commit()
print(c.execute("select count(*) from session").fetchone()[0])
`;
  const base = Date.now() + 1000;
  const ids = Array.from({ length: CONVERSATIONS - 1 }, (_, n) => sessionId(base + n * 1000));
  const db = join(engine.folder, 'data', 'opencode', 'opencode.db');
  const stored = Number(
    execFileSync('python3', ['-c', seed, db, first], {
      input: JSON.stringify(ids),
      maxBuffer: 1 << 26,
    })
      .toString()
      .trim(),
  );
  if (stored < CONVERSATIONS) throw new Error(`The engine holds ${stored} conversations, not ${CONVERSATIONS}.`);
  await engine.startEngine();

  const bare = async () => {
    const answer = await fetch(`${engine.baseUrl}/session?limit=100`, {
      headers: engine.headers(),
    });
    const rows = await answer.json();
    return Array.isArray(rows) ? rows.length : 0;
  };
  const screen = async () => (await client.querySessions({ limit: 100, type: 'classic' })).length;

  const [b, s] = [await bare(), await screen()];
  if (b !== 100 || s !== 100) throw new Error(`The first page had ${b} rows bare and ${s} through the client, not 100.`);
  const times = await alternate(
    [
      ['bare', bare],
      ['screen', screen],
    ],
    ROUNDS,
  );
  const m = median(times.bare);
  const c = median(times.screen);
  console.log(`engine: ${stored} conversations`);
  console.log(`bare GET /session?limit=100: median ${m.toFixed(1)} ms over ${ROUNDS} rounds`);
  console.log(`querySessions (100, classic): median ${c.toFixed(1)} ms over ${ROUNDS} rounds`);
  console.log(
    `ratio ${(c / m).toFixed(2)}×; goal ${c <= 1.5 * m + FRAME_MS ? 'met' : 'missed'} (at most 1.5× + ${FRAME_MS.toFixed(1)} ms = ${(1.5 * m + FRAME_MS).toFixed(1)} ms)`,
  );
} finally {
  engine.dispose();
}
