// The find bar over a long thread: the text of a 2,000-turn, 10,000-block conversation as it
// lies in the page's text nodes (about 30,000 nodes), searched for a word that occurs in every
// turn until the 2,000-match limit, and for a regular expression, and for a word that is
// nowhere (the whole text is read). Runs in Node (the same V8 as Chromium's page script):
// `node bench/find_bar_bench.mjs`. The goal is a search within 100 ms; prints the median
// and the worst of 20 runs of each.
import { build } from '../ui/node_modules/esbuild/lib/main.js';
import { textCatalogues } from '../ui/e2e/esbuild-texts.mjs';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
const out = mkdtempSync(join(tmpdir(), 'find-bar-'));
const entry = join(out, 'entry.ts');
writeFileSync(entry, `export { findInTexts } from '${root}ui/src/live/panels/find';\n`);
await build({ plugins: [textCatalogues], entryPoints: [entry], bundle: true, format: 'esm', platform: 'node', outfile: join(out, 'find.mjs'), logLevel: 'error' });
const { findInTexts } = await import(join(out, 'find.mjs'));
rmSync(out, { recursive: true, force: true });

const texts = [];
for (let turn = 0; turn < 2000; turn += 1) {
  texts.push(`Please fit the dose-response model for plate ${turn} and report the EC50.`);
  for (let b = 0; b < 4; b += 1) {
    texts.push(`Ran python analysis_${turn}_${b}.py --plate ${turn}`);
    texts.push(`Read results/plate_${turn}/run_${b}.csv`);
    texts.push(
      `The fitted curve for plate ${turn} converged after ${b + 3} iterations; residuals look unstructured and the Hill slope stays near one, so the estimate is stable.`,
    );
  }
  texts.push(`EC50 for plate ${turn}: ${(turn % 97) / 10 + 1} µM (95 % CI shown in the figure).`);
}

function measure(label, query, options) {
  const times = [];
  let count = 0;
  for (let i = 0; i < 20; i += 1) {
    const start = performance.now();
    count = findInTexts(texts, query, options).length;
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  console.log(`${label.padEnd(28)} matches ${String(count).padStart(5)}  median ${times[10].toFixed(1)} ms  worst ${times[19].toFixed(1)} ms`);
}

console.log(`${texts.length} text nodes, ${texts.reduce((n, t) => n + t.length, 0)} characters`);
measure('word in every turn', 'ec50', { matchCase: false, regex: false });
measure('regular expression', 'plate \\d+', { matchCase: false, regex: true });
measure('word found nowhere', 'zebrafish', { matchCase: false, regex: false });
