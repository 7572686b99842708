import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { defineConfig, type Plugin } from 'vite';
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
// a module preload never runs the module.
function preloadMainBundle(): Plugin {
  return {
    name: 'quamor-preload-main-bundle',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const chunks = Object.values(ctx.bundle ?? {}).filter(
          (c) => c.type === 'chunk' && c.isDynamicEntry && (c.facadeModuleId ?? '').endsWith('/src/shell/App.tsx'),
        );
        return chunks.map((c) => ({
          tag: 'link',
          attrs: { rel: 'modulepreload', crossorigin: true, href: '/' + c.fileName },
          injectTo: 'head' as const,
        }));
      },
    },
  };
}

export default defineConfig({
  define: { __APP_VERSION__: JSON.stringify(pkg.version) },
  plugins: [probeHash(), preloadMainBundle()],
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
