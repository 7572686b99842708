// A long reply streamed into a conversation pane: the real application and a scripted model
// stream a 200 KB reply as 5,000 deltas of 40 characters, as fast as the model server writes
// them, into the pane. The stream source is the first argument: "engine" (the default: the
// engine the application starts, with the scripted chat-completions server) or "codex" (the
// Codex protocol adapter from npm with the scripted Responses server, chosen in the pane's
// runtime picker). Goals, from the send on: the 99th percentile of frame intervals while it
// streams at most 33 ms, and no main-thread task over 50 ms.
//
// Two roads, each printed on its own lines (--road, default both):
//   - "window": the executable's own WebKitGTK window under Xvfb, driven through the test
//     bridge's page scripts; the backend's events reach the page through the window shell's
//     bridge. This is the road the goals are stated for. WebKit has no long-task observer, so
//     the main thread's long tasks are read from a probe: a chain of zero-delay timers, each
//     noting how long after the previous one it ran. A gap over 50 ms means the page ran no
//     task of its own for that long (one long task, or a queue of others that held the
//     timer back); the longest gap and the count over 50 ms are printed.
//   - "chromium": the same interface in Chromium through the end-to-end harness, whose page
//     takes the events from an event stream instead of the shell's bridge. Its long tasks
//     come from Chromium's long-task observer; the timer probe is printed beside them.
// On both, frame intervals are the gaps between requestAnimationFrame callbacks (p99 and
// the longest), and the final text is compared with the reply. Putting the 200 KB message
// into the composer is measured apart and not counted.
//
// Run: xvfb-run -a -s "-screen 0 1920x1200x24" node bench/conversation_stream_bench.mjs
//        [engine|codex] [--road window|chromium|both] [--runs N]
// (VEXA_BIN, UI_DIST as for ui/e2e; the window embeds its own interface). --runs repeats each
// road N times, each with an application of its own, and ends with min/median/max. With
// BENCH_PROFILE=<file.cpuprofile> the Chromium page's main thread is profiled while the
// measured reply streams (open the file in Chromium's performance panel); with
// BENCH_TRACE=<file.json> a timeline trace of the same span is written instead. With
// BENCH_TIMELINE=<file.json> the page notes, from the send on, each frame's start and the
// first task after it (what the frame's style, layout and painting held back), each height
// read with the layout it forced, the text each change added to the page (and, for each node
// of over 4 KB of text added, where it went and how much text its change removed), the
// arrival of the agent's lines and the timer gaps over 8 ms, and writes them to the file
// (both roads; with --runs, one file per run, numbered).
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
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
  until,
  writeEngineConfig,
} from "../ui/e2e/harness.mjs";

const positional = process.argv
  .slice(2)
  .filter((a, i, all) => !a.startsWith("--") && !all[i - 1]?.startsWith("--"));
const arg = (name, fallback) =>
  process.argv.includes(name)
    ? process.argv[process.argv.indexOf(name) + 1]
    : fallback;
const source = positional[0] ?? "engine";
if (!["engine", "codex"].includes(source))
  throw new Error(`The stream source is "engine" or "codex", not "${source}".`);
const road = arg("--road", "both");
if (!["window", "chromium", "both"].includes(road))
  throw new Error(`--road is window, chromium or both, not "${road}".`);
const runs = Number(arg("--runs", 1));
if (!Number.isInteger(runs) || runs < 1)
  throw new Error(`--runs is a whole number of at least 1, not "${arg("--runs")}".`);
const AGENT = {
  id: "codex-bench",
  name: "Codex (loopback)",
  command: CODEX_ACP,
  args: [],
};

// 5,000 words of 39 characters, each streamed as one delta with its space: 200 KB. The page
// builds the same text itself (the window's page scripts travel as source).
const WORDS = `Array.from({ length: 5000 }, (_, i) => ("w" + String(i).padStart(5, "0")).padEnd(39, "x"))`;
const words = Function(`return ${WORDS}`)();
const reply = words.join(" ");
const lastWord = words[words.length - 1];

// Page scripts, each the body of an async function, shared by both roads.
const PROBE = `
  const st = (window.__probe = { frames: [], gaps: [], long: [], stop: false, hasLong: false });
  if ((PerformanceObserver.supportedEntryTypes || []).includes("longtask")) {
    st.hasLong = true;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) st.long.push(e.duration);
    }).observe({ entryTypes: ["longtask"] });
  }
  let lastFrame = performance.now();
  const frame = (now) => {
    st.frames.push(now - lastFrame);
    lastFrame = now;
    if (!st.stop) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  let lastBeat = performance.now();
  const beat = () => {
    const t = performance.now();
    st.gaps.push(t - lastBeat);
    lastBeat = t;
    if (!st.stop) setTimeout(beat, 0);
  };
  setTimeout(beat, 0);
  return st.hasLong;`;
