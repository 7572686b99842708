import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { defineConfig, runnerImport, type Plugin } from 'vite';
import { PROBE_SCRIPT } from './src/probeScript';

// The output folder comes from the command line (`npm run build -- --outDir <dir>`),
// so the native build can keep the built files inside its own build tree.
const pkg = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')) as {
  version: string;
};

// The content-security policy allows no inline script except the start-up probe's,
// named by the hash of its exact text.
function probeHash(): Plugin {
  const hash = createHash('sha256').update(PROBE_SCRIPT, 'utf8').digest('base64');
  return {
    name: 'quamor-probe-hash',
    transformIndexHtml: (html) => html.replace('%PROBE_SCRIPT_HASH%', `'sha256-${hash}'`),
  };
}

// The main bundle is imported only after the library is ready (its stores read state
// the library step may rewrite), but the browser can fetch and compile it meanwhile:
// a module preload never runs the module. The entry script imports three modules at that
// point (the shell, the agents' start and the prompt context); their chunks are found by
// the module each holds (rollup names no facade module for a chunk that merged other
// modules with it), and the chunks they import statically are preloaded with them. Their
// style sheets are fetched beforehand too: the import waits for them to load.
const START_MODULES = ['/src/shell/App.tsx', '/src/agents/start.ts', '/src/experiments/promptContext.ts'];

type BuiltChunk = { type: string; fileName: string; isEntry?: boolean; imports?: string[]; moduleIds?: string[]; viteMetadata?: { importedCss?: Set<string> } };

export function mainBundlePreloads(bundle: Record<string, BuiltChunk>): { scripts: string[]; styles: string[] } {
  const chunks = Object.values(bundle).filter((c) => c.type === 'chunk');
  const holding = (id: string) => chunks.find((c) => (c.moduleIds ?? []).some((m) => m.endsWith(id)));
  const out: string[] = [];
  const visit = (fileName: string) => {
    const chunk = bundle[fileName];
    if (!chunk || chunk.type !== 'chunk' || out.includes(fileName)) return;
    out.push(fileName);
    for (const next of chunk.imports ?? []) visit(next);
  };
  if (!holding(START_MODULES[0]!)) return { scripts: [], styles: [] };
  for (const id of START_MODULES) {
    const chunk = holding(id);
    if (chunk) visit(chunk.fileName);
  }
  // Every start loads the English catalogue (the fallback of every other language) before
  // its first text, so it is fetched beside the entry script too.
  const english = chunks.find((c) => (c.moduleIds ?? []).includes(`\0${TEXTS_PREFIX}en`));
  if (english) visit(english.fileName);
  // The entry script and its style sheet are loaded by the document itself.
  const scripts = out.filter((f) => !bundle[f]!.isEntry);
  const styles = [...new Set(scripts.flatMap((f) => [...(bundle[f]!.viteMetadata?.importedCss ?? [])]))];
  return { scripts, styles };
}

function preloadMainBundle(): Plugin {
  return {
    name: 'quamor-preload-main-bundle',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const { scripts, styles } = mainBundlePreloads((ctx.bundle ?? {}) as never);
        return [
          ...scripts.map((fileName) => ({
            tag: 'link',
            attrs: { rel: 'modulepreload', crossorigin: true, href: '/' + fileName },
            injectTo: 'head' as const,
          })),
          ...styles.map((fileName) => ({
            tag: 'link',
            attrs: { rel: 'preload', as: 'style', crossorigin: true, href: '/' + fileName },
            injectTo: 'head' as const,
          })),
        ];
      },
    },
  };
}

// Each language's catalogue is a chunk of its own (`virtual:quamor-texts/<code>`), loaded
// when the runtime first needs that language, so the entry script carries no texts of the
// six languages the window is not showing. The area files hold all seven languages side by
// side; the build merges them once (locales/index.ts) and writes each language's catalogue
// as one JSON text, which parses faster than the same object written as script. Tests and
// the development server read the merged catalogue from the sources as they are.
export const TEXTS_PREFIX = 'virtual:quamor-texts/';
const LOCALES = new URL('./src/i18n/locales/index.ts', import.meta.url).pathname;

function textCatalogues(): Plugin {
  let building = false;
  let merged: Promise<(code: string) => Record<string, unknown> | undefined> | null = null;
  const mergeOnce = () =>
    (merged ??= runnerImport<{ catalogueOf: (code: string) => Record<string, unknown> | undefined }>(
      LOCALES,
      { configFile: false, root: new URL('.', import.meta.url).pathname, logLevel: 'error' },
    ).then(({ module }) => module.catalogueOf));
  return {
    name: 'quamor-text-catalogues',
    configResolved(config) {
      building = config.command === 'build';
    },
    resolveId: (id) => (id.startsWith(TEXTS_PREFIX) ? `\0${id}` : undefined),
    async load(id) {
      if (!id.startsWith(`\0${TEXTS_PREFIX}`)) return undefined;
      const code = id.slice(TEXTS_PREFIX.length + 1);
      if (!building) return `import { catalogueOf } from ${JSON.stringify(LOCALES)};\nexport default catalogueOf(${JSON.stringify(code)});\n`;
      const catalogue = (await mergeOnce())(code);
      if (!catalogue) this.error(`There is no catalogue for the language "${code}".`);
      return `export default JSON.parse(${JSON.stringify(JSON.stringify(catalogue))});\n`;
    },
  };
}

export default defineConfig({
  define: { __APP_VERSION__: JSON.stringify(pkg.version) },
  plugins: [probeHash(), preloadMainBundle(), textCatalogues()],
  esbuild: { jsx: 'automatic' },
  build: { assetsDir: 'assets', sourcemap: false, modulePreload: { polyfill: false } },
  test: {
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    environment: 'node',
    // Fails a test whose command stand-ins broke the command table's contract.
    setupFiles: ['src/test/contractSetup.ts'],
    // The first test of a file pays for importing its modules (Milkdown, exceljs, the
    // stores); on a machine busy with builds that alone can pass the default 5 s.
    testTimeout: 20_000,
  },
});
