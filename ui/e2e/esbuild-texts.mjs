// The language catalogues for code bundled with esbuild outside the application's build:
// the interface loads each language from `virtual:quamor-texts/<code>`, a module the vite
// build makes; here each is the merged catalogue read from the sources, as in the
// interface's own tests.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const LOCALES = path.join(path.dirname(fileURLToPath(import.meta.url)), '../src/i18n/locales/index.ts');

export const textCatalogues = {
  name: 'quamor-text-catalogues',
  setup(b) {
    b.onResolve({ filter: /^virtual:quamor-texts\// }, (args) => ({ path: args.path.slice('virtual:quamor-texts/'.length), namespace: 'quamor-texts' }));
    b.onLoad({ filter: /.*/, namespace: 'quamor-texts' }, (args) => ({
      contents: `import { catalogueOf } from ${JSON.stringify(LOCALES)};\nexport default catalogueOf(${JSON.stringify(args.path)});\n`,
      resolveDir: path.dirname(LOCALES),
      loader: 'ts',
    }));
  },
};
