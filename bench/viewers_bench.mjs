#!/usr/bin/env node
// Speed of the interface's own readers for the two largest scientific formats, each
// against a plain reference measured in the same run:
//   - FITS 2048 × 2048 float32: parse, percentile range and the first draw into RGBA
//     pixels, against numpy (Debian python3-numpy) reading the same file and taking the
//     same percentiles; target at most 3×.
//   - Genome: 50,000 VCF features parsed and packed into rows, against a bare line split
//     of the same text; target at most 4×.
//   - The byte road of large previews, in the real WebKitGTK window (only when VEXA_BIN
//     names the executable and a display is present): the same FITS file read the way the
//     file viewer pane reads byte kinds (`read_artifact`, base64 in the JSON answer,
//     decoded into bytes), against the address road (the preview server's address fetched
//     as an ArrayBuffer) in the same page; the decode step is also timed with the atob
//     loop a page without `Uint8Array.fromBase64` falls back to.
// The readers are bundled from ui/src with esbuild and run in Node (the same code the page
// runs). Usage: [xvfb-run -a] node bench/viewers_bench.mjs [--rounds 5]
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { textCatalogues } from '../ui/e2e/esbuild-texts.mjs';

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
await build({ plugins: [textCatalogues], entryPoints: [entry], bundle: true, format: 'esm', platform: 'node', outfile: path.join(work, 'readers.mjs'), logLevel: 'error' });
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

// The byte road, in the real window.
if (process.env.VEXA_BIN && process.env.DISPLAY) {
  await build({ plugins: [textCatalogues],
    entryPoints: [path.join(ui, 'src/files/previewLogic.ts')],
    bundle: true,
    format: 'iife',
    globalName: 'previewLogic',
    outfile: path.join(work, 'previewLogic.js'),
    logLevel: 'error',
  });
  const previewLogic = readFileSync(path.join(work, 'previewLogic.js'), 'utf8');
  const { startApp, until } = await import(pathToFileURL(path.join(ui, 'e2e/harness.mjs')).href);
  const app = await startApp({ WEBKIT_DISABLE_COMPOSITING_MODE: '1', WEBKIT_DISABLE_DMABUF_RENDERER: '1' });
  try {
    const base = await app.baseWorkspace();
    writeFileSync(path.join(base, 'bench.fits'), fits);
    const inPage = (script) => app.evaluate(script);
    await until(() => inPage('return !!window.__vexa;').catch(() => false), 'the window never offered its bridge', 30000);
    // Reads wait while the library finishes its start-up maintenance.
    await until(async () => 'ok' in (await app.invoke('read_artifact', { path: 'bench.fits', root: 'base' })), 'the file was never readable', 60000);
    const result = await inPage(`
      ${previewLogic}
      const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
      const invoke = window.__vexa.invoke;
      const read = [], decode = [], fallback = [], address = [];
      let size = 0;
      for (let i = 0; i < ${rounds}; i++) {
        const t0 = performance.now();
        const answer = await invoke('read_artifact', { path: 'bench.fits', root: 'base' });
        const t1 = performance.now();
        const bytes = previewLogic.bytesOfRead(answer);
        const t2 = performance.now();
        read.push(t1 - t0);
        decode.push(t2 - t1);
        size = bytes.length;
        // The reference decoder a page without a native one falls back to.
        const t3 = performance.now();
        const binary = atob(answer.data);
        const copy = new Uint8Array(binary.length);
        for (let j = 0; j < binary.length; j++) copy[j] = binary.charCodeAt(j);
        fallback.push(performance.now() - t3);
        const url = await invoke('preview_url', { path: 'bench.fits', root: 'base' });
        const t4 = performance.now();
        const fetched = new Uint8Array(await (await fetch(url)).arrayBuffer());
        address.push(performance.now() - t4);
        if (fetched.length !== bytes.length) throw new Error('the two roads gave different sizes');
      }
      return { size, native: typeof Uint8Array.fromBase64 === 'function', read: median(read), decode: median(decode), fallback: median(fallback), address: median(address) };
    `);
    const mb = (result.size / 1048576).toFixed(1);
    const road = result.read + result.decode;
    console.log(`Byte road, ${mb} MB FITS in the real window: read_artifact ${result.read.toFixed(1)} ms + decode ${result.decode.toFixed(1)} ms = ${road.toFixed(1)} ms`);
    console.log(`  the decode ${result.native ? 'uses the engine\'s Uint8Array.fromBase64' : 'falls back to atob (no Uint8Array.fromBase64 here)'}; atob and a byte loop take ${result.fallback.toFixed(1)} ms`);
    console.log(`  address road (preview server, fetch as ArrayBuffer) ${result.address.toFixed(1)} ms → byte road ${(road / result.address).toFixed(2)}×`);
  } finally {
    await app.stop();
  }
} else {
  console.log('Byte road: set VEXA_BIN and run under a display (xvfb-run -a) to measure it in the real window.');
}

rmSync(work, { recursive: true, force: true });
