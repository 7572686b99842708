// The computation a brain galaxy redoes on every change of its map or of the brain's
// documents: 3,000 points joined with their documents into coloured stars, the k-means
// clusters and their constellation lines. Runs in Node (the same V8 as the page's script):
// `node bench/brain_galaxy_bench.mjs`. Beside it, the floor of the same round: one pass that
// only copies the 3,000 points into star objects. The goal is 30 ms per change; prints the
// median and the worst of 20 runs of each.
import { build } from "../ui/node_modules/esbuild/lib/main.js";
import { textCatalogues } from "../ui/e2e/esbuild-texts.mjs";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("..", import.meta.url));
const out = mkdtempSync(join(tmpdir(), "brain-galaxy-"));
const entry = join(out, "entry.ts");
writeFileSync(
  entry,
  `export { brainStars } from '${root}ui/src/galaxy/brainGalaxyLogic';\nexport { clusters, lines } from '${root}ui/src/galaxy/galaxyLogic';\n`,
);
// The store module imports the bridge; nothing of it runs here.
await build({ plugins: [textCatalogues],
  entryPoints: [entry],
  bundle: true,
  format: "esm",
  platform: "node",
  outfile: join(out, "galaxy.mjs"),
  logLevel: "error",
});
const { brainStars, clusters, lines } = await import(join(out, "galaxy.mjs"));
rmSync(out, { recursive: true, force: true });

const COUNT = 3000;
const folders = ["raw", "casts", "notes", "plots", "papers", "scripts"];
const extensions = ["csv", "md", "pdf", "py", "png", "xlsx"];
const points = [];
const documents = [];
for (let i = 0; i < COUNT; i += 1) {
  const id = `doc-${String(i).padStart(5, "0")}`;
  const a = (i * 2.399963) % (Math.PI * 2);
  const r = Math.sqrt(i / COUNT);
  points.push({
    id,
    title: `Document ${i}`,
    x: r * Math.cos(a),
    y: ((i % 17) - 8) / 40,
    z: r * Math.sin(a),
    layer: 0,
  });
  documents.push({
    id,
    origin: i % 5 === 0 ? "google-drive" : "biome",
    path: `${folders[i % folders.length]}/file-${i}.${extensions[i % extensions.length]}`,
    title: `Document ${i}`,
  });
}

function measure(label, run) {
  const times = [];
  let size = 0;
  for (let i = 0; i < 20; i += 1) {
    const start = performance.now();
    size = run();
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  console.log(
    `${label.padEnd(34)} ${String(size).padStart(6)}  median ${times[10].toFixed(2)} ms  worst ${times[19].toFixed(2)} ms`,
  );
  return times[10];
}

const floor = measure(
  "copy points into stars (floor)",
  () => points.map((p) => ({ ...p, place: "files" })).length,
);
const change = measure("stars, clusters and lines", () => {
  const stars = brainStars(points, documents);
  const { order, clusters: groups } = clusters(stars);
  return lines(order, groups).length;
});
console.log(
  `ratio to the floor ${(change / floor).toFixed(1)}x; goal 30 ms per change: ${change <= 30 ? "met" : "missed"}`,
);
