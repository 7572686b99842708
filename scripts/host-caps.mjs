#!/usr/bin/env node
// Rewrites the interface's host checks outside ui/src/bridge/ to the one host object
// (`hostCaps` of bridge/host.ts): the flags `isDesktopShell`, `isWebClient` and
// `isCloudWebClient` stay inside bridge/, everything above asks `hostCaps`. The rewrite is
// mechanical and idempotent, so a branch merged with new checks runs it again:
//
//   node scripts/host-caps.mjs            rewrite, then format the changed files
//   node scripts/host-caps.mjs --check    list the files that still need it (exit 1)
//
// The layer check (ui/src/layers.test.ts) fails on any import of the flags outside bridge/.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, relative, sep } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const UI = join(dirname(fileURLToPath(import.meta.url)), '..', 'ui');
const SRC = join(UI, 'src');
const FLAGS = ['isDesktopShell', 'isWebClient', 'isCloudWebClient'];
const IMPORT = /import\s*\{([^}]*)\}\s*from\s*(['"])((?:\.\.?\/)+bridge\/host)\2\s*;?/;

// Longer forms first, so a pair of flags becomes the one capability it means.
const REWRITES = [
  [/\{\s*desktop:\s*isDesktopShell,\s*web:\s*isWebClient,\s*cloudWeb:\s*isCloudWebClient\s*\}/g, 'hostCaps'],
  // Only where the operators' precedence leaves the pair one operand.
  [/(?<![!\w.])isDesktopShell\s*&&\s*!isWebClient\b(?!\s*\.)/g, 'hostCaps.desktopWindow'],
  [/(?<!&&\s*)!isDesktopShell\s*\|\|\s*isWebClient\b(?!\s*(?:&&|\.))/g, '!hostCaps.desktopWindow'],
  [/\bisCloudWebClient\b/g, 'hostCaps.cloudWeb'],
  [/\bisWebClient\b/g, 'hostCaps.web'],
  [/\bisDesktopShell\b/g, 'hostCaps.desktop'],
];

function files(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...files(path));
    else if (/\.(ts|tsx)$/.test(entry.name)) out.push(path);
  }
  return out;
}

export function rewrite(text) {
  const m = IMPORT.exec(text);
  if (!m) return text;
  const names = m[1]
    .split(',')
    .map((n) => n.trim())
    .filter(Boolean);
  if (!names.some((n) => FLAGS.includes(n))) return text;
  const kept = names.filter((n) => !FLAGS.includes(n));
  if (!kept.includes('hostCaps')) kept.unshift('hostCaps');
  const line = `import { ${kept.join(', ')} } from ${m[2]}${m[3]}${m[2]};`;
  let body = text.slice(0, m.index) + '\u0000' + text.slice(m.index + m[0].length);
  for (const [pattern, to] of REWRITES) body = body.replace(pattern, to);
  return body.replace('\u0000', line);
}

function main() {
  const check = process.argv.includes('--check');
  const changed = [];
  for (const path of files(SRC)) {
    const rel = relative(SRC, path).split(sep).join('/');
    // bridge/ owns the flags; the layer check's made-up tree quotes them on purpose.
    if (rel.startsWith('bridge/') || rel === 'layers.test.ts') continue;
    const text = readFileSync(path, 'utf8');
    const next = rewrite(text);
    if (next === text) continue;
    changed.push(path);
    if (!check) writeFileSync(path, next);
  }
  if (check) {
    for (const path of changed) console.log(relative(UI, path));
    process.exit(changed.length ? 1 : 0);
  }
  if (changed.length) execFileSync(join(UI, 'node_modules', '.bin', 'prettier'), ['--write', '--log-level', 'warn', ...changed], { stdio: 'inherit' });
  console.log(`${changed.length} files rewritten`);
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) main();
