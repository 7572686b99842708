#!/usr/bin/env node
// Moves the interface's components from react-i18next's `useTranslation` to the typed one
// of ui/src/i18n (same name, same call, keys checked against the English catalogue). Only
// the import line changes. A file whose lookups do not type-check under the typed hook
// (a key missing from the catalogue, a key of a namespace the hook was not given, a key
// built at run time, `t` handed to a helper typed `(key: string) => string`) is put back as
// it was and listed, so the run always leaves a tree that type-checks. Run it again after a
// merge:
//
//   node scripts/typed-texts.mjs           move what type-checks, list the rest
//   node scripts/typed-texts.mjs --check   list the files still on the untyped hook
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, posix, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const UI = join(dirname(fileURLToPath(import.meta.url)), '..', 'ui');
const SRC = join(UI, 'src');
const UNTYPED = /^import \{ useTranslation \} from 'react-i18next';$/m;

function files(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...files(path));
    else if (/\.(ts|tsx)$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name)) out.push(path);
  }
  return out;
}

function typedImport(path) {
  const rel = relative(SRC, path).split(sep).join('/');
  let importPath = posix.relative(posix.dirname(rel), 'i18n');
  if (!importPath.startsWith('.')) importPath = `./${importPath}`;
  return `import { useTranslation } from '${importPath}';`;
}

// The files with type errors, by path relative to ui/.
function failing() {
  try {
    execFileSync(join(UI, 'node_modules', '.bin', 'tsc'), ['--noEmit', '-p', '.'], { cwd: UI, encoding: 'utf8', stdio: 'pipe' });
    return new Set();
  } catch (error) {
    const out = `${error.stdout ?? ''}`;
    return new Set([...out.matchAll(/^(src\/[^(]+)\(\d+,\d+\): error/gm)].map((m) => m[1]));
  }
}

const untyped = files(SRC).filter((path) => UNTYPED.test(readFileSync(path, 'utf8')));
if (process.argv.includes('--check')) {
  for (const path of untyped) console.log(relative(UI, path));
  process.exit(untyped.length ? 1 : 0);
}

const before = failing();
if (before.size) {
  console.error(`The tree does not type-check before the move (${[...before].join(', ')}); nothing was changed.`);
  process.exit(1);
}
const originals = new Map();
for (const path of untyped) {
  const text = readFileSync(path, 'utf8');
  originals.set(relative(UI, path).split(sep).join('/'), { path, text });
  writeFileSync(path, text.replace(UNTYPED, typedImport(path)));
}
// A file put back can only remove errors, but an error may name a file that imports a
// moved one; repeat until the moved files type-check.
const kept = [];
for (;;) {
  const bad = [...failing()];
  if (!bad.length) break;
  const back = bad.filter((rel) => originals.has(rel));
  if (!back.length) {
    console.error(`Type errors outside the moved files: ${bad.join(', ')}`);
    process.exit(1);
  }
  for (const rel of back) {
    writeFileSync(originals.get(rel).path, originals.get(rel).text);
    originals.delete(rel);
    kept.push(rel);
  }
}
console.log(`${originals.size} files moved to the typed hook; ${kept.length} stay on the untyped one:`);
for (const rel of kept.sort()) console.log(`  ${rel}`);