// The timeline of BENCH_TIMELINE, started with the probe and emptied with it.
const TIMELINE = `
  const tl = (window.__timeline = { ev: [], stop: false });
  const at = () => performance.now();
  const after = new MessageChannel();
  after.port1.onmessage = () => tl.ev.push(["after", at()]);
  const frame = (t) => {
    tl.ev.push(["frame", at()]);
    after.port2.postMessage(0);
    if (!tl.stop) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const height = Object.getOwnPropertyDescriptor(Element.prototype, "scrollHeight");
  Object.defineProperty(Element.prototype, "scrollHeight", {
    configurable: true,
    get() {
      const t = at();
      const v = height.get.call(this);
      tl.ev.push(["height", t, at() - t, v]);
      return v;
    },
  });
  new MutationObserver((records) => {
    let chars = 0;
    let nodes = 0;
    const name = (n) => (n && n.nodeType === 1 ? n.tagName.toLowerCase() + (n.className ? "." + String(n.className).split(" ")[0] : "") : "#text");
    for (const r of records) {
      if (r.type === "characterData") chars += r.target.data.length - (r.oldValue ?? "").length;
      else {
        let removed = 0;
        for (const n of r.removedNodes) removed += n.textContent?.length ?? 0;
        for (const n of r.addedNodes) {
          nodes += 1;
          const length = n.textContent?.length ?? 0;
          chars += length;
          if (length > 4096) tl.ev.push(["big", at(), length, name(n) + " in " + name(r.target) + " < " + name(r.target.parentElement), removed]);
        }
      }
    }
    tl.ev.push(["change", at(), chars, nodes]);
  }).observe(document.body, { subtree: true, childList: true, characterData: true, characterDataOldValue: true });
  if (window.__vexa) window.__vexa.listen("acp:line", () => tl.ev.push(["line", at()]));
  let beat = at();
  const tick = () => {
    const t = at();
    if (t - beat > 8) tl.ev.push(["gap", t, t - beat]);
    beat = t;
    if (!tl.stop) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  return true;`;
const TIMELINE_START = `if (window.__timeline) window.__timeline.ev.splice(0); return performance.now();`;
const TIMELINE_END = `const tl = window.__timeline; tl.stop = true; return tl.ev;`;
const timelineFile = process.env.BENCH_TIMELINE;
let timelineRun = 0;
function writeTimeline(start, events) {
  timelineRun += 1;
  const file = runs > 1 ? timelineFile.replace(/(\.json)?$/, `-${timelineRun}$1`) : timelineFile;
  writeFileSync(file, JSON.stringify({ start, events }));
}

// The processor time (user and system, in ms) the window's process and each kind of process
// under it have used so far, by command name: on the window road it is printed for the span
// of the stream, where the web process's share holds the page's layout and painting.
function processorTimes(root) {
  const procs = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const fields = stat.slice(close + 2).split(" ");
      procs.set(Number(name), {
        comm: stat.slice(stat.indexOf("(") + 1, close),
        parent: Number(fields[1]),
        ms: ((Number(fields[11]) + Number(fields[12])) * 1000) / 100,
      });
    } catch {
      // A process that ended meanwhile.
    }
  }
  const times = {};
  const under = (pid) => {
    for (let p = pid; p > 1; p = procs.get(p)?.parent ?? 0) if (p === root) return true;
    return false;
  };
  for (const [pid, p] of procs)
    if (under(pid)) times[p.comm] = (times[p.comm] ?? 0) + p.ms;
  return times;
}
const timesSince = (before, after) =>
  Object.fromEntries(Object.entries(after).map(([k, v]) => [k, v - (before[k] ?? 0)]));

// After the message is in the composer and laid out: what that cost, and a fresh start.
const RESET = `
  return await new Promise((done) =>
    requestAnimationFrame(() =>
      setTimeout(() => {
        const st = window.__probe;
        st.frames.splice(0);
        done({ long: st.long.splice(0), gap: Math.max(0, ...st.gaps.splice(0)) });
      }, 100),
    ),
  );`;
const DONE = `
  return [...document.querySelectorAll("[data-agent-message]")].some((e) => e.textContent.includes(${JSON.stringify(lastWord)}))
    && !document.querySelector('[data-testid="status-line"]');`;
