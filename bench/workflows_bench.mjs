// Workflows, each figure beside its peer measured in the same run:
//   parse     parseWorkflow + layoutTree + problems on a 1,000-box agent workflow, against
//             JSON.parse of the same text (goal: at most 5 times);
//   tick      one scheduler tick over 200 active scheduled workflows, against a bare
//             `workflows_list` round trip over the same test bridge (goal: at most 2 times);
//   code      a 20-step code workflow of trivial cells run from the editor in Chromium, against
//             the same 20 `kernel_execute` calls made by the same page through the same bridge
//             (goal: at most 15 ms added per step, saves included), also for the cells after
//             the first, whose kernel start varies on both sides; the calls made from Node
//             straight to the backend's test bridge are reported beside them, since the page's
//             bridge in Chromium adds a hop through the test server to every call;
//   agent     a 5-step agent workflow on the scripted model (tests/acp/fake_model_server.py):
//             each step's time in the run record over the engine's own turn time read from its
//             message times (goal: median under 0.3 s, the turn's end waking the runner);
//   idle      the application's own window on the Workflows gallery with the 200 scheduled
//             workflows, its web processes' CPU over --idle-seconds (default 600; goal:
//             under 1 % of a core).
// Run from ui/ with the Release executable and its interface:
//   VEXA_BIN=../build/bench/bin/vexa-workbench UI_DIST=../build/bench/ui-dist \
//     xvfb-run -a node ../bench/workflows_bench.mjs [--rounds 5] [--quick]
// Prints "key value" lines that bench/run reads, then a short table.
import { build } from "../ui/node_modules/esbuild/lib/main.js";
import { textCatalogues } from "../ui/e2e/esbuild-texts.mjs";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { randomUUID } from "node:crypto";
import { fileURLToPath } from "node:url";
import { descendants } from "../ui/e2e/window-helpers.mjs";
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

const root = fileURLToPath(new URL("..", import.meta.url));
const arg = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const quick = process.argv.includes("--quick");
const rounds = arg("rounds", quick ? 2 : 5);
// CPU time of one process in clock ticks (user and system), 0 once it is gone. Linux
// counts them at 100 a second (USER_HZ) on every architecture it runs on here.
const CLOCK_TICKS = 100;
const cpuTicks = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return 0;
  }
};
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The interface's own modules, bundled for Node as the page bundles them.
const out = mkdtempSync(join(tmpdir(), "workflows-bench-"));
const entry = join(out, "entry.ts");
writeFileSync(
  entry,
  `export { parseWorkflowText, layoutTree, problems } from '${root}ui/src/workflows/definition';\nexport { Scheduler } from '${root}ui/src/workflows/scheduler';\nexport { EngineClient } from '${root}ui/src/agents/engine/client';\n`,
);
await build({ plugins: [textCatalogues],
  entryPoints: [entry],
  bundle: true,
  format: "esm",
  platform: "node",
  outfile: join(out, "wf.mjs"),
  logLevel: "error",
  loader: { ".css": "empty" },
});
const { parseWorkflowText, layoutTree, problems, Scheduler, EngineClient } =
  await import(join(out, "wf.mjs"));
rmSync(out, { recursive: true, force: true });

