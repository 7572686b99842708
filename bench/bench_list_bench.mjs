// The Bench list over 20 biomes of 25 experiments each (every one with a 200-event journal),
// beside the same list_dir and read_detached_artifact calls made by a script in the same run.
//
// The experiments are made by the shipped experiment-tracking script (one `create` each; the
// journal is then filled to 200 events with the script's own event line), so the list reads
// what it reads in use. The page's time runs from the navigation to the Bench to the frame
// that shows all 500 rows, on the page's own clock (the engine is ready before, so only the
// list is timed). Its peers, alternating with it round by round: the same calls as the list
// makes them (for each biome its "experiments" folder, each experiment's folder, its
// experiment.json and, where there is one, its protocol.json) made by six workers of a Node
// script straight to the test bridge, and by six workers of a script in a page, whose calls
// take the test server's hop as the page's own calls do. Goal: the page at most 1.2 times
// the script. With --window the list is timed in the real window under Xvfb instead, whose
// calls go through the shell's own bridge, beside the same script run in that window.
//
// Run from ui/ with the Release executable and its interface:
//   VEXA_BIN=../build/bench/bin/vexa-workbench UI_DIST=../build/bench/ui-dist \
//     xvfb-run -a -s "-screen 0 1920x1200x24" node ../bench/bench_list_bench.mjs [--rounds 3] [--window]
import { execFileSync } from "node:child_process";
import { appendFileSync, readFileSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { alternate, median } from "./alternate.mjs";
import { builtInterface, launchBrowser, openPage, startApp, startServer, until } from "../ui/e2e/harness.mjs";
import { cloudOffLayout } from "../ui/e2e/window-helpers.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const SCRIPT = path.resolve(here, "../resources/skills/experiment-tracking/experiment_tracking.py");
const at = process.argv.indexOf("--rounds");
const rounds = at > 0 ? Number(process.argv[at + 1]) : 3;
const inWindow = process.argv.includes("--window");
const BIOMES = 20;
const EXPERIMENTS = 25;
const EVENTS = 200;
const WORKERS = 6;
const ROWS = BIOMES * EXPERIMENTS;

const track = (biome, ...args) => JSON.parse(execFileSync("python3", [SCRIPT, args[0], "--biome", biome, ...args.slice(1)], { encoding: "utf8" }));

// The list's calls (ui/src/experiments/records.ts, listExperiments) as a queue that `workers`
// callers drain; `call(cmd, args)` answers a command.
async function listLikeTheBench(call, directories, workers) {
  const queue = directories.map((d) => ({ kind: "root", directory: d }));
  let rows = 0;
  const worker = async () => {
    for (let job = queue.shift(); job; job = queue.shift()) {
      if (job.kind === "root") {
        const entries = (await call("list_dir", { rel: "experiments", dir: job.directory })) ?? [];
        for (const e of entries) if (e.isDir) queue.push({ kind: "folder", directory: job.directory, rel: `experiments/${e.name}` });
      } else {
        const inside = (await call("list_dir", { rel: job.rel, dir: job.directory })) ?? [];
        const files = ["experiment.json", "protocol.json"].filter((f) => inside.some((e) => e.name === f && !e.isDir));
        await Promise.all(files.map((f) => call("read_detached_artifact", { directory: job.directory, path: `${job.rel}/${f}` })));
        if (files.includes("experiment.json")) rows += 1;
      }
    }
  };
  // Workers that find the queue empty while others still add to it start again.
  while (queue.length) await Promise.all(Array.from({ length: workers }, worker));
  return rows;
}

// The timed part, run in the page: from the navigation to the Bench to the frame that shows
// every row, with the calls the page made meanwhile by command (where the bridge records
// them: the test server's stand-in does, the shell's bridge does not).
async function timeTheList(rows) {
  const start = performance.now();
  const from = window.__vexaCalls?.length ?? 0;
  const made = () => {
    const byCommand = {};
    for (const c of window.__vexaCalls?.slice(from) ?? []) byCommand[c.cmd] = (byCommand[c.cmd] ?? 0) + 1;
    return byCommand;
  };
  history.pushState(null, "", "/experiments");
  dispatchEvent(new PopStateEvent("popstate"));
  for (;;) {
    await new Promise((r) => requestAnimationFrame(r));
    if (document.querySelectorAll('[data-screen="experiments"] [data-testid^="bench-row-"]').length >= rows)
      return { shown: performance.now() - start, calls: made() };
    if (performance.now() - start > 120000) return { shown: -1, calls: made() };
  }
}

const ENGINE_READY = `document.querySelector('[data-testid="conversation-pane"] textarea')?.disabled === false`;

const app = await startApp(inWindow ? { WEBKIT_DISABLE_COMPOSITING_MODE: "1", WEBKIT_DISABLE_DMABUF_RENDERER: "1" } : {});
let server;
let browser;
try {
  const directories = [];
  // The script's own event line, written once and repeated to fill every journal.
  let eventLine = null;
  for (let b = 0; b < BIOMES; b += 1) {
    const biome = await app.answer("create_project", { name: `Assay ${String(b + 1).padStart(2, "0")}` });
    directories.push(biome.path);
    for (let e = 0; e < EXPERIMENTS; e += 1) {
      const made = track(biome.path, "create", "--title", `Run ${e + 1} of assay ${b + 1}`);
      const journal = path.join(biome.path, "experiments", made.folder, "events.jsonl");
      if (!eventLine) {
        track(biome.path, "event", "--folder", made.folder, "--type", "measurement", "--payload", '{"name": "od600", "value": 0.42}');
        eventLine = readFileSync(journal, "utf8").trim().split("\n").pop();
      }
      const have = readFileSync(journal, "utf8").split("\n").filter(Boolean).length;
      appendFileSync(journal, `${eventLine}\n`.repeat(Math.max(0, EVENTS - have)));
    }
  }
  console.log(`load average ${loadavg()[0].toFixed(1)}`);

  const script = () => listLikeTheBench((cmd, args) => app.answer(cmd, args), directories, WORKERS);
  const inPage = `return (${listLikeTheBench.toString()})`;
  let hop;
  let page;
  let closeBlank = async () => {};
  const pageTimes = [];
  const pageCalls = [];
  if (inWindow) {
    // The real window: the cloud off (so the layout shows without a sign-in), the
    // experiments on, the tour seen; each round opens the Live screen afresh and waits for
    // the engine before the Bench is opened.
    await cloudOffLayout(app);
    hop = () =>
      app.evaluate(
        `${inPage}((cmd, args) => window.__vexa.invoke(cmd, args), ${JSON.stringify(directories)}, ${WORKERS});`.replace(/^return /, "return await "),
      );
    page = async () => {
      await app.evaluate(
        `localStorage.setItem('vexa.onboarding.tour.v1', '1'); localStorage.setItem('vexa.beta.experiments', '1'); setTimeout(() => location.assign('/live'), 50); return true;`,
      );
      // The old page may still answer for a moment: wait for the new one's engine.
      await new Promise((r) => setTimeout(r, 500));
      await until(async () => app.evaluate(`return ${ENGINE_READY};`).catch(() => false), "the engine was not ready in the window", 120000);
      const { shown, calls } = await app.evaluate(`return await (${timeTheList.toString()})(${ROWS});`);
      if (shown < 0) throw new Error(`the Bench did not show ${ROWS} rows within two minutes`);
      pageTimes.push(shown);
      pageCalls.push(calls);
    };
  } else {
    server = await startServer(builtInterface(), app);
    browser = await launchBrowser();
    const { page: blank, context: blankContext } = await openPage(browser, server, { path: "/settings" });
    closeBlank = () => blankContext.close();
    hop = () =>
      blank.evaluate(
        async ({ source, directories, workers }) => {
          const call = async (cmd, args) => (await (await fetch("/__test/invoke", { method: "POST", body: JSON.stringify({ cmd, args }) })).json()).ok;
          // eslint-disable-next-line no-new-func
          return new Function("call", "directories", "workers", `${source}(call, directories, workers);`)(call, directories, workers);
        },
        { source: inPage, directories, workers: WORKERS },
      );
    page = async () => {
      const { page, context } = await openPage(browser, server, { path: "/live", storage: { "vexa.beta.experiments": "1" } });
      // The engine is ready before the Bench is opened: the list waits for it.
      await page.waitForFunction(() => document.querySelector('[data-testid="conversation-pane"] textarea')?.disabled === false, null, { timeout: 120000 });
      const profiler = process.env.BENCH_PROFILE ? await context.newCDPSession(page) : null;
      if (profiler) await profiler.send("Profiler.enable").then(() => profiler.send("Profiler.start"));
      const { shown, calls } = await page.evaluate(timeTheList, ROWS);
      if (profiler) {
        const { profile } = await profiler.send("Profiler.stop");
        writeFileSync(process.env.BENCH_PROFILE, JSON.stringify(profile));
      }
      if (shown < 0) throw new Error(`the Bench did not show ${ROWS} rows within two minutes`);
      pageTimes.push(shown);
      pageCalls.push(calls);
      await context.close();
    };
  }
  let scriptCalls = 0;
  const rowsListed = await listLikeTheBench((cmd, args) => ((scriptCalls += 1), app.answer(cmd, args)), directories, WORKERS);
  if (rowsListed !== ROWS) throw new Error(`the script listed ${rowsListed} experiments, not ${ROWS}`);
  await until(async () => (await hop()) === ROWS, "the in-page script did not list every experiment", 60000);
  const times = await alternate(
    [
      ["script", script],
      ["hop", hop],
      ["page", page],
    ],
    rounds,
  );
  await closeBlank();
  const shown = median(pageTimes);
  const floor = median(times.script);
  const hopped = median(times.hop);
  const where = inWindow ? "in the real window" : "in Chromium";
  const peer = inWindow ? "the same calls from a script in the window" : "the same calls from a page through the test server";
  console.log(`bench-list-ms ${shown.toFixed(0)}`);
  console.log(`bench-script-ms ${floor.toFixed(0)}`);
  console.log(`bench-hop-ms ${hopped.toFixed(0)}`);
  // The script makes one list_dir per biome and per experiment, and one read per file.
  if (!inWindow) console.log(`bench-page-calls ${JSON.stringify(pageCalls.at(-1))} (the script: ${scriptCalls} calls)`);
  console.log(
    `Bench list of ${ROWS} experiments in ${BIOMES} biomes ${where}: all rows shown ${shown.toFixed(0)} ms after the navigation (rounds ${pageTimes.map((t) => t.toFixed(0)).join(", ")}), ` +
      `the script's ${scriptCalls} calls with ${WORKERS} workers ${floor.toFixed(0)} ms: ${(shown / floor).toFixed(2)}x (goal: at most 1.2x); ` +
      `${peer} ${hopped.toFixed(0)} ms: ${(shown / hopped).toFixed(2)}x`,
  );
} finally {
  await browser?.close();
  await server?.close();
  await app.stop();
}
