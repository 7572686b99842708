// A long reply streamed into a conversation pane: the real application and a scripted model
// stream a 200 KB reply as 5,000 deltas of 40 characters, as fast as the model server writes
// them, into the pane in Chromium. The stream source is the first argument: "engine" (the
// default: the engine the application starts, with the scripted chat-completions server) or
// "codex" (the Codex protocol adapter from npm with the scripted Responses server, chosen in
// the pane's runtime picker). Prints the main thread's long tasks from the send on (goal:
// none over 50 ms; those of typing the 200 KB message in are shown apart),
// the 99th percentile of frame intervals while it streams (goal: at most 33 ms) and whether
// the final text equals the reply.
// Run: xvfb-run -a node bench/conversation_stream_bench.mjs [engine|codex] (VEXA_BIN, UI_DIST
// as for ui/e2e). With BENCH_PROFILE=<file.cpuprofile> the page's main thread is profiled
// while the measured reply streams (open the file in Chromium's performance panel); with
// BENCH_TRACE=<file.json> a timeline trace of the same span is written instead.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import {
  CODEX_ACP,
  startResponsesServer,
  writeCodexHome,
} from "../ui/e2e/codex-peer.mjs";
import {
  builtInterface,
  launchBrowser,
  openPage,
  startApp,
  startModelServer,
  startServer,
  writeEngineConfig,
} from "../ui/e2e/harness.mjs";

const source = process.argv[2] ?? "engine";
if (!["engine", "codex"].includes(source))
  throw new Error(`The stream source is "engine" or "codex", not "${source}".`);
const AGENT = {
  id: "codex-bench",
  name: "Codex (loopback)",
  command: CODEX_ACP,
  args: [],
};
const model = await startModelServer();
const logDir = mkdtempSync(path.join(tmpdir(), "stream-bench-"));
const responses =
  source === "codex"
    ? await startResponsesServer(path.join(logDir, "requests.jsonl"))
    : null;
const codexHome = responses ? writeCodexHome(responses.port) : null;
const dist = builtInterface();
const app = await startApp(codexHome ? { CODEX_HOME: codexHome } : {});
writeEngineConfig(app.dataDir, model.port);
const server = await startServer(dist, app);
const browser = await launchBrowser();
try {
  const storage =
    source === "codex" ? { "vexa.acp.agents.v1": JSON.stringify([AGENT]) } : {};
  const { page } = await openPage(browser, server, { path: "/live", storage });
  await page.waitForFunction(
    () => {
      const box = document.querySelector(
        '[data-testid="conversation-pane"] textarea',
      );
      return box && !box.disabled;
    },
    null,
    { timeout: 120000 },
  );
  if (source === "codex") {
    // A first turn starts the agent and its conversation; the measured turn follows it.
    const pane = page.getByTestId("conversation-pane");
    await pane
      .getByRole("combobox", { name: "Runtime" })
      .selectOption(AGENT.id);
    const first = pane.getByRole("textbox", { name: "Message" });
    await first.fill("SAY:warming up");
    await first.press("Enter");
    await pane
      .locator(".lc-agent", { hasText: "warming up" })
      .waitFor({ timeout: 120000 });
    await pane
      .getByTestId("status-line")
      .waitFor({ state: "detached", timeout: 120000 });
  }
  // 5,000 words of 39 characters, each streamed as one delta with its space: 200 KB.
  const words = Array.from({ length: 5000 }, (_, i) =>
    `w${String(i).padStart(5, "0")}`.padEnd(39, "x"),
  );
  const reply = words.join(" ");
  await page.evaluate(() => {
    const w = window;
    w.__long = [];
    w.__frames = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) w.__long.push(e.duration);
    }).observe({ entryTypes: ["longtask"] });
    let last = performance.now();
    const tick = (now) => {
      w.__frames.push(now - last);
      last = now;
      if (!w.__stop) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  const box = page.getByRole("textbox", { name: "Message" });
  await box.fill(`SAY:${reply}`);
  // Putting 200 KB into the composer lays its text area out once, before anything is sent;
  // that task is shown on its own line, and the goal counts the tasks and frames from the
  // send on.
  const typing = await page.evaluate(
    () =>
      new Promise((done) =>
        requestAnimationFrame(() =>
          setTimeout(() => {
            window.__frames.splice(0);
            done(window.__long.splice(0));
          }, 100),
        ),
      ),
  );
  const profiler = process.env.BENCH_PROFILE
    ? await page.context().newCDPSession(page)
    : null;
  if (profiler) {
    await profiler.send("Profiler.enable");
    await profiler.send("Profiler.setSamplingInterval", { interval: 200 });
    await profiler.send("Profiler.start");
  }
  const tracing = !profiler && process.env.BENCH_TRACE;
  if (tracing)
    await browser.startTracing(page, {
      path: process.env.BENCH_TRACE,
      categories: [
        "devtools.timeline",
        "disabled-by-default-devtools.timeline",
      ],
    });
  const started = Date.now();
  await box.press("Enter");
  const last = words[words.length - 1];
  await page.waitForFunction(
    (word) =>
      [...document.querySelectorAll("[data-agent-message]")].some((e) =>
        e.textContent.includes(word),
      ),
    last,
    { timeout: 300000, polling: 200 },
  );
  await page.waitForFunction(
    () => !document.querySelector('[data-testid="status-line"]'),
    null,
    { timeout: 300000 },
  );
  const elapsed = Date.now() - started;
  if (profiler)
    writeFileSync(
      process.env.BENCH_PROFILE,
      JSON.stringify((await profiler.send("Profiler.stop")).profile),
    );
  if (tracing) await browser.stopTracing();
  const result = await page.evaluate(() => {
    window.__stop = true;
    const frames = window.__frames.slice(1).sort((a, b) => a - b);
    // The adapter may put a notice of its own before the reply in the same message.
    const texts = [...document.querySelectorAll("[data-agent-message]")].map(
      (e) => e.textContent.trim().replace(/^.*?(?=w00000)/s, ""),
    );
    return {
      long: window.__long,
      p99: frames[Math.floor(frames.length * 0.99)] ?? 0,
      frames: frames.length,
      text: texts[texts.length - 1],
    };
  });
  const over = result.long.filter((d) => d > 50);
  console.log(
    `source: ${source}; reply: 200 KB in 5,000 deltas, streamed and drawn in ${elapsed} ms`,
  );
  console.log(
    `typing the message in, before the send: ${typing.filter((d) => d > 50).length} long tasks over 50 ms (longest ${Math.round(Math.max(0, ...typing))} ms; not counted)`,
  );
  console.log(
    `long tasks over 50 ms: ${over.length} (longest ${Math.round(Math.max(0, ...result.long))} ms; goal: none)`,
  );
  console.log(
    `frame interval p99: ${result.p99.toFixed(1)} ms over ${result.frames} frames (goal: at most 33 ms)`,
  );
  console.log(`final text equals the reply: ${result.text === reply}`);
} finally {
  await browser.close();
  await server.close();
  await app.stop();
  model.child.kill("SIGKILL");
  responses?.child.kill("SIGKILL");
  if (codexHome) rmSync(codexHome, { recursive: true, force: true });
  rmSync(logDir, { recursive: true, force: true });
}