// ---- parse, lay out and check a 1,000-box workflow ----
function bigWorkflow(n) {
  const nodes = [{ id: "trigger", type: "trigger", prompt: "", x: 0, y: 0 }];
  const edges = [];
  for (let i = 0; i < n; i++) {
    const id = `box-${i}`;
    nodes.push({
      id,
      type: i % 10 === 5 ? "question" : "agent",
      prompt: `Step ${i}: read the plate results and summarise the outliers in a short table.`,
      agent: "build",
      x: i * 7,
      y: i * 3,
    });
    // A tree: each box hangs under one of the earlier ones, questions on their two branches.
    const parent = i === 0 ? "trigger" : `box-${Math.floor((i - 1) / 2)}`;
    const parentIndex = i === 0 ? -1 : Math.floor((i - 1) / 2);
    edges.push(
      parentIndex % 10 === 5
        ? { from: parent, to: id, branch: i % 2 ? "yes" : "no" }
        : { from: parent, to: id },
    );
  }
  return JSON.stringify(
    {
      version: 1,
      id: "big",
      name: "Big",
      trigger: { type: "manual" },
      active: false,
      nodes,
      edges,
    },
    null,
    2,
  );
}
const text = bigWorkflow(quick ? 200 : 1000);
function time(fn, reps) {
  const start = performance.now();
  for (let i = 0; i < reps; i++) fn();
  return (performance.now() - start) / reps;
}
const parseRatios = [];
let parseMs = 0;
let jsonMs = 0;
for (let r = 0; r < rounds; r++) {
  const reps = quick ? 20 : 100;
  jsonMs = time(() => JSON.parse(text), reps);
  parseMs = time(() => {
    const def = parseWorkflowText(text);
    problems(layoutTree(def));
  }, reps);
  parseRatios.push(parseMs / jsonMs);
}
console.log(`parse_ms ${parseMs.toFixed(3)}`);
console.log(`parse_json_ms ${jsonMs.toFixed(3)}`);
console.log(`parse_ratio ${median(parseRatios).toFixed(2)}`);

// ---- the real backend ----
const model = await startModelServer();
const app = await startApp();
writeEngineConfig(app.dataDir, model.port);
await app.baseWorkspace();
const ok = async (promise, what) => {
  const reply = await promise;
  if (!("ok" in reply))
    throw new Error(`${what} failed: ${JSON.stringify(reply)}`);
  return reply.ok;
};

// ---- a scheduler tick over 200 active scheduled workflows ----
// Each is active since now with a time already past today, so none is due: the tick reads,
// parses and checks them all and starts nothing, as almost every tick does.
const now = Date.now();
const stamp = new Date(now - 3600000);
const past = `${String(stamp.getHours()).padStart(2, "0")}:${String(stamp.getMinutes()).padStart(2, "0")}`;
for (let i = 0; i < 200; i++) {
  const def = {
    version: 1,
    id: `sched-${i}`,
    name: `Scheduled ${i}`,
    trigger: { type: "schedule", time: past, days: [0, 1, 2, 3, 4, 5, 6] },
    active: true,
    activeSince: now,
    nodes: [
      { id: "trigger", type: "trigger", prompt: "", x: 20, y: 40 },
      {
        id: "a",
        type: "agent",
        agent: "build",
        prompt: "Summarise the new results.",
        x: 250,
        y: 40,
      },
    ],
    edges: [{ from: "trigger", to: "a" }],
  };
  await ok(
    app.invoke("workflow_save", {
      id: def.id,
      json: JSON.stringify(def, null, 2),
    }),
    "workflow_save",
  );
}
const list = () => ok(app.invoke("workflows_list", {}), "workflows_list");
let started = 0;
const scheduler = new Scheduler({
  now: () => Date.now(),
  storage: { getItem: () => null, setItem: () => undefined },
  enabled: () => true,
  engineReady: () => true,
  isActive: () => false,
  start: async () => {
    started++;
    throw new Error("not started in the bench");
  },
  notify: () => undefined,
  list,
});
const tickRatios = [];
let tickMs = 0;
let listMs = 0;
for (let r = 0; r < rounds; r++) {
  const reps = quick ? 5 : 20;
  const bare = [];
  const ticks = [];
  for (let i = 0; i < reps; i++) {
    let t = performance.now();
    await list();
    bare.push(performance.now() - t);
    t = performance.now();
    await scheduler.tick();
    ticks.push(performance.now() - t);
  }
  listMs = median(bare);
  tickMs = median(ticks);
  tickRatios.push(tickMs / listMs);
}
if (started)
  throw new Error(
    `the scheduler started ${started} workflows that were not due`,
  );
console.log(`tick_ms ${tickMs.toFixed(2)}`);
console.log(`tick_list_ms ${listMs.toFixed(2)}`);
console.log(`tick_ratio ${median(tickRatios).toFixed(2)}`);

