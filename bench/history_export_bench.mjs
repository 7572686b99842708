// Exporting 1,000 conversations of 20 messages each from the real engine: the engine holds
// 1,000 conversations (one real conversation of ten turns answered by the scripted model
// server, whose stored rows are then repeated under fresh ids in the engine's own store: its
// server has no bulk import). In the same run against the same engine, the History screen's
// export path (`querySessions`, then per conversation `EngineClient.getMessages` and
// `conversationMarkdown`, each written as a new file, then the index from `exportIndex`) is
// timed against a script that reads the same messages over the engine's HTTP API (the list,
// then each conversation's pages of messages, parsed) and writes as many files (the raw JSON).
// The files are written with the same exclusive create the backend's `write_export_file`
// uses. The two alternate, after a warm-up of each. Prints both medians and their ratio.
// Goal: at most 1.3× the script.
// Run: `node bench/history_export_bench.mjs [--rounds 3]` (needs the engine of tools/engine).
import { build } from '../ui/node_modules/esbuild/lib/main.js';
import { textCatalogues } from '../ui/e2e/esbuild-texts.mjs';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { alternate, median } from './alternate.mjs';

const CONVERSATIONS = 1000;
const TURNS = 10;
const at = process.argv.indexOf('--rounds');
const ROUNDS = at > 0 ? Number(process.argv[at + 1]) : 3;

const root = fileURLToPath(new URL('..', import.meta.url));
const out = mkdtempSync(join(tmpdir(), 'history-export-'));
const entry = join(out, 'entry.ts');
writeFileSync(
  entry,
  [
    `export { RealEngine, until } from '${root}ui/src/test/realEngine';`,
    `export { EngineClient } from '${root}ui/src/agents/engine/client';`,
    `export { sessionId, messageId } from '${root}ui/src/agents/engine/ids';`,
    `export { conversationMarkdown, exportIndex } from '${root}ui/src/screens/history/historyLogic';`,
  ].join('\n'),
);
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
const { RealEngine, until, EngineClient, sessionId, messageId, conversationMarkdown, exportIndex } = await import(join(out, 'path.mjs'));
rmSync(out, { recursive: true, force: true });

