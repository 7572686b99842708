// A long reply streamed into an experiment assistant's conversation while its experiment
// window is open: how busy the two windows are and what the main window pushes.
//
// The real executable under Xvfb, its engine answered by the scripted fake model: a record
// written by the experiment-tracking script, "Open experiment assistant" on it (the main
// window makes the assistant conversation and opens the experiment window), then a message
// typed in the experiment window asks for a reply of about 200 KB in 5,000 deltas. Each
// window runs a 10 ms timer chain while the reply streams; a gap in it is time the page's
// thread was busy, and a gap over 60 ms is a task over 50 ms. The experiment window also
// counts the state pushes it receives and their size. Goals: no task over 50 ms in either
// window, at most 12.5 pushes a second.
//
// Run from ui/ with the Release executable and its interface:
//   VEXA_BIN=../build/bench/bin/vexa-workbench UI_DIST=../build/bench/ui-dist \
//     xvfb-run -a -s "-screen 0 1920x1200x24" node ../bench/experiment_stream_bench.mjs \
//     [--rounds 3] [--deltas 5000] [--bytes 200000] [--pause-ms 2]
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import {
  startApp,
  startModelServer,
  until,
  writeEngineConfig,
} from "../ui/e2e/harness.mjs";
import { cloudOffLayout, windowDriver } from "../ui/e2e/window-helpers.mjs";
import { median } from "./alternate.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const TRACKING = path.resolve(
  here,
  "../resources/skills/experiment-tracking/experiment_tracking.py",
);
const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const rounds = option("rounds", 3);
const DELTAS = option("deltas", 5000);
const BYTES = option("bytes", 200000);
const PAUSE_MS = option("pause-ms", 2);
const END = "End of the long reply.";

// The timer chain each window runs while the reply streams, and (in the experiment window)
// the pushes it receives: their time, size and whether the conversation was working.
const WATCH = `
  const beat = { start: performance.now(), last: performance.now(), longest: 0, busy: 0, over: 0, overAt: [], on: true };
  const tick = () => {
    if (!beat.on) return;
    const now = performance.now();
    const gap = now - beat.last;
    beat.last = now;
    if (gap > 10) beat.busy += gap - 10;
    if (gap > beat.longest) beat.longest = gap;
    if (gap > 60) {
      beat.over += 1;
      beat.overAt.push(now);
    }
    setTimeout(tick, 10);
  };
  setTimeout(tick, 10);
  window.__streamBeat = beat;
  return true;`;
const COUNT_PUSHES = `
  const pushes = [];
  window.__streamPushes = pushes;
  window.__vexa.listen('experiment-window:state', (e) => {
    pushes.push({ at: performance.now(), bytes: JSON.stringify(e.payload).length, working: e.payload?.working ?? null });
  });
  return true;`;
const READ_BEAT = `const b = window.__streamBeat; b.on = false; return { longest: b.longest, busy: b.busy, over: b.over, overAt: b.overAt, span: performance.now() - b.start };`;

let app;
const { pageShows, clickOn } = windowDriver(() => app);

// The researcher's conversation, made on the engine the application runs now.
async function createConversation(directory) {
  const password = await app.answer("runtime_password", {});
  const auth = `Basic ${Buffer.from(`opencode:${password}`).toString("base64")}`;
  return until(
    async () => {
      const url = await app.answer("start_runtime", {});
      const answer = await fetch(
        `${url}/session?directory=${encodeURIComponent(directory)}`,
        {
          method: "POST",
          headers: { Authorization: auth, "Content-Type": "application/json" },
          body: "{}",
          signal: AbortSignal.timeout(15000),
        },
      ).catch(() => null);
      if (!answer?.ok) return null;
      const body = await answer.json();
      return (body.data ?? body).id ?? null;
    },
    "the engine created no conversation",
    120000,
  );
}

