import { readFileSync } from 'node:fs';
import { defineConfig } from 'vite';

// The output folder comes from the command line (`npm run build -- --outDir <dir>`),
// so the native build can keep the built files inside its own build tree.
const pkg = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')) as {
  version: string;
};

export default defineConfig({
  define: { __APP_VERSION__: JSON.stringify(pkg.version) },
  build: { assetsDir: 'assets', sourcemap: false },
});