const engine = await RealEngine.start();
const target = mkdtempSync(join(tmpdir(), 'history-export-files-'));
try {
  const client = new EngineClient({
    baseUrl: engine.baseUrl,
    password: engine.password,
    directory: engine.workspace,
    log: () => {},
  });
  const first = await client.createSession();
  for (let turn = 0; turn < TURNS; turn += 1) {
    await client.sendPrompt(first, `SAY:Turn ${turn}: the measured value is 42 and the fit converged after 12 iterations.`);
    await until(
      `turn ${turn}`,
      async () => ((await client.getMessages(first)).filter((m) => m.role === 'assistant' && m.completed !== undefined).length > turn ? true : undefined),
      170000,
    );
  }
  engine.kill();
  // The conversation's session row and its message rows, repeated under fresh ids.
  const seed = `
import json, sqlite3, sys
db, session, plan = sys.argv[1], sys.argv[2], json.load(sys.stdin)
c = sqlite3.connect(db)
cur = c.execute("select * from session where id = ?", (session,))
cols = [d[0] for d in cur.description]
row = dict(zip(cols, cur.fetchone()))
rows = c.execute("select type, seq, time_created, data from session_message where session_id = ? order by seq", (session,)).fetchall()
for n, (sid, mids) in enumerate(plan):
    r = dict(row)
    r["id"] = sid
    r["time_created"] = r["time_updated"] = row["time_created"] + (n + 1) * 1000
    if "title" in r: r["title"] = "Conversation %d" % n
    if "slug" in r: r["slug"] = "conversation-%d" % n
    c.execute("insert into session (%s) values (%s)" % (", ".join(cols), ", ".join("?" for _ in cols)), [r[k] for k in cols])
    for (kind, seq, created, data), mid in zip(rows, mids):
        c.execute("insert into session_message (id, session_id, type, seq, time_created, time_updated, data) values (?, ?, ?, ?, ?, ?, ?)", (mid, sid, kind, seq, created, created, data))
    try:
        c.execute("insert or replace into event_sequence (aggregate_id, seq) values (?, ?)", (sid, rows[-1][1]))
    except sqlite3.Error:
        pass  # Only the engine's own writes read the sequence; the export reads messages.
c.commit()
print(c.execute("select count(*) from session").fetchone()[0], c.execute("select count(*) from session_message").fetchone()[0])
`;
  const base = Date.now() + 1000;
  const plan = Array.from({ length: CONVERSATIONS - 1 }, (_, n) => [
    sessionId(base + n * 1000),
    Array.from({ length: TURNS * 2 }, (_, m) => messageId(base + n * 1000 + m)),
  ]);
  const db = join(engine.folder, 'data', 'opencode', 'opencode.db');
  const [sessions, messages] = execFileSync('python3', ['-c', seed, db, first], { input: JSON.stringify(plan), maxBuffer: 1 << 26 })
    .toString()
    .trim()
    .split(' ')
    .map(Number);
  console.log(`engine: ${sessions} conversations, ${messages} stored messages`);
  await engine.startEngine();

  const call = async (path) => (await fetch(`${engine.baseUrl}${path}`, { headers: engine.headers() })).json();
  let folderCount = 0;
  const freshFolder = () => {
    const folder = join(target, String(++folderCount));
    mkdirSync(folder);
    return folder;
  };
  const write = (folder, name, text) => {
    const file = join(folder, `${name.replace(/[^A-Za-z0-9 _-]/g, '_')}.md`);
    writeFileSync(file, text, { flag: 'wx', mode: 0o600 });
    return file;
  };

  const script = async () => {
    const folder = freshFolder();
    const list = await call(`/session?limit=${CONVERSATIONS}`);
    let written = 0;
    for (const s of list) {
      const rows = [];
      for (let cursor; ;) {
        const page = await call(`/api/session/${s.id}/message?limit=200${cursor ? `&cursor=${encodeURIComponent(cursor)}` : '&order=asc'}`);
        const data = Array.isArray(page.data) ? page.data : [];
        rows.push(...data);
        cursor = page.cursor?.next;
        if (data.length < 200 || !cursor) break;
      }
      write(folder, `${s.id}`, JSON.stringify(rows));
      written += 1;
    }
    return written;
  };
  const screen = async () => {
    const folder = freshFolder();
    const rows = await client.querySessions({
      limit: CONVERSATIONS,
      type: 'classic',
    });
    const index = [];
    for (const s of rows) {
      const history = await client.getMessages(s.id);
      const file = write(folder, `${s.title} ${s.id}`, conversationMarkdown(s, history));
      index.push({ title: s.title, updated: s.updated || s.created, file });
    }
    write(folder, 'index', exportIndex(index, new Date()));
    return index.length;
  };

  const [a, b] = [await script(), await screen()];
  if (a !== CONVERSATIONS || b !== CONVERSATIONS) throw new Error(`Exported ${a} by the script and ${b} by the screen's path, not ${CONVERSATIONS}.`);
  const times = await alternate(
    [
      ['script', script],
      ['screen', screen],
    ],
    ROUNDS,
  );
  const p = median(times.script);
  const s = median(times.screen);
  console.log(`script (HTTP read + raw files): median ${p.toFixed(0)} ms over ${ROUNDS} rounds (${times.script.map((t) => t.toFixed(0)).join(', ')})`);
  console.log(`export path (getMessages + Markdown files + index): median ${s.toFixed(0)} ms (${times.screen.map((t) => t.toFixed(0)).join(', ')})`);
  console.log(`ratio ${(s / p).toFixed(2)}× (goal at most 1.3×: ${s / p <= 1.3 ? 'met' : 'missed'})`);
} finally {
  engine.dispose();
  rmSync(target, { recursive: true, force: true });
}