async function round(model, index) {
  app = await startApp({
    WEBKIT_DISABLE_COMPOSITING_MODE: "1",
    WEBKIT_DISABLE_DMABUF_RENDERER: "1",
  });
  try {
    writeEngineConfig(app.dataDir, model.port, {
      fake: { name: "Fake", models: { "fake-model": "Fake model" } },
    });
    const biome = await app.answer("create_project", { name: "Cell culture" });
    await cloudOffLayout(app);
    const created = await createConversation(biome.path);
    const protocol = path.join(biome.path, "passage.json");
    writeFileSync(
      protocol,
      JSON.stringify({
        protocol_id: "passage",
        title: "Passage",
        steps: [{ step_id: "wash", order: 1, title: "Wash with PBS" }],
      }),
    );
    const track = (...args) =>
      JSON.parse(
        execFileSync(
          "python3",
          [TRACKING, args[0], "--biome", biome.path, ...args.slice(1)],
          { encoding: "utf8" },
        ),
      );
    const experiment = track(
      "create",
      "--title",
      `Passage ${index + 1}`,
      "--protocol",
      protocol,
      "--conversation",
      created,
    );
    track("status", "--folder", experiment.folder, "--status", "active");

    const record = `/experiments?directory=${encodeURIComponent(biome.path)}&folder=${encodeURIComponent(experiment.folder)}`;
    await app.evaluate(
      `localStorage.setItem('vexa.onboarding.tour.v1', '1'); localStorage.setItem('vexa.beta.experiments', '1'); setTimeout(() => location.assign(${JSON.stringify(record)}), 50); return true;`,
    );
    await pageShows(
      `const b = document.querySelector('[data-testid="bench-open-assistant"]'); return !!b && !b.disabled;`,
      "the record with its assistant button",
      60000,
    );
    await clickOn('[data-testid="bench-open-assistant"]');
    const label = await until(
      async () =>
        ((await app.invoke("plugin:window|get_all_windows", {})).ok ?? []).find(
          (l) => l.startsWith("experiment-"),
        ) ?? null,
      "the shell opened no experiment window",
      60000,
    );
    await until(
      async () =>
        app.evaluate(
          `const box = document.querySelector('[data-testid="experiment-window"] textarea'); return !!box && !box.disabled;`,
          label,
        ),
      "the experiment window never took messages",
      60000,
    );

    await app.evaluate(COUNT_PUSHES, label);
    for (const w of ["main", label]) await app.evaluate(WATCH, w);
    const prompt = `STREAM:${DELTAS}:${BYTES}:${PAUSE_MS}`;
    await app.evaluate(
      `const box = document.querySelector('[data-testid="experiment-window"] textarea');
       Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, ${JSON.stringify(prompt)});
       box.dispatchEvent(new Event('input', { bubbles: true }));
       return true;`,
      label,
    );
    await until(
      async () =>
        app.evaluate(
          `const b = document.querySelector('.exp-window-composer button[type="submit"]'); if (!b || b.disabled) return false; b.click(); return true;`,
          label,
        ),
      "the experiment window never let the message go",
      30000,
    );
    // The reply is in once the window shows its last line and the conversation rests.
    await until(
      async () =>
        app.evaluate(
          `const t = document.querySelector('.exp-window-thread'); return !!t && t.textContent.includes(${JSON.stringify(END)}) && !document.querySelector('.exp-window-working');`,
          label,
        ),
      "the experiment window never showed the whole reply",
      300000,
    );
    const main = await app.evaluate(READ_BEAT, "main");
    const side = await app.evaluate(READ_BEAT, label);
    const pushes = await app.evaluate(`return window.__streamPushes;`, label);
    // The streaming span: from the first push that shows the conversation working to the one
    // that shows it resting.
    const first = pushes.findIndex((p) => p.working === true);
    const last = pushes.findIndex((p, i) => i > first && p.working === false);
    const during = pushes.slice(first, last >= 0 ? last + 1 : undefined);
    const seconds =
      during.length > 1 ? (during.at(-1).at - during[0].at) / 1000 : NaN;
    const bytes = during.reduce((n, p) => n + p.bytes, 0);
    const result = {
      seconds,
      pushes: during.length,
      perSecond: during.length / seconds,
      bytesPerSecond: bytes / seconds,
      largest: Math.max(...during.map((p) => p.bytes)),
      mainLongest: main.longest - 10,
      mainBusy: main.busy,
      mainOver: main.over,
      mainSpan: main.span,
      windowLongest: side.longest - 10,
      windowBusy: side.busy,
      windowOver: side.over,
    };
    console.log(
      `round ${index + 1}: ${result.pushes} pushes in ${seconds.toFixed(1)} s (${result.perSecond.toFixed(1)}/s, ${(result.bytesPerSecond / 1024).toFixed(0)} KiB/s, largest ${(result.largest / 1024).toFixed(0)} KiB); ` +
        `main window busy ${main.busy.toFixed(0)} ms of ${main.span.toFixed(0)}, longest task ${result.mainLongest.toFixed(0)} ms, ${main.over} over 50 ms; ` +
        `experiment window busy ${side.busy.toFixed(0)} ms, longest task ${result.windowLongest.toFixed(0)} ms, ${side.over} over 50 ms` +
        // A task over 50 ms after the push that ends the turn is the whole reply drawn at rest.
        (side.over
          ? ` (${side.overAt.filter((t) => t >= (during.at(-1)?.at ?? Infinity)).length} after the turn's last push)`
          : ""),
    );
    return result;
  } finally {
    await app.stop();
    app = null;
  }
}

const model = await startModelServer();
try {
  console.log(`load average ${loadavg()[0].toFixed(1)}`);
  const results = [];
  for (let i = 0; i < rounds; i += 1) results.push(await round(model, i));
  const m = (key) => median(results.map((r) => r[key]));
  console.log(`stream-pushes-per-second ${m("perSecond").toFixed(1)}`);
  console.log(`stream-bytes-per-second ${m("bytesPerSecond").toFixed(0)}`);
  console.log(`stream-main-longest-task-ms ${m("mainLongest").toFixed(0)}`);
  console.log(`stream-main-busy-ms ${m("mainBusy").toFixed(0)}`);
  console.log(`stream-window-longest-task-ms ${m("windowLongest").toFixed(0)}`);
  console.log(
    `A ${(BYTES / 1000).toFixed(0)} KB reply in ${DELTAS} deltas with one experiment window open (median of ${rounds}): ` +
      `${m("perSecond").toFixed(1)} pushes a second (goal: at most 12.5), ${(m("bytesPerSecond") / 1024).toFixed(0)} KiB pushed a second; ` +
      `longest task ${m("mainLongest").toFixed(0)} ms in the main window (busy ${m("mainBusy").toFixed(0)} ms of ${m("mainSpan").toFixed(0)}) and ` +
      `${m("windowLongest").toFixed(0)} ms in the experiment window (goal: none over 50 ms)`,
  );
} finally {
  model.child.kill("SIGKILL");
}