const RESULT = `
  const st = window.__probe;
  st.stop = true;
  const frames = st.frames.slice(1).sort((a, b) => a - b);
  // The adapter may put a notice of its own before the reply in the same message.
  const texts = [...document.querySelectorAll("[data-agent-message]")].map(
    (e) => e.textContent.trim().replace(/^.*?(?=w00000)/s, ""),
  );
  const reply = ${WORDS}.join(" ");
  return {
    long: st.hasLong ? st.long : null,
    gaps: st.gaps.filter((g) => g > 50).length,
    gapMax: Math.max(0, ...st.gaps),
    p99: frames[Math.floor(frames.length * 0.99)] ?? 0,
    frameMax: frames[frames.length - 1] ?? 0,
    frames: frames.length,
    equal: texts[texts.length - 1] === reply,
  };`;

// The pane's controls as page scripts: React reads a select's and a text area's value from
// their change and input events.
const PANE = `document.querySelector('[data-testid="conversation-pane"]')`;
const pick = (id) => `
  const select = ${PANE}.querySelector('select[aria-label="Runtime"]');
  if (!select || !select.querySelector('option[value="${id}"]')) return false;
  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, "${id}");
  select.dispatchEvent(new Event("change", { bubbles: true }));
  return true;`;
const compose = (text) => `
  const box = ${PANE}.querySelector("textarea");
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(box, ${text});
  box.dispatchEvent(new Event("input", { bubbles: true }));
  return true;`;
const SEND = `
  const send = ${PANE}.querySelector("button.lc-send:not([disabled])");
  if (!send) return false;
  send.click();
  return true;`;

// The peers one road needs: the scripted model, and for the adapter its Responses server.
async function peers() {
  const model = await startModelServer();
  const logDir = mkdtempSync(path.join(tmpdir(), "stream-bench-"));
  const responses =
    source === "codex"
      ? await startResponsesServer(path.join(logDir, "requests.jsonl"))
      : null;
  const codexHome = responses ? writeCodexHome(responses.port) : null;
  return {
    model,
    env: codexHome ? { CODEX_HOME: codexHome } : {},
    close() {
      model.child.kill("SIGKILL");
      responses?.child.kill("SIGKILL");
      if (codexHome) rmSync(codexHome, { recursive: true, force: true });
      rmSync(logDir, { recursive: true, force: true });
    },
  };
}

// The real window: storage and route set by page scripts, the pane driven by them too.
async function windowRoad() {
  const rig = await peers();
  const app = await startApp({
    ...rig.env,
    WEBKIT_DISABLE_COMPOSITING_MODE: "1",
    WEBKIT_DISABLE_DMABUF_RENDERER: "1",
  });
  try {
    writeEngineConfig(app.dataDir, rig.model.port);
    const run = (script) => app.evaluate(script);
    // The window starts on a blank page, whose storage is refused: wait for the application's own.
    await until(
      () =>
        run(
          `return !!window.__vexa && document.readyState === "complete"`,
        ).catch(() => false),
      "The window never loaded the interface.",
      60000,
    );
    const storage =
      source === "codex" ? { "vexa.acp.agents.v1": JSON.stringify([AGENT]) } : {};
    await run(
      `const s = ${JSON.stringify({ ...storage, "vexa.onboarding.tour.v1": "1" })};
       for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
       history.pushState(null, "", "/live"); dispatchEvent(new PopStateEvent("popstate")); return true;`,
    );
    await until(
      () =>
        run(
          `const box = ${PANE}?.querySelector("textarea"); return !!box && !box.disabled;`,
        ).catch(() => false),
      "The window never showed an enabled composer on the Live screen.",
      120000,
    );
    const sendWhenReady = () =>
      until(() => run(SEND), "The send button never became enabled.", 20000);
    if (source === "codex") {
      // A first turn starts the agent and its conversation; the measured turn follows it.
      if (!(await run(pick(AGENT.id))))
        throw new Error("The runtime picker does not offer the registered agent.");
      await run(compose(JSON.stringify("SAY:warming up")));
      await sendWhenReady();
      await until(
        () =>
          run(
            `return [...${PANE}.querySelectorAll(".lc-agent")].some((e) => e.textContent.includes("warming up"))
              && !document.querySelector('[data-testid="status-line"]');`,
          ),
        "The first turn never finished.",
        120000,
      );
    }
    await run(PROBE);
    if (timelineFile) await run(TIMELINE);
    await run(compose(`"SAY:" + ${WORDS}.join(" ")`));
    const typing = await run(RESET);
    const mark = timelineFile ? await run(TIMELINE_START) : 0;
    const cpuBefore = processorTimes(app.pid);
    const started = Date.now();
    await sendWhenReady();
    await until(
      () => run(DONE),
      "The reply never finished in the window.",
      300000,
    );
    const elapsed = Date.now() - started;
    const cpu = timesSince(cpuBefore, processorTimes(app.pid));
    if (timelineFile) writeTimeline(mark, await run(TIMELINE_END));
    return { elapsed, typing, cpu, ...(await run(RESULT)) };
  } finally {
    await app.stop();
    rig.close();
  }
}