// ---- runner overhead per code step ----
const steps = 20;
const codeDef = {
  version: 1,
  id: "code-bench",
  name: "Code bench",
  trigger: { type: "manual" },
  active: false,
  kernel: "python",
  nodes: [
    { id: "trigger", type: "trigger", prompt: "", x: 20, y: 40 },
    ...Array.from({ length: steps }, (_, i) => ({
      id: `c${i}`,
      type: "code",
      prompt: `x = ${i}`,
      x: 250 + i * 230,
      y: 40,
    })),
  ],
  edges: [],
};
codeDef.edges = codeDef.nodes
  .slice(1)
  .map((b, i) => ({ from: codeDef.nodes[i].id, to: b.id }));
await ok(
  app.invoke("workflow_save", {
    id: codeDef.id,
    json: JSON.stringify(codeDef, null, 2),
  }),
  "workflow_save",
);
const dist = builtInterface();
const server = await startServer(dist, app);
const browser = await launchBrowser();
const { page, context } = await openPage(browser, server, {
  storage: { "vexa.beta.workflows": "1" },
  path: `/workflows/${codeDef.id}`,
});
const runButton = page.getByRole("button", { name: "Run", exact: true });
await runButton.waitFor({ timeout: 30000 });

async function direct() {
  const token = randomUUID();
  const start = performance.now();
  for (let i = 0; i < steps; i++) {
    await ok(
      app.invoke("kernel_execute", {
        code: `x = ${i}`,
        language: "python",
        notebook: null,
        root: "base",
        workflowRun: {
          token,
          workflowId: codeDef.id,
          runId: "20260101-000000-abcd",
        },
      }),
      "kernel_execute",
    );
  }
  const ms = performance.now() - start;
  await app.invoke("kernel_reset", {
    language: "python",
    notebook: null,
    root: "base",
    workflowRun: token,
  });
  return ms;
}
// The same calls made by the page through its bridge, as the runner makes them: the runner's
// own cost per step is its time over this one, the bridge's hops counting on both sides.
async function fromPage() {
  return page.evaluate(
    async ({ steps, workflowId }) => {
      const token = crypto.randomUUID();
      const start = performance.now();
      let first = 0;
      for (let i = 0; i < steps; i++) {
        await window.__vexa.invoke("kernel_execute", {
          code: `x = ${i}`,
          language: "python",
          notebook: null,
          root: "base",
          workflowRun: { token, workflowId, runId: "20260101-000000-abcd" },
        });
        if (i === 0) first = performance.now() - start;
      }
      const ms = performance.now() - start;
      await window.__vexa.invoke("kernel_reset", {
        language: "python",
        notebook: null,
        root: "base",
        workflowRun: token,
      });
      return { ms, later: ms - first };
    },
    { steps, workflowId: codeDef.id },
  );
}
async function viaRunner() {
  const before = (
    await ok(
      app.invoke("workflow_runs", { id: codeDef.id, limit: 50 }),
      "workflow_runs",
    )
  ).length;
  await until(
    async () => !(await runButton.isDisabled()),
    "the Run button never became enabled",
    30000,
  );
  await runButton.click();
  const run = await until(
    async () => {
      const runs = (
        await ok(
          app.invoke("workflow_runs", { id: codeDef.id, limit: 50 }),
          "workflow_runs",
        )
      ).map((t) => JSON.parse(t));
      const [newest] = runs;
      return runs.length > before && newest.status !== "running"
        ? newest
        : null;
    },
    "the code workflow never ended",
    120000,
  );
  if (run.status !== "done")
    throw new Error(
      `the code workflow ended ${run.status}: ${run.errorDetail ?? ""}`,
    );
  await runButton.waitFor({ timeout: 30000 });
  // The cells after the first, which starts the run's kernel: from the first cell's end to
  // the run's.
  return {
    ms: run.endedAt - run.startedAt,
    later: run.endedAt - run.steps[0].endedAt,
  };
}
// A kernel's start varies by hundreds of milliseconds from one to the next, on both sides:
// the cells after the first are reported apart, each side's own time from its first cell's
// end, which leaves the kernel start out of both.
const added = [];
const addedLater = [];
const addedOverNode = [];
let runnerMs = 0;
let runnerLaterMs = 0;
let directMs = 0;
let pageMs = 0;
let pageLaterMs = 0;
await direct(); // The first kernel start of the machine warms the interpreter's files.
for (let r = 0; r < rounds; r++) {
  directMs = await direct();
  ({ ms: pageMs, later: pageLaterMs } = await fromPage());
  ({ ms: runnerMs, later: runnerLaterMs } = await viaRunner());
  added.push((runnerMs - pageMs) / steps);
  addedLater.push((runnerLaterMs - pageLaterMs) / (steps - 1));
  addedOverNode.push((runnerMs - directMs) / steps);
}
console.log(`code_run_ms ${runnerMs.toFixed(1)}`);
console.log(`code_page_ms ${pageMs.toFixed(1)}`);
console.log(`code_direct_ms ${directMs.toFixed(1)}`);
console.log(`code_added_per_step_ms ${median(added).toFixed(2)}`);
console.log(`code_later_run_ms ${runnerLaterMs.toFixed(1)}`);
console.log(`code_later_page_ms ${pageLaterMs.toFixed(1)}`);
console.log(`code_added_per_later_step_ms ${median(addedLater).toFixed(2)}`);
console.log(
  `code_added_over_node_per_step_ms ${median(addedOverNode).toFixed(2)}`,
);

