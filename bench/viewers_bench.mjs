#!/usr/bin/env node
// Speed of the interface's own readers for the two largest scientific formats, each
// against a plain reference measured in the same run:
//   - FITS 2048 × 2048 float32: parse, percentile range and the first draw into RGBA
//     pixels, against numpy (Debian python3-numpy) reading the same file and taking the
//     same percentiles; target at most 3×.
//   - Genome: 50,000 VCF features parsed and packed into rows, against a bare line split
//     of the same text; target at most 4×.
// The readers are bundled from ui/src with esbuild and run in Node (the same code the page
// runs). Usage: node bench/viewers_bench.mjs [--rounds 5]
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.resolve(here, '..', 'ui');
const rounds = Number(process.argv[process.argv.indexOf('--rounds') + 1]) || 5;
const work = mkdtempSync(path.join(tmpdir(), 'viewers-bench-'));

const { build } = await import(pathToFileURL(path.join(ui, 'node_modules/esbuild/lib/main.js')).href);
const entry = path.join(work, 'entry.ts');
writeFileSync(
  entry,
  `export * from ${JSON.stringify(path.join(ui, 'src/viewers/parse/fits.ts'))};\n` +
    `export { fitsBytes } from ${JSON.stringify(path.join(ui, 'src/viewers/parse/fitsFixture.ts'))};\n` +
    `export { parseGenome, packRows } from ${JSON.stringify(path.join(ui, 'src/viewers/parse/genome.ts'))};\n`,
);
await build({ entryPoints: [entry], bundle: true, format: 'esm', platform: 'node', outfile: path.join(work, 'readers.mjs'), logLevel: 'error' });
const readers = await import(pathToFileURL(path.join(work, 'readers.mjs')).href);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
function time(fn) {
  const out = [];
  for (let i = 0; i < rounds; i++) {
    const t0 = performance.now();
    fn();
    out.push(performance.now() - t0);
  }
  return median(out);
}

// FITS
const N = 2048;
const pixels = new Array(N * N);
let seed = 1;
for (let i = 0; i < pixels.length; i++) {
  seed = (seed * 1103515245 + 12345) & 0x7fffffff;
  pixels[i] = seed / 0x7fffffff;
}
const fits = readers.fitsBytes({ NAXIS: 2, NAXIS1: N, NAXIS2: N }, pixels, -32);
const fitsPath = path.join(work, 'image.fits');
writeFileSync(fitsPath, fits);
const ours = time(() => {
  const r = readers.readFits(new Uint8Array(fits));
  if (!r.ok) throw new Error(r.error);
  readers.renderImage(r.value, 'linear', 'magma');
});
let numpy = null;
try {
  const script = `
import sys, time
import numpy as np
best = []
for _ in range(${rounds}):
    t0 = time.perf_counter()
    raw = open(sys.argv[1], 'rb').read()
    data = np.frombuffer(raw, dtype='>f4', count=${N * N}, offset=2880).astype(np.float64)
    finite = data[np.isfinite(data)]
    sample = finite[::max(1, finite.size // 20000)]
    lo, hi = np.percentile(sample, [1, 99])
    best.append((time.perf_counter() - t0) * 1000)
best.sort()
print(best[len(best) // 2])
`;
  // Debian's interpreter, whose numpy is the reference; another python3 may come first on PATH.
  const python = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
  numpy = Number(execFileSync(python, ['-c', script, fitsPath], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim());
} catch {
  console.log('FITS: numpy is not installed (Debian python3-numpy); the reference is skipped.');
}
console.log(`FITS ${N}×${N} float32: parse + range + draw ${ours.toFixed(1)} ms`);
if (numpy !== null) console.log(`  numpy read + percentiles ${numpy.toFixed(1)} ms → ${(ours / numpy).toFixed(2)}× (target ≤ 3×)`);

// Genome
const lines = ['##fileformat=VCFv4.2', '#CHROM\tPOS\tID\tREF\tALT\tQUAL'];
for (let i = 0; i < 50_000; i++) {
  lines.push(`chr${(i % 3) + 1}\t${1000 + i * 37}\t.\t${'ACGT'.slice(0, 1 + (i % 4))}\tG\t${i % 60}`);
}
const vcf = lines.join('\n');
const parsePack = time(() => {
  const g = readers.parseGenome(vcf, 'vcf');
  for (const c of g.contigs) readers.packRows(g.features.filter((f) => f.chrom === c.name));
});
const split = time(() => vcf.split('\n').map((l) => l.split('\t')));
console.log(`Genome 50,000 VCF features: parse + pack ${parsePack.toFixed(1)} ms, bare split ${split.toFixed(1)} ms → ${(parsePack / split).toFixed(2)}× (target ≤ 4×)`);

rmSync(work, { recursive: true, force: true });
