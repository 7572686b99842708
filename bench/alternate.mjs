// Times two (or more) named runs in alternating order, round by round, so that neither
// always runs first on a warm or a cold machine: round r takes the runs in their given
// order when r is even and reversed when odd. Answers each name's times in milliseconds.
import { performance } from 'node:perf_hooks';

export async function alternate(runs, rounds) {
  const times = Object.fromEntries(runs.map(([name]) => [name, []]));
  for (let r = 0; r < rounds; r += 1) {
    for (const [name, run] of r % 2 ? [...runs].reverse() : runs) {
      const t0 = performance.now();
      await run();
      times[name].push(performance.now() - t0);
    }
  }
  return times;
}

export const median = (values) => [...values].sort((x, y) => x - y)[Math.floor(values.length / 2)];