await context.close();

// ---- agent step overhead over the engine's own turn time ----
const agentSteps = 5;
const agentDef = {
  version: 1,
  id: "agent-bench",
  name: "Agent bench",
  trigger: { type: "manual" },
  active: false,
  nodes: [
    { id: "trigger", type: "trigger", prompt: "", x: 20, y: 40 },
    ...Array.from({ length: agentSteps }, (_, i) => ({
      id: `a${i}`,
      type: "agent",
      agent: "build",
      prompt: `SAY:Step ${i} is done.`,
      x: 0,
      y: 0,
    })),
  ],
  edges: [],
};
agentDef.edges = agentDef.nodes
  .slice(1)
  .map((b, i) => ({ from: agentDef.nodes[i].id, to: b.id }));
await ok(
  app.invoke("workflow_save", {
    id: agentDef.id,
    json: JSON.stringify(agentDef, null, 2),
  }),
  "workflow_save",
);
const agentPage = await openPage(browser, server, {
  storage: { "vexa.beta.workflows": "1" },
  path: `/workflows/${agentDef.id}`,
});
const agentRun = agentPage.page.getByRole("button", {
  name: "Run",
  exact: true,
});
await agentRun.waitFor({ timeout: 30000 });
const baseUrl = await ok(app.invoke("start_runtime", {}), "start_runtime");
const password = (await app.invoke("runtime_password", {})).ok ?? null;
const folder = await ok(
  app.invoke("workflow_dir", { id: agentDef.id }),
  "workflow_dir",
);
const engine = new EngineClient({
  baseUrl,
  password,
  directory: folder,
  eventSource: null,
});
const overheads = [];
for (let r = 0; r < Math.max(1, Math.ceil(rounds / 2)); r++) {
  const before = (
    await ok(
      app.invoke("workflow_runs", { id: agentDef.id, limit: 50 }),
      "workflow_runs",
    )
  ).length;
  await until(
    async () => !(await agentRun.isDisabled()),
    "the agent Run button never became enabled",
    180000,
  );
  await agentRun.click();
  const run = await until(
    async () => {
      const runs = (
        await ok(
          app.invoke("workflow_runs", { id: agentDef.id, limit: 50 }),
          "workflow_runs",
        )
      ).map((t) => JSON.parse(t));
      return runs.length > before && runs[0].status !== "running"
        ? runs[0]
        : null;
    },
    "the agent workflow never ended",
    240000,
  );
  if (run.status !== "done")
    throw new Error(
      `the agent workflow ended ${run.status}: ${run.errorDetail ?? run.error ?? ""}`,
    );
  // The engine's own time of each turn: its user message's creation to the completion of the
  // last answer before the next user message.
  const messages = await engine.getMessages(run.sessionId);
  const turns = [];
  for (const m of messages) {
    if (m.role === "user") turns.push({ start: m.created, end: m.created });
    else if (turns.length && m.completed)
      turns[turns.length - 1].end = Math.max(
        turns[turns.length - 1].end,
        m.completed,
      );
  }
  run.steps.forEach(
    (s, i) =>
      turns[i] &&
      overheads.push(s.endedAt - s.startedAt - (turns[i].end - turns[i].start)),
  );
  await agentRun.waitFor({ timeout: 30000 });
}
console.log(`agent_overhead_median_ms ${median(overheads).toFixed(0)}`);
console.log(`agent_overhead_max_ms ${Math.max(...overheads).toFixed(0)}`);
await agentPage.context.close();