async function chromiumRoad() {
  const rig = await peers();
  const dist = builtInterface();
  const app = await startApp(rig.env);
  writeEngineConfig(app.dataDir, rig.model.port);
  const server = await startServer(dist, app);
  const browser = await launchBrowser();
  try {
    const storage =
      source === "codex" ? { "vexa.acp.agents.v1": JSON.stringify([AGENT]) } : {};
    const { page } = await openPage(browser, server, { path: "/live", storage });
    const run = (script) => page.evaluate(`(async () => { ${script} })()`);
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
    await run(PROBE);
    if (timelineFile) await run(TIMELINE);
    const box = page.getByRole("textbox", { name: "Message" });
    await box.fill(`SAY:${reply}`);
    const typing = await run(RESET);
    const mark = timelineFile ? await run(TIMELINE_START) : 0;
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
    await until(
      () => run(DONE),
      "The reply never finished in the page.",
      300000,
    );
    const elapsed = Date.now() - started;
    if (profiler)
      writeFileSync(
        process.env.BENCH_PROFILE,
        JSON.stringify((await profiler.send("Profiler.stop")).profile),
      );
    if (tracing) await browser.stopTracing();
    if (timelineFile) writeTimeline(mark, await run(TIMELINE_END));
    return { elapsed, typing, ...(await run(RESULT)) };
  } finally {
    await browser.close();
    await server.close();
    await app.stop();
    rig.close();
  }
}

function report(name, r) {
  console.log(
    `${name}: source ${source}; reply: 200 KB in 5,000 deltas, streamed and drawn in ${r.elapsed} ms`,
  );
  const typingLong = r.typing.long.filter((d) => d > 50).length;
  console.log(
    `${name} typing the message in, before the send: longest timer gap ${Math.round(r.typing.gap)} ms` +
      (r.long ? `, ${typingLong} long tasks over 50 ms` : "") +
      " (not counted)",
  );
  if (r.long)
    console.log(
      `${name} long tasks over 50 ms: ${r.long.filter((d) => d > 50).length} (longest ${Math.round(Math.max(0, ...r.long))} ms; goal: none)`,
    );
  console.log(
    `${name} timer gaps over 50 ms: ${r.gaps} (longest ${Math.round(r.gapMax)} ms${r.long ? "" : "; goal: none"})`,
  );
  console.log(
    `${name} frame interval p99: ${r.p99.toFixed(1)} ms, longest ${r.frameMax.toFixed(1)} ms, over ${r.frames} frames (goal: p99 at most 33 ms)`,
  );
  if (r.cpu)
    console.log(
      `${name} processor time over the stream: ` +
        Object.entries(r.cpu)
          .filter(([, ms]) => ms > 0)
          .sort((a, b) => b[1] - a[1])
          .map(([comm, ms]) => `${comm} ${Math.round(ms)} ms`)
          .join(", "),
    );
  console.log(`${name} final text equals the reply: ${r.equal}`);
}

const spread = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return `${s[0].toFixed(1)}/${s[Math.floor((s.length - 1) / 2)].toFixed(1)}/${s[s.length - 1].toFixed(1)}`;
};

for (const [name, go] of [
  ["window", windowRoad],
  ["chromium", chromiumRoad],
]) {
  if (road !== "both" && road !== name) continue;
  const results = [];
  for (let i = 0; i < runs; i += 1) {
    const r = await go();
    report(runs > 1 ? `${name} run ${i + 1}` : name, r);
    results.push(r);
  }
  if (runs > 1)
    console.log(
      `${name} over ${runs} runs (min/median/max): frame p99 ${spread(results.map((r) => r.p99))} ms; ` +
        `longest frame ${spread(results.map((r) => r.frameMax))} ms; longest timer gap ${spread(results.map((r) => r.gapMax))} ms; ` +
        (results[0].long
          ? `longest long task ${spread(results.map((r) => Math.max(0, ...r.long)))} ms; `
          : "") +
        `streamed in ${spread(results.map((r) => r.elapsed))} ms; ` +
        (results[0].cpu
          ? `web process time ${spread(results.map((r) => r.cpu.WebKitWebProces ?? 0))} ms; `
          : "") +
        `every text equal: ${results.every((r) => r.equal)}`,
    );
}
