// Start-up checks of the placeholder interface that the end-to-end tests read back from
// the debug log, and the invoke round-trip measurement of the benchmarks.

import { PROBE_SCRIPT } from './probeScript';

type Bridge = NonNullable<Window['__vexa']>;

// Writes one line to the debug log. While initialize_library holds the library for
// its start-up work every other command is refused, so the line is tried again a few
// times before it is given up.
export async function logLine(bridge: Bridge, message: string): Promise<void> {
  for (let attempt = 0; attempt < 50; attempt++) {
    try {
      await bridge.invoke('log_debug', { message });
      return;
    } catch (error) {
      if (error !== 'Library maintenance is in progress') return;
      await new Promise((resolve) => window.setTimeout(resolve, 100));
    }
  }
}

// A sandboxed frame has an opaque origin: the shell must refuse its command calls.
// The frame tries to write a line through log_debug; the line must never appear. A frame
// that never reports back is given up after five seconds, and the log says so.
export function probeForeignOrigin(bridge: Bridge): void {
  const frame = document.createElement('iframe');
  frame.setAttribute('sandbox', 'allow-scripts');
  frame.style.display = 'none';
  frame.srcdoc = `<script>${PROBE_SCRIPT}</script>`;
  let settled = false;
  const onMessage = (event: MessageEvent) => {
    const data = event.data as { probe?: string; status?: number } | null;
    if (!data || data.probe !== 'foreign' || event.source !== frame.contentWindow) return;
    settled = true;
    window.removeEventListener('message', onMessage);
    frame.remove();
    void logLine(bridge, `foreign-origin probe done (status ${data.status})`);
  };
  window.addEventListener('message', onMessage);
  document.body.appendChild(frame);
  window.setTimeout(() => {
    if (settled) return;
    window.removeEventListener('message', onMessage);
    frame.remove();
    void logLine(bridge, 'foreign-origin probe done (no answer)');
  }, 5000);
}

// The smallest step of the page's clock, which bounds what one timed call can show.
function clockStep(): number {
  let step = Infinity;
  for (let sample = 0; sample < 5; sample++) {
    const first = performance.now();
    let next = first;
    while (next === first) next = performance.now();
    step = Math.min(step, next - first);
  }
  return step;
}

function percentiles(values: number[]): string {
  values.sort((a, b) => a - b);
  const at = (q: number) => values[Math.min(values.length - 1, Math.floor(q * values.length))];
  return `p50_ms=${at(0.5).toFixed(3)} p99_ms=${at(0.99).toFixed(3)}`;
}

// Round trips of a trivial synchronous command, asked for by the benchmark through an
// event; the figures go to the debug log. Single calls come first, each after a short
// pause so that it meets a resting main loop, as a click does; then back-to-back calls.
export function listenForRoundTripBenchmark(bridge: Bridge): void {
  const call = async () => {
    try {
      await bridge.invoke('awake_active');
    } catch {
      // The command's own answer does not matter here, only the round trip.
    }
  };
  bridge.listen('bench:roundtrip', async (event) => {
    const count = Number((event.payload as { count?: number } | null)?.count ?? 10000);
    const step = clockStep();
    const singles: number[] = [];
    for (let done = 0; done < count; done++) {
      await new Promise((resolve) => window.setTimeout(resolve, 2));
      const start = performance.now();
      await call();
      singles.push(performance.now() - start);
    }
    await bridge.invoke('log_debug', {
      message:
        `bench single calls count=${count} mean_ms=${(singles.reduce((a, b) => a + b, 0) / count).toFixed(3)} ` +
        `${percentiles(singles)} (each timed alone, page clock step ${step.toFixed(3)} ms)`,
    });
    // The page's clock may be coarse, so calls are also timed in batches of 20 and each
    // batch gives the mean time of its calls.
    const batch = 20;
    const means: number[] = [];
    const begin = performance.now();
    for (let done = 0; done < count; done += batch) {
      const start = performance.now();
      for (let i = 0; i < batch; i++) await call();
      means.push((performance.now() - start) / batch);
    }
    const total = performance.now() - begin;
    await bridge.invoke('log_debug', {
      message: `bench roundtrip count=${count} mean_ms=${(total / count).toFixed(3)} ` + `${percentiles(means)} (per-call means of ${batch}-call batches)`,
    });
  });
}