await browser.close();
await server.close();

// ---- the window's web process idling on Workflows ----
// The application's own WebKitGTK window shows the gallery of the 200 scheduled workflows
// (and the two above) with its scheduler ticking; the CPU its web processes use over the
// whole idle time is read from /proc, so a burst after the first paint counts.
const idleSeconds = arg("idle-seconds", quick ? 20 : 600);
let idlePct = null;
if (idleSeconds > 0) {
  const page = (script) => app.evaluate(script);
  await until(
    () =>
      page(
        `return !!window.__vexa && document.readyState === 'complete'`,
      ).catch(() => false),
    "the window never loaded the interface",
    60000,
  );
  await page(
    `localStorage.setItem('vexa.beta.workflows', '1'); localStorage.setItem('vexa.onboarding.tour.v1', '1'); location.href = '/workflows'; return true;`,
  );
  await until(
    () =>
      page(
        `return document.querySelectorAll('.workflow-card').length >= 200`,
      ).catch(() => false),
    "the window's gallery never listed the scheduled workflows",
    60000,
  );
  const ticks = () =>
    new Map(
      descendants(app.pid)
        .filter((p) => p.name.startsWith("WebKitWebProces"))
        .map((p) => [p.pid, cpuTicks(p.pid)]),
    );
  const before = ticks();
  const start = performance.now();
  await new Promise((resolve) => setTimeout(resolve, idleSeconds * 1000));
  const after = ticks();
  const seconds = (performance.now() - start) / 1000;
  let used = 0;
  for (const [pid, t] of after) used += t - (before.get(pid) ?? 0);
  idlePct = ((used / CLOCK_TICKS) * 100) / seconds;
  console.log(`idle_page_cpu_pct ${idlePct.toFixed(3)}`);
  console.log(`idle_seconds ${seconds.toFixed(0)}`);
}
await app.stop();
model.child.kill("SIGKILL");

console.log("");
console.log(
  `parse+layout+problems, ${quick ? 200 : 1000} boxes   ${parseMs.toFixed(2)} ms   JSON.parse ${jsonMs.toFixed(2)} ms   ratio ${median(parseRatios).toFixed(2)} (goal <= 5)`,
);
console.log(
  `scheduler tick, 200 workflows    ${tickMs.toFixed(2)} ms   workflows_list ${listMs.toFixed(2)} ms   ratio ${median(tickRatios).toFixed(2)} (goal <= 2)`,
);
console.log(
  `code step, runner over the page's own calls  +${median(added).toFixed(2)} ms a step (goal <= 15); the cells after the kernel's start +${median(addedLater).toFixed(2)} ms; over calls from Node +${median(addedOverNode).toFixed(2)} ms`,
);
console.log(
  `agent step over the engine's turn ${median(overheads).toFixed(0)} ms median, ${Math.max(...overheads).toFixed(0)} ms worst (goal: median < 300)`,
);
if (idlePct !== null)
  console.log(
    `window's web process, idle ${idleSeconds} s on Workflows   ${idlePct.toFixed(2)} % of a core (goal < 1)`,
  );
