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

export default defineConfig({
  define: { __APP_VERSION__: JSON.stringify(pkg.version) },
  plugins: [probeHash()],
  esbuild: { jsx: 'automatic' },
  build: { assetsDir: 'assets', sourcemap: false, modulePreload: { polyfill: false } },
  test: {
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    environment: 'node',
  },
});
