// Reads the import lines of the interface's modules and reports what breaks its layering:
// bridge/ and i18n/ at the bottom, base/ above them, the stores' folders, then the shell
// and the screens. Kept apart from
// its test so the test can run it on a small made-up tree as well as on the real one.
import { readdirSync, readFileSync } from 'node:fs';
import { join, posix, relative, sep } from 'node:path';

// Module path relative to src/ (with "/" separators) to its source text.
export type Sources = Map<string, string>;

export interface ImportLine {
  from: string;
  to: string;
  line: number;
  names: string[];
  namespace: boolean;
}

const CODE = /\.(ts|tsx)$/;

// Every module of the interface, leaving out tests, test support and type declarations:
// those are allowed to reach across layers to set things up.
export function readSources(root: string): Sources {
  const sources: Sources = new Map();
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) {
        walk(path);
        continue;
      }
      const rel = relative(root, path).split(sep).join('/');
      if (!CODE.test(rel) || rel.endsWith('.d.ts') || /\.test\.tsx?$/.test(rel) || rel.startsWith('test/')) continue;
      sources.set(rel, readFileSync(path, 'utf8'));
    }
  };
  walk(root);
  return sources;
}

// Finds the module a relative specifier names, the way the bundler does: the file with a
// code extension, or the folder's index. Assets and packages answer null.
function resolve(sources: Sources, from: string, specifier: string): string | null {
  if (!specifier.startsWith('.')) return null;
  const base = posix.normalize(posix.join(posix.dirname(from), specifier));
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`]) {
    if (sources.has(candidate)) return candidate;
  }
  return null;
}

function lineOf(text: string, index: number): number {
  let line = 1;
  for (let i = 0; i < index; i++) if (text.charCodeAt(i) === 10) line++;
  return line;
}

// Static imports and re-exports (type-only ones included: they still say which layer
// knows which) and dynamic imports, with the names a named import takes.
const IMPORT =
  /(?:^|[;\n])\s*(?:import|export)\s+(type\s+)?([^'";]*?)\s*from\s*['"]([^'"]+)['"]|(?:^|[;\n])\s*import\s*['"]([^'"]+)['"]|\bimport\(\s*['"]([^'"]+)['"]\s*\)/g;

// Comments may quote import lines; blank them out but keep the line breaks.
function withoutComments(text: string): string {
  return text.replace(/\/\*[\s\S]*?\*\/|\/\/[^\n]*/g, (m) => m.replace(/[^\n]/g, ' '));
}

export function importsOf(sources: Sources): ImportLine[] {
  const out: ImportLine[] = [];
  for (const [from, raw] of sources) {
    const text = withoutComments(raw);
    for (const m of text.matchAll(IMPORT)) {
      const specifier = m[3] ?? m[4] ?? m[5];
      const to = resolve(sources, from, specifier);
      if (!to) continue;
      const clause = m[2] ?? '';
      const braces = /\{([^}]*)\}/.exec(clause);
      const names = braces
        ? braces[1]
            .split(',')
            .map(
              (n) =>
                n
                  .trim()
                  .replace(/^type\s+/, '')
                  .split(/\s+as\s+/)[0],
            )
            .filter(Boolean)
        : [];
      const line = lineOf(text, m.index + m[0].search(/\b(import|export)\b/));
      out.push({ from, to, line, names, namespace: /\*\s*as\s/.test(clause) });
    }
  }
  return out;
}

export type Layer = 'bridge' | 'i18n' | 'base' | 'store' | 'screen' | 'shell';

export function layerOf(path: string): Layer {
  if (path.startsWith('bridge/')) return 'bridge';
  if (path.startsWith('i18n/')) return 'i18n';
  if (path.startsWith('base/')) return 'base';
  if (path.startsWith('screens/')) return 'screen';
  if (/Store\.ts$/.test(path)) return 'store';
  return 'shell';
}

// Folders whose modules import only their own folder and the folders named here, as
// VS Code's layers do: base/ holds the shell's bottom pieces (notices, path helpers), which
// every folder may use; agents/ holds the stores of engines and conversations, which the
// thread, the screens and the shell draw.
export const FOLDER_LAYERS: Record<string, readonly string[]> = {
  base: ['bridge', 'i18n'],
  agents: ['bridge', 'i18n', 'base'],
};

// Imports across a folder layer that stay for a reason, each with it.
export const FOLDER_EXCEPTIONS: Record<string, string> = {
  'agents/sync/run.ts -> live/queue/inboxStore.ts': 'a biome taken off this computer files its notice in the inbox',
};

// The doors to the shell's bridge below the command map. Only bridge/ itself opens them.
const RAW_BRIDGE = new Set(['invokeCommand', 'invokeBytes', 'shellBridge']);

// The host flags choose the transports inside bridge/; above it the host is asked through
// the one capabilities object, `hostCaps`.
const HOST_FLAGS = new Set(['isDesktopShell', 'isWebClient', 'isCloudWebClient']);

// One sentence per import that points the wrong way, naming the file and line.
export function layerViolations(sources: Sources): string[] {
  const problems: string[] = [];
  for (const imp of importsOf(sources)) {
    const at = `${imp.from}:${imp.line}`;
    const from = layerOf(imp.from);
    const to = layerOf(imp.to);
    const fromFolder = imp.from.split('/')[0];
    const toFolder = imp.to.split('/')[0];
    const allowed = FOLDER_LAYERS[fromFolder];
    if (allowed && toFolder !== fromFolder && !allowed.includes(toFolder) && !FOLDER_EXCEPTIONS[`${imp.from} -> ${imp.to}`]) {
      problems.push(`${at} imports ${imp.to}, but ${fromFolder}/ imports only ${[fromFolder, ...allowed].map((f) => `${f}/`).join(', ')}.`);
    }
    if (from === 'bridge' && to !== 'bridge') {
      problems.push(`${at} imports ${imp.to}, but bridge/ is the lowest layer and imports only bridge/.`);
    } else if (from === 'i18n' && to !== 'i18n') {
      problems.push(`${at} imports ${imp.to}, but i18n/ stands alone and imports only i18n/.`);
    } else if (from === 'store' && (to === 'screen' || imp.to.endsWith('.tsx'))) {
      problems.push(`${at} imports ${imp.to}, but a store sits below the shell and the screens.`);
    }
    if (from !== 'bridge' && imp.to === 'bridge/call.ts') {
      problems.push(`${at} imports bridge/call.ts; outside bridge/, commands go through the wrappers of bridge/commands.`);
    }
    if (from !== 'bridge' && imp.to === 'bridge/host.ts') {
      const raw = imp.namespace ? ['* as'] : imp.names.filter((n) => RAW_BRIDGE.has(n));
      if (raw.length > 0) {
        problems.push(`${at} takes ${raw.join(', ')} from bridge/host.ts; outside bridge/, commands go through the wrappers of bridge/commands.`);
      }
      const flags = imp.names.filter((n) => HOST_FLAGS.has(n));
      if (flags.length > 0) {
        problems.push(`${at} takes ${flags.join(', ')} from bridge/host.ts; outside bridge/, the host is asked through hostCaps.`);
      }
    }
  }
  return problems;
}

// Every import cycle among the modules, each written as the chain of modules that closes it.
// Dynamic imports count: a module that loads another later still depends on it, and a
// cycle hidden that way ties the modules together as firmly as a static one.
export function importCycles(sources: Sources): string[] {
  const edges = new Map<string, string[]>();
  for (const path of sources.keys()) edges.set(path, []);
  for (const [from, raw] of sources) {
    const text = withoutComments(raw);
    for (const m of text.matchAll(IMPORT)) {
      const to = resolve(sources, from, m[3] ?? m[4] ?? m[5]);
      if (to && !edges.get(from)!.includes(to)) edges.get(from)!.push(to);
    }
  }
  // Depth-first search; a back edge to a module still on the path closes a cycle.
  const state = new Map<string, 'open' | 'done'>();
  const path: string[] = [];
  const cycles: string[] = [];
  const visit = (node: string) => {
    state.set(node, 'open');
    path.push(node);
    for (const next of [...edges.get(node)!].sort()) {
      if (state.get(next) === 'open') {
        cycles.push([...path.slice(path.indexOf(next)), next].join(' -> '));
      } else if (!state.has(next)) {
        visit(next);
      }
    }
    path.pop();
    state.set(node, 'done');
  };
  for (const node of [...edges.keys()].sort()) if (!state.has(node)) visit(node);
  return cycles;
}
